// The text layer of a PDF page as measured spans in the page's own view: points at scale 1, y downwards, the
// page's rotation applied.
import { Util } from "pdfjs-dist/legacy/build/pdf.mjs";
import type { TextItem, TextStyle } from "pdfjs-dist/types/src/display/api";
import type { PDFPageProxy } from "./pdfjs";
import type { TextSpan } from "./types";

// What a font's height reaches above the baseline when the font tells nothing; the rest lies below it.
const DEFAULT_ASCENT = 0.8;

/**
 * One "run" span per non-blank text item. `angle` is the run's direction in whole degrees, clockwise as seen
 * on the page, in [0, 360): 90 reads downwards, 270 upwards. `x`, `y`, `width`, `height` bound the rotated
 * run from its ascent to its descent; `baseline` is kept only for upright runs, where it is one y.
 */
export async function textLayerSpans(page: PDFPageProxy): Promise<TextSpan[]> {
  const viewport = page.getViewport({ scale: 1 });
  const content = await page.getTextContent();
  const spans: TextSpan[] = [];
  for (const entry of content.items) {
    if (!("str" in entry)) continue;
    const item = entry as TextItem;
    if (item.str.trim() === "") {
      // pdf.js marks line ends with empty items; the mark belongs to the run before.
      if (item.hasEOL && spans.length > 0) spans[spans.length - 1].eol = true;
      continue;
    }
    const span = measure(item, Util.transform(viewport.transform, item.transform), content.styles[item.fontName]);
    if (span) spans.push(span);
  }
  return spans;
}

function measure(item: TextItem, tx: number[], style: TextStyle | undefined): TextSpan | null {
  const [a, b, c, d, ox, oy] = tx;
  const fontHeight = Math.hypot(c, d);
  const runScale = Math.hypot(a, b);
  if (!(fontHeight > 0) || !(runScale > 0) || !Number.isFinite(ox) || !Number.isFinite(oy)) return null;
  const degrees = Math.round((Math.atan2(b, a) * 180) / Math.PI);
  const angle = ((degrees % 360) + 360) % 360;
  // The run advances along the transformed horizontal vector; the transformed vertical vector points up from
  // the baseline (y grows downwards here, so upright text has d < 0).
  const ux = a / runScale;
  const uy = b / runScale;
  const width = Number.isFinite(item.width) && item.width > 0 ? item.width : 0;
  const ascent = ascentOf(style);
  const xs: number[] = [];
  const ys: number[] = [];
  for (const along of [0, width]) {
    for (const up of [ascent, ascent - 1]) {
      xs.push(ox + ux * along + c * up);
      ys.push(oy + uy * along + d * up);
    }
  }
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  const span: TextSpan = {
    text: item.str,
    x,
    y,
    width: Math.max(...xs) - x,
    height: Math.max(...ys) - y,
    fontHeight,
    angle,
    kind: "run",
  };
  if (angle === 0) span.baseline = oy;
  if (item.hasEOL) span.eol = true;
  return span;
}

function ascentOf(style: TextStyle | undefined): number {
  const ascent = style?.ascent;
  if (typeof ascent === "number" && ascent > 0 && ascent <= 1) return ascent;
  const descent = style?.descent;
  if (typeof descent === "number" && descent < 0 && descent >= -1) return 1 + descent;
  return DEFAULT_ASCENT;
}
