// How page images are cut and sized before text recognition, and which languages it is asked for.
//
// Recognition engines take images only up to a largest dimension, so tall pages are read in overlapping
// horizontal strips. A line cut by a strip edge is read whole by the neighbouring strip, and each strip keeps
// only the spans whose centre lies in its own part of the overlap, so no line is counted twice.

import type { TextSpan } from "./types";

const STRIP_LIMIT = 4096;
const DEFAULT_ENGINE_MAX = 8192;
const STRIP_OVERLAP = 256;
const MIN_SHORT_SIDE = 64;
const SMALL_LONG_SIDE = 1200;

export interface OcrStrip {
  /** Pixel rows [top, bottom) of the image. */
  top: number;
  bottom: number;
  /** Span centres in [ownFrom, ownTo), image coordinates, belong to this strip. */
  ownFrom: number;
  ownTo: number;
}

/** The strip height for an engine whose largest image dimension is `engineMax`. */
export function ocrStripHeight(engineMax?: number): number {
  const max = engineMax !== undefined && engineMax > 0 ? engineMax : DEFAULT_ENGINE_MAX;
  return Math.min(STRIP_LIMIT, max);
}

/** Tops and heights of pieces `size` long that advance by `size - overlap`; the last takes what is left. */
function overlappingPieces(total: number, size: number, overlap: number): { top: number; height: number }[] {
  const pieces: { top: number; height: number }[] = [];
  for (let top = 0; ; top += size - overlap) {
    if (top + size >= total) {
      pieces.push({ top, height: total - top });
      return pieces;
    }
    pieces.push({ top, height: size });
  }
}

/** The strips of an image `height` pixels tall; one strip when it fits. */
export function stripPlan(height: number, stripHeight: number): OcrStrip[] {
  if (!(height > 0)) return [];
  if (!(stripHeight > STRIP_OVERLAP)) {
    throw new RangeError(`strip height (${stripHeight}) must exceed the overlap (${STRIP_OVERLAP})`);
  }
  const pieces = overlappingPieces(height, stripHeight, STRIP_OVERLAP);
  const half = STRIP_OVERLAP / 2;
  return pieces.map(({ top, height: h }, i) => ({
    top,
    bottom: top + h,
    ownFrom: i === 0 ? -Infinity : top + half,
    ownTo: i === pieces.length - 1 ? Infinity : top + h - half,
  }));
}

/** The spans (already moved into image coordinates) whose vertical centre this strip owns. */
export function keepOwnedSpans(strip: Pick<OcrStrip, "ownFrom" | "ownTo">, spans: TextSpan[]): TextSpan[] {
  return spans.filter((span) => {
    const centre = span.y + span.height / 2;
    return centre >= strip.ownFrom && centre < strip.ownTo;
  });
}

const LOCALES: Record<string, string> = {
  en: "en-US",
  de: "de-DE",
  fr: "fr-FR",
  it: "it-IT",
  es: "es-ES",
  pt: "pt-BR",
  nl: "nl-NL",
};

/** Recognition languages for a user-interface language tag such as "fr" or "pt_BR": its own first, then English and German. */
export function ocrLanguages(uiLanguage: string): string[] {
  const primary = String(uiLanguage ?? "").trim().split(/[-_]/)[0].toLowerCase();
  const languages: string[] = [];
  for (const locale of [LOCALES[primary], "en-US", "de-DE"]) {
    if (locale && !languages.includes(locale)) languages.push(locale);
  }
  return languages;
}

export interface ScreenshotChunkOptions {
  maxDim?: number;
  overlap?: number;
  maxChunks?: number;
}

export interface ScreenshotChunkPlan {
  /** Factor the screenshot is drawn at before cutting; chunk rows are in the scaled image. */
  scale: number;
  chunks: { top: number; height: number }[];
}

/**
 * Vertical chunks of a tall screenshot. Beyond `maxChunks` the image is scaled down so that it fits that many
 * chunks, keeping the reading within a bounded number of engine calls.
 */
export function screenshotChunks(width: number, height: number, opts: ScreenshotChunkOptions = {}): ScreenshotChunkPlan {
  const maxDim = opts.maxDim ?? 5000;
  const overlap = opts.overlap ?? 800;
  const maxChunks = Math.max(1, Math.floor(opts.maxChunks ?? 6));
  if (!(overlap < maxDim)) throw new Error(`overlap (${overlap}) must be less than maxDim (${maxDim})`);
  if (!(width > 0) || !(height > 0)) throw new Error(`dimensions must be positive (got ${width}x${height})`);
  if (width > maxDim) {
    throw new Error(
      `width ${width} exceeds maxDim ${maxDim}; horizontal chunking is not supported. ` +
        "Screenshots are expected to be width-bounded by the browser viewport.",
    );
  }
  const reach = maxDim + (maxChunks - 1) * (maxDim - overlap);
  const scale = height > reach ? reach / height : 1;
  const scaledHeight = scale === 1 ? height : Math.min(reach, Math.floor(height * scale));
  return { scale, chunks: overlappingPieces(scaledHeight, maxDim, overlap) };
}

/**
 * The size an image is read at: fitted to the engine's largest dimension, and doubled once when its long side
 * would stay under 1200 pixels (small print reads better enlarged). Null when the short side is under 64 pixels:
 * such an image holds no readable text.
 */
export function ocrImageSize(
  width: number,
  height: number,
  engineMax?: number,
): { width: number; height: number; scale: number } | null {
  if (!(Math.min(width, height) >= MIN_SHORT_SIDE)) return null;
  const max = engineMax !== undefined && engineMax > 0 ? engineMax : DEFAULT_ENGINE_MAX;
  const long = Math.max(width, height);
  let scale = Math.min(1, max / long);
  // Doubling never takes the image past what the engine accepts.
  if (long * scale < SMALL_LONG_SIDE && long * scale * 2 <= max) scale *= 2;
  return {
    width: Math.max(1, Math.round(width * scale)),
    height: Math.max(1, Math.round(height * scale)),
    scale,
  };
}
