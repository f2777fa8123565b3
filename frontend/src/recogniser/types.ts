/** A glyph's pixels in reading orientation, cropped to its box: width*height bytes row-major, 1 = ink, 0 = paper. */
export interface GlyphBits {
  width: number;
  height: number;
  bits: Uint8Array;
}

/** A class and its cost, -ln p rounded to 3 decimals. */
export type ClassCost = [cls: string, cost: number];
