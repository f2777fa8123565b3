// Whether a PDF page's text layer can be trusted or the page must be read from its picture.
import type { TextSpan } from "./types";

// Running heads, page numbers and margin notes sit in this band; they say nothing about the body.
const INTERIOR_MARGIN = 0.125;
const MIN_INTERIOR_CHARS = 32;
// Fonts without a usable character map come out as U+FFFD or as private-use code points.
const MAX_REPLACEMENT_SHARE = 0.02;
const MAX_PRIVATE_USE_SHARE = 0.1;
// A page drawn almost entirely as pictures is a scan, whatever text an OCR layer laid over it.
const RASTER_COVERAGE = 0.9;

const blank = /\p{White_Space}/u;

export function classifyPage(
  spans: TextSpan[],
  size: { width: number; height: number },
  opts: { coverage?: number; flagged?: boolean } = {},
): "text" | "raster" {
  const left = size.width * INTERIOR_MARGIN;
  const right = size.width - left;
  const top = size.height * INTERIOR_MARGIN;
  const bottom = size.height - top;
  let total = 0;
  let interior = 0;
  let replacement = 0;
  let privateUse = 0;
  for (const span of spans) {
    let count = 0;
    for (const ch of span.text) {
      if (blank.test(ch)) continue;
      count++;
      const cp = ch.codePointAt(0)!;
      if (cp === 0xfffd) replacement++;
      else if (cp >= 0xe000 && cp <= 0xf8ff) privateUse++;
    }
    total += count;
    const inside = span.x < right && span.x + span.width > left && span.y < bottom && span.y + span.height > top;
    if (inside) interior += count;
  }
  if (total > 0 && (replacement / total > MAX_REPLACEMENT_SHARE || privateUse / total > MAX_PRIVATE_USE_SHARE)) {
    return "raster";
  }
  if ((opts.coverage ?? 0) >= RASTER_COVERAGE) return "raster";
  if (opts.flagged !== undefined) return opts.flagged ? "raster" : "text";
  return interior >= MIN_INTERIOR_CHARS ? "text" : "raster";
}
