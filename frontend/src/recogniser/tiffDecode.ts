// Decoding a TIFF drawing: as a PNG for showing, with the sheet's orientation, or as labels with readings. The
// same code runs in the decoder workers and, when they are gone, on the page.
import UTIF, { type IFD } from "utif";
import { analyzeOrientation, type OrientationResult } from "./orientation";
import { bilevelOf, tokenizeTiff, type Token } from "./tokenize";

export const NO_IMAGE = "Failed to decode TIFF: no image found";
export const NO_CONTEXT = "Failed to get 2D canvas context";
export const NO_BLOB = "Failed to create blob from canvas";

export interface TiffRequest {
  id: number;
  url: string;
  analyze?: boolean;
  /** With a rotation the answer is the drawing's labels read in that orientation. */
  rotation?: number;
}

export type TiffAnswer =
  | { id: number; ok: true; png: Blob; orientation?: OrientationResult | null }
  | { id: number; ok: true; tokens: Token[] | null }
  | { id: number; ok: false; error: string };

/** The part of a canvas the PNG encoding needs: OffscreenCanvas in a worker, a canvas element on the page. */
export interface CanvasLike {
  getContext(kind: "2d"): { createImageData(width: number, height: number): ImageData; putImageData(image: ImageData, x: number, y: number): void } | null;
  convertToBlob?(options: { type: string }): Promise<Blob>;
  toBlob?(callback: (blob: Blob | null) => void, type: string): void;
}

export interface DecodeDeps {
  fetchBytes(url: string): Promise<ArrayBuffer>;
  canvas(width: number, height: number): CanvasLike;
}

/** The first image of a TIFF file, decoded. */
export function decodeFirstImage(bytes: ArrayBuffer): IFD {
  let ifd: IFD | undefined;
  try {
    const ifds = UTIF.decode(bytes);
    ifd = ifds[0];
    if (ifd) UTIF.decodeImage(bytes, ifd, ifds);
  } catch {
    // A damaged file is as good as one without an image.
    ifd = undefined;
  }
  if (!ifd || !ifd.data || !ifd.width || !ifd.height) throw new Error(NO_IMAGE);
  return ifd;
}

export async function encodePng(ifd: IFD, canvas: DecodeDeps["canvas"]): Promise<Blob> {
  const width = ifd.width!;
  const height = ifd.height!;
  const target = canvas(width, height);
  const context = target.getContext("2d");
  if (!context) throw new Error(NO_CONTEXT);
  const rgba = UTIF.toRGBA8(ifd);
  const image = context.createImageData(width, height);
  image.data.set(rgba.subarray(0, width * height * 4));
  context.putImageData(image, 0, 0);
  let blob: Blob | null = null;
  try {
    if (target.convertToBlob) blob = await target.convertToBlob({ type: "image/png" });
    else if (target.toBlob) blob = await new Promise<Blob | null>((resolve) => target.toBlob!(resolve, "image/png"));
  } catch {
    blob = null;
  }
  if (!blob) throw new Error(NO_BLOB);
  return blob;
}

export async function answerTiff(request: TiffRequest, deps: DecodeDeps): Promise<TiffAnswer> {
  const { id } = request;
  try {
    const ifd = decodeFirstImage(await deps.fetchBytes(request.url));
    if (typeof request.rotation === "number") return { id, ok: true, tokens: tokenizeTiff(ifd, request.rotation) };
    const png = await encodePng(ifd, deps.canvas);
    if (!request.analyze) return { id, ok: true, png };
    const image = bilevelOf(ifd);
    return { id, ok: true, png, orientation: image && analyzeOrientation(image) };
  } catch (error) {
    return { id, ok: false, error: error instanceof Error ? error.message : String(error) };
  }
}

async function fetchBytes(url: string): Promise<ArrayBuffer> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Failed to fetch TIFF: HTTP ${response.status}`);
  return response.arrayBuffer();
}

/** Decoding where the platform gives OffscreenCanvas (workers), else a canvas element (the page). */
export const platformDecodeDeps: DecodeDeps = {
  fetchBytes,
  canvas: (width, height) => {
    if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(width, height) as unknown as CanvasLike;
    const element = document.createElement("canvas");
    element.width = width;
    element.height = height;
    return element as unknown as CanvasLike;
  },
};
