// How much of a PDF page pictures cover, read from pdf.js's operator list without drawing anything.
import { AnnotationMode, OPS, Util } from "pdfjs-dist/legacy/build/pdf.mjs";
import { closePdf, openPdf, type PDFPageProxy } from "./pdfjs";

const GRID = 32;
// Forms nested deeper than this are decoration or a trap, not a scanned page.
const MAX_FORM_DEPTH = 8;

type Matrix = number[];

// Every image operator draws its picture into the unit square of the current transformation. The operator
// list asked for here is never optimised, so pdf.js's grouped and repeated image operators do not occur.
const IMAGE_OPS = new Set<number>([
  OPS.paintImageXObject,
  OPS.paintInlineImageXObject,
  OPS.paintImageMaskXObject,
  OPS.paintSolidColorImageMask,
]);

/**
 * The share (0..1) of a 32 x 32 grid over the crop box whose cells have their centre inside a drawn image.
 * pdf.js inlines form XObjects between paintFormXObjectBegin and paintFormXObjectEnd, so the forms are
 * followed by tracking those pairs together with q, Q and cm. Annotations are not the page's content.
 */
export async function imageCoverage(page: PDFPageProxy): Promise<number> {
  const [left, bottom, right, top] = page.view;
  const cellW = (right - left) / GRID;
  const cellH = (top - bottom) / GRID;
  if (!(cellW > 0) || !(cellH > 0)) return 0;
  const { fnArray, argsArray } = await page.getOperatorList({ annotationMode: AnnotationMode.DISABLE });
  const marked = new Uint8Array(GRID * GRID);
  let ctm: Matrix = [1, 0, 0, 1, 0, 0];
  const saved: Matrix[] = [];
  // A form restores what it found however its own q and Q pair up.
  const forms: { ctm: Matrix; saved: number }[] = [];

  const mark = (m: Matrix) => {
    const det = m[0] * m[3] - m[1] * m[2];
    if (!(Math.abs(det) > 0) || !m.every(Number.isFinite)) return;
    const corners = [
      [m[4], m[5]],
      [m[0] + m[4], m[1] + m[5]],
      [m[2] + m[4], m[3] + m[5]],
      [m[0] + m[2] + m[4], m[1] + m[3] + m[5]],
    ];
    const xs = corners.map((c) => c[0]);
    const ys = corners.map((c) => c[1]);
    const i0 = Math.max(0, Math.floor((Math.min(...xs) - left) / cellW - 0.5));
    const i1 = Math.min(GRID - 1, Math.ceil((Math.max(...xs) - left) / cellW - 0.5));
    const j0 = Math.max(0, Math.floor((Math.min(...ys) - bottom) / cellH - 0.5));
    const j1 = Math.min(GRID - 1, Math.ceil((Math.max(...ys) - bottom) / cellH - 0.5));
    // A cell centre is inside when it maps back into the unit square.
    const eps = 1e-9;
    for (let j = j0; j <= j1; j++) {
      const cy = bottom + (j + 0.5) * cellH - m[5];
      for (let i = i0; i <= i1; i++) {
        const cx = left + (i + 0.5) * cellW - m[4];
        const u = (m[3] * cx - m[2] * cy) / det;
        const v = (m[0] * cy - m[1] * cx) / det;
        if (u >= -eps && u <= 1 + eps && v >= -eps && v <= 1 + eps) marked[j * GRID + i] = 1;
      }
    }
  };

  for (let k = 0; k < fnArray.length; k++) {
    const fn = fnArray[k];
    const args = argsArray[k];
    if (fn === OPS.save) {
      saved.push(ctm);
    } else if (fn === OPS.restore) {
      if (saved.length > (forms.at(-1)?.saved ?? 0)) ctm = saved.pop()!;
    } else if (fn === OPS.transform) {
      ctm = Util.transform(ctm, args);
    } else if (fn === OPS.paintFormXObjectBegin) {
      forms.push({ ctm, saved: saved.length });
      const matrix = args?.[0];
      if (matrix && matrix.length === 6) ctm = Util.transform(ctm, Array.from(matrix as ArrayLike<number>));
    } else if (fn === OPS.paintFormXObjectEnd) {
      const form = forms.pop();
      if (form) {
        ctm = form.ctm;
        saved.length = form.saved;
      }
    } else if (IMAGE_OPS.has(fn) && forms.length <= MAX_FORM_DEPTH) {
      mark(ctm);
    }
  }
  let count = 0;
  for (const cell of marked) count += cell;
  return count / (GRID * GRID);
}

/** The number of pages; rejects what pdf.js cannot open. */
export async function pdfPageCount(bytes: Uint8Array): Promise<number> {
  const doc = await openPdf(bytes);
  try {
    return doc.numPages;
  } finally {
    await closePdf(doc);
  }
}
