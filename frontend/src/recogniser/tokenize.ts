// Labels of a drawing with a reading of each glyph: the input of matching numerals to the description's signs.
import type { IFD } from "utif";
import { isAnalysable, resolveDpi, DEFAULT_DPI } from "./bilevel";
import { createGlyphClassifier, type GlyphClassifier } from "./classifier";
import { segmentLabels, type Label, type LabelGlyph } from "./segment";
import { quarterTurn } from "./sheet";
import type { ClassCost } from "./types";

export const MAX_DISTINCT_GLYPHS = 1_500;

export interface TokenGlyph extends LabelGlyph {
  /** [class, −ln p] cheapest first; [[mark, 0]] for a mark; empty when the classifier is unavailable. */
  top: ClassCost[];
}

export interface Token extends Omit<Label, "glyphs"> {
  glyphs: TokenGlyph[];
}

let shared: GlyphClassifier | null | undefined;
/** The built-in classifier, made once; null when its weights are unusable. */
function builtInClassifier(): GlyphClassifier | null {
  if (shared === undefined) shared = createGlyphClassifier();
  return shared;
}

const glyphKey = (g: LabelGlyph): string => {
  let key = `${g.width}x${g.height}:`;
  // Eight pixels a character keeps the key short enough to hash quickly.
  for (let i = 0; i < g.bits.length; i += 8) {
    let byte = 0;
    for (let k = 0; k < 8; k++) byte = (byte << 1) | (g.bits[i + k] ?? 0);
    key += String.fromCharCode(byte);
  }
  return key;
};

/** `tokenize` with a given classifier. */
export function tokenizeWith(
  classifier: GlyphClassifier | null,
  data: Uint8Array,
  width: number,
  height: number,
  photometric: number,
  rotation: number,
  dpi = DEFAULT_DPI,
): Token[] {
  const turn = quarterTurn(rotation);
  if ((photometric !== 0 && photometric !== 1) || turn === null) return [];
  if (!isAnalysable(1, 1, width, height, data.length)) return [];
  const labels = segmentLabels({ data, width, height, photometric, dpi: resolveDpi(dpi) }, turn);
  const keys = labels.map((label) => label.glyphs.map((g) => (g.mark ? "" : glyphKey(g))));
  if (new Set(keys.flat().filter(Boolean)).size > MAX_DISTINCT_GLYPHS) return [];
  // The same glyph turns up in every variant of its label, so each distinct picture is classified once.
  const cache = new Map<string, ClassCost[]>();
  const read = (g: LabelGlyph, key: string): ClassCost[] => {
    if (!classifier) return [];
    let top = cache.get(key);
    if (!top) cache.set(key, (top = classifier.top(g)));
    return top;
  };
  return labels.map((label, i) => ({
    ...label,
    glyphs: label.glyphs.map((g, k) => ({ ...g, top: g.mark ? [[g.mark, 0]] : read(g, keys[i][k]) })),
  }));
}

/** The labels of a packed bilevel drawing with their glyph readings; empty for anything outside the limits. */
export function tokenize(data: Uint8Array, width: number, height: number, photometric: number, rotation: number, dpi = DEFAULT_DPI): Token[] {
  return tokenizeWith(builtInClassifier(), data, width, height, photometric, rotation, dpi);
}

const field = (ifd: IFD, tag: number): number | undefined => {
  const value = ifd[`t${tag}`]?.[0];
  return typeof value === "number" ? value : undefined;
};

/** The packed drawing of a decoded TIFF image, or null when it is not one bilevel image. */
export function bilevelOf(ifd: IFD): { data: Uint8Array; width: number; height: number; photometric: number; dpi: number } | null {
  const bitsPerSample = field(ifd, 258) ?? 1;
  const samplesPerPixel = field(ifd, 277) ?? 1;
  const photometric = field(ifd, 262);
  const { data, width, height } = ifd;
  if (!data || width === undefined || height === undefined || photometric === undefined) return null;
  if (!isAnalysable(bitsPerSample, samplesPerPixel, width, height, data.length)) return null;
  return { data, width, height, photometric, dpi: resolveDpi(field(ifd, 282)) };
}

/** Tokens of a decoded TIFF image; null when it is not a bilevel image. */
export function tokenizeTiff(decoded: IFD, rotation: number, classifier: GlyphClassifier | null = builtInClassifier()): Token[] | null {
  const image = bilevelOf(decoded);
  if (!image) return null;
  return tokenizeWith(classifier, image.data, image.width, image.height, image.photometric, rotation, image.dpi);
}
