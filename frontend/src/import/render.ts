// Drawing a PDF page as a picture for text recognition, and encoding that picture as PNG.
import type { PDFPageProxy } from "./pdfjs";

export const OCR_DPI = 300;
// Four bytes a pixel: 160 MB of canvas is what one page may take.
export const MAX_PAGE_PIXELS = 40_000_000;
// Below this, small print is no longer legible to the recogniser.
export const MIN_OCR_DPI = 120;
// The largest side text recognition takes when the engine names none.
export const DEFAULT_MAX_SIDE = 8192;

export const PAGE_TOO_LARGE = "Page is too large to process";
export const NO_2D_CONTEXT = "Canvas 2d context is unavailable";
export const PNG_FAILED = "Page image could not be encoded";

/** The canvases this module draws on: the web view's own or, under Node, @napi-rs/canvas. */
export interface RenderCanvas {
  width: number;
  height: number;
  getContext(type: "2d"): unknown;
}

export type CanvasFactory = (width: number, height: number) => RenderCanvas;

/** A canvas of the page's document, sized as asked. */
export const documentCanvas = (width: number, height: number): HTMLCanvasElement => {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
};

/** Lets the canvas's pixels go now rather than at the next collection, which may come late for 160 MB. */
export function releaseCanvas(canvas: RenderCanvas): void {
  canvas.width = 0;
  canvas.height = 0;
}

/** The resolution at which a page of `width` x `height` points stays within the pixel limit and `maxSide`. */
export function renderDpi(width: number, height: number, dpi: number, maxSide: number): number {
  let fit = dpi;
  const pixels = ((width * dpi) / 72) * ((height * dpi) / 72);
  if (pixels > MAX_PAGE_PIXELS) fit = Math.min(fit, dpi * Math.sqrt(MAX_PAGE_PIXELS / pixels));
  const side = (Math.max(width, height) * dpi) / 72;
  if (side > maxSide) fit = Math.min(fit, (dpi * maxSide) / side);
  return fit;
}

/** A page laid out for drawing, its rows drawn when they are asked for. */
export interface PageRaster<C extends RenderCanvas = RenderCanvas> {
  width: number;
  height: number;
  /** The resolution drawn at, possibly lower than asked so the page stays within the limits. */
  dpi: number;
  /**
   * Rows [top, top + height) of the page on a white ground, on a canvas of their own: a tall page read a
   * piece at a time never holds more than that piece's pixels.
   */
  drawRows(top: number, height: number): Promise<C>;
}

/**
 * Lays the page out (rotation applied, annotations included as they show) at `dpi` or at the highest
 * resolution below it that stays within 40,000,000 pixels and `maxSide` on the longer side.
 * Throws "Page is too large to process" when that would be under 120 dpi.
 */
export function pageRaster<C extends RenderCanvas = RenderCanvas>(
  page: PDFPageProxy,
  dpi: number = OCR_DPI,
  maxSide: number = DEFAULT_MAX_SIDE,
  createCanvas: (width: number, height: number) => C = documentCanvas as unknown as (w: number, h: number) => C,
): PageRaster<C> {
  const base = page.getViewport({ scale: 1 });
  const fit = renderDpi(base.width, base.height, dpi, maxSide);
  if (!(fit >= MIN_OCR_DPI)) throw new Error(PAGE_TOO_LARGE);
  return rasterAt(page, fit, createCanvas);
}

/**
 * The page as a picture for a person to look at: at `dpi`, or lower until it fits the limits, however low that
 * is. Only text recognition needs a resolution it can read; a legal or A3 page shown smaller is still the page.
 */
export function previewRaster<C extends RenderCanvas = RenderCanvas>(
  page: PDFPageProxy,
  dpi: number,
  maxSide: number,
  createCanvas: (width: number, height: number) => C = documentCanvas as unknown as (w: number, h: number) => C,
): PageRaster<C> {
  const base = page.getViewport({ scale: 1 });
  return rasterAt(page, renderDpi(base.width, base.height, dpi, maxSide), createCanvas);
}

function rasterAt<C extends RenderCanvas>(page: PDFPageProxy, fit: number, createCanvas: (width: number, height: number) => C): PageRaster<C> {
  const viewport = page.getViewport({ scale: fit / 72 });
  // Rounding down keeps the canvas inside the limits; the viewport's fraction of a pixel is lost at the edge.
  const width = Math.max(1, Math.floor(viewport.width));
  const height = Math.max(1, Math.floor(viewport.height));
  const drawRows = async (top: number, rows: number): Promise<C> => {
    const canvas = createCanvas(width, rows);
    try {
      const ctx = canvas.getContext("2d") as CanvasRenderingContext2D | null;
      if (!ctx) throw new Error(NO_2D_CONTEXT);
      // Transparent pixels would read as black once the alpha is dropped; the recogniser wants paper.
      ctx.fillStyle = "#ffffff";
      ctx.fillRect(0, 0, width, rows);
      // A whole-pixel shift up, ahead of the page's own transform, so the rows land where the whole page
      // would have them.
      await page.render({
        canvas: null,
        canvasContext: ctx,
        viewport,
        transform: top === 0 ? undefined : [1, 0, 0, 1, 0, -top],
        background: "#ffffff",
      }).promise;
      return canvas;
    } catch (error) {
      releaseCanvas(canvas);
      throw error;
    }
  };
  return { width, height, dpi: fit, drawRows };
}

type Encodable = {
  convertToBlob?: (opts: { type: string }) => Promise<Blob>;
  toBlob?: (callback: (blob: Blob | null) => void, type: string) => void;
  encode?: (format: "png") => Promise<Uint8Array>;
};

/** The canvas as PNG bytes: @napi-rs/canvas, OffscreenCanvas or a document canvas. */
export async function encodePng(canvas: RenderCanvas): Promise<Uint8Array> {
  const c = canvas as RenderCanvas & Encodable;
  let bytes: Uint8Array | null = null;
  try {
    // @napi-rs/canvas also offers convertToBlob, but its Blob is the test environment's, which may not read.
    if (typeof c.encode === "function") {
      const out = await c.encode("png");
      bytes = new Uint8Array(out.buffer, out.byteOffset, out.byteLength);
    } else if (typeof c.convertToBlob === "function") {
      bytes = new Uint8Array(await (await c.convertToBlob({ type: "image/png" })).arrayBuffer());
    } else if (typeof c.toBlob === "function") {
      const blob = await new Promise<Blob | null>((resolve) => c.toBlob!(resolve, "image/png"));
      bytes = blob ? new Uint8Array(await blob.arrayBuffer()) : null;
    }
  } catch {
    bytes = null;
  }
  if (!bytes || bytes.byteLength === 0) throw new Error(PNG_FAILED);
  return bytes;
}
