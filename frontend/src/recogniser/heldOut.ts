// Test helper: the glyphs the trainer drew from fonts it kept out of training (fixtures/glyph-heldout.json).
import { readFileSync } from "node:fs";
import type { GlyphBits } from "./types";

export interface HeldOutGlyph {
  /** The class drawn. */
  c: string;
  font: string;
  glyph: GlyphBits;
}

export function heldOutGlyphs(): HeldOutGlyph[] {
  const file = JSON.parse(readFileSync(new URL("./fixtures/glyph-heldout.json", import.meta.url), "utf8")) as {
    glyphs: { c: string; font: string; w: number; h: number; bits: string }[];
  };
  return file.glyphs.map(({ c, font, w, h, bits }) => {
    // Packed most significant bit first, row after row, as numpy's packbits writes them.
    const packed = Buffer.from(bits, "base64");
    const unpacked = Uint8Array.from({ length: w * h }, (_, i) => (packed[i >> 3] >> (7 - (i & 7))) & 1);
    return { c, font, glyph: { width: w, height: h, bits: unpacked } };
  });
}
