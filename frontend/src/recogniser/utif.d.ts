// The parts of UTIF (which ships no types) that the decoder uses.
declare module "utif" {
  /** One image file directory: its tags as "t<number>" arrays, and after `decodeImage` its size and data. */
  export interface IFD {
    [tag: `t${number}`]: ArrayLike<number | string> | undefined;
    width?: number;
    height?: number;
    data?: Uint8Array;
  }
  export function decode(buffer: ArrayBuffer | Uint8Array): IFD[];
  export function decodeImage(buffer: ArrayBuffer | Uint8Array, ifd: IFD, ifds?: IFD[]): void;
  export function toRGBA8(ifd: IFD): Uint8Array;
  export function encodeImage(rgba: Uint8Array, width: number, height: number): ArrayBuffer;
  const UTIF: { decode: typeof decode; decodeImage: typeof decodeImage; toRGBA8: typeof toRGBA8; encodeImage: typeof encodeImage };
  export default UTIF;
}
