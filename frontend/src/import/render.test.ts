import { createCanvas, loadImage, type Canvas } from "@napi-rs/canvas";
import { Blob as NodeBlob } from "node:buffer";
import { afterEach, describe, expect, it } from "vitest";
import { makePdf, type FixturePage } from "../test/pdfFixtures";
import { closePdf, openPdf, type PDFDocumentProxy, type PDFPageProxy } from "./pdfjs";
import { recognizeCanvas, recognizeStrips, type RecognizeOptions } from "./ocr";
import { keepOwnedSpans, ocrStripHeight, stripPlan } from "./ocrPlan";
import { encodePng, pageRaster, previewRaster, type RenderCanvas } from "./render";

const open: PDFDocumentProxy[] = [];
async function pageOf(spec: FixturePage) {
  const doc = await openPdf(await makePdf([spec]));
  open.push(doc);
  return doc.getPage(1);
}
afterEach(async () => {
  await Promise.all(open.splice(0).map(closePdf));
});

const noContext = (): null => null;
const napiCanvas = (width: number, height: number) => createCanvas(width, height);

/** The whole page on one canvas. */
async function drawWhole<C extends RenderCanvas>(page: PDFPageProxy, dpi: number, maxSide: number, create: (width: number, height: number) => C) {
  const raster = pageRaster(page, dpi, maxSide, create);
  return { ...raster, canvas: await raster.drawRows(0, raster.height) };
}

function pixel(canvas: Canvas, x: number, y: number) {
  return Array.from(canvas.getContext("2d").getImageData(x, y, 1, 1).data);
}

describe("drawing a page", () => {
  it("draws the page at 300 dpi on a white ground, rotation applied", async () => {
    // The image covers the left half of the page in user space; /Rotate 90 puts it in the top half.
    const page = await pageOf({ rotation: 90, images: [[0, 0, 306, 792]] });
    const out = await drawWhole(page, 300, 8192, napiCanvas);
    expect([out.width, out.height, out.dpi]).toEqual([3300, 2550, 300]);
    expect([out.canvas.width, out.canvas.height]).toEqual([3300, 2550]);
    expect(pixel(out.canvas, 1650, 600)).toEqual([128, 128, 128, 255]);
    expect(pixel(out.canvas, 1650, 2000)).toEqual([255, 255, 255, 255]);
  });

  it("draws text dark on white", async () => {
    const page = await pageOf({ texts: [{ text: "HHHH", x: 72, y: 700, size: 24 }] });
    const out = await drawWhole(page, 150, 8192, napiCanvas);
    // Baseline at 92 pt from the top is y 191.7 at 150 dpi; a capital H reaches 17 pt above it.
    const row = out.canvas.getContext("2d").getImageData(150, 160, 200, 25).data;
    let darkest = 255;
    for (let i = 0; i < row.length; i += 4) darkest = Math.min(darkest, row[i]);
    expect(darkest).toBeLessThan(64);
    expect(pixel(out.canvas, 5, 5)).toEqual([255, 255, 255, 255]);
  });

  it.each([
    // page size in points, dpi, maxSide -> canvas size and dpi
    { size: [612, 792], dpi: 300, maxSide: 8192, want: { width: 2550, height: 3300, dpi: 300 } },
    // 8,333 x 8,333 px at 300 dpi is over 40,000,000 pixels
    { size: [2000, 2000], dpi: 300, maxSide: 8192, want: { width: 6324, height: 6324, dpi: 227.684 } },
    // the longer side is held to maxSide
    { size: [612, 1584], dpi: 300, maxSide: 4096, want: { width: 1582, height: 4096, dpi: 186.182 } },
    // lowering to exactly 120 dpi is still allowed
    { size: [612, 792], dpi: 300, maxSide: 1320, want: { width: 1020, height: 1320, dpi: 120 } },
  ])("$size.0 x $size.1 pt at $dpi dpi, longest $maxSide", async ({ size, dpi, maxSide, want }) => {
    const page = await pageOf({ width: size[0], height: size[1] });
    const sizes: [number, number][] = [];
    // A canvas without a 2d context stops before drawing; what matters here is the size asked for.
    const recording = (width: number, height: number): RenderCanvas => {
      sizes.push([width, height]);
      return { width, height, getContext: noContext };
    };
    await expect(drawWhole(page, dpi, maxSide, recording)).rejects.toThrow("Canvas 2d context is unavailable");
    expect(sizes).toEqual([[want.width, want.height]]);
    expect(want.width * want.height).toBeLessThanOrEqual(40_000_000);
    const out = await drawWhole(page, dpi, maxSide, napiCanvas);
    expect(out).toMatchObject({ width: want.width, height: want.height });
    expect(out.dpi).toBeCloseTo(want.dpi, 3);
  });

  it.each([
    { name: "maxSide would need 110 dpi", size: [612, 792], maxSide: 1210 },
    { name: "a 200-inch page", size: [14400, 14400], maxSide: 8192 },
  ])("refuses when $name", async ({ size, maxSide }) => {
    const page = await pageOf({ width: size[0], height: size[1] });
    let made = 0;
    const counting = (w: number, h: number) => (made++, createCanvas(w, h));
    await expect(drawWhole(page, 300, maxSide, counting)).rejects.toThrow("Page is too large to process");
    expect(made).toBe(0);
  });
});

describe("a page drawn for a person to look at", () => {
  it.each([
    // A legal page held to 1,600 pixels needs 114 dpi, which text recognition refuses; A3 needs 97.
    { name: "legal", size: [612, 1008], want: { width: 971, height: 1600, dpi: 114.286 } },
    { name: "A3", size: [842, 1191], want: { width: 1131, height: 1600, dpi: 96.725 } },
    { name: "letter", size: [612, 792], want: { width: 1020, height: 1320, dpi: 120 } },
  ])("draws a $name page within 1,600 pixels at up to 120 dpi", async ({ size, want }) => {
    const page = await pageOf({ width: size[0], height: size[1], images: [[0, 0, size[0] / 2, size[1]]] });
    const out = previewRaster(page, 120, 1600, napiCanvas);
    expect(out).toMatchObject({ width: want.width, height: want.height });
    expect(out.dpi).toBeCloseTo(want.dpi, 3);
    const canvas = await out.drawRows(0, out.height);
    expect(pixel(canvas, Math.floor(want.width / 4), Math.floor(want.height / 2))).toEqual([128, 128, 128, 255]);
    expect(pixel(canvas, Math.floor((want.width * 3) / 4), Math.floor(want.height / 2))).toEqual([255, 255, 255, 255]);
    if (want.dpi < 120) expect(() => pageRaster(page, 120, 1600, napiCanvas)).toThrow("Page is too large to process");
  });
});

describe("a tall page drawn a strip at a time", () => {
  it("gives the engine the strips and spans that cutting the whole page gives, one strip alive at a time", async () => {
    // 1275 x 3300 px at 150 dpi, read in five strips of 1000 rows: text and pictures straddle every cut.
    const texts = Array.from({ length: 95 }, (_, i) => ({ text: "The quick brown fox jumps over the lazy dog", x: 60, y: 1560 - i * 16.3, size: 13 }));
    const page = await pageOf({ width: 612, height: 1584, texts, images: [[300, 100, 200, 1300], [50, 700, 100, 500]] });
    const engine = { engine: "windows-ocr", languages: ["en-US"], maxDimension: 1000 };
    // A stand-in engine that reads each run of rows holding ink as one line, so the spans follow the pixels.
    const reading = (strips: Uint8ClampedArray[]): RecognizeOptions => ({
      engine,
      languages: ["en-US"],
      planner: { ocrStripHeight, stripPlan, keepOwnedSpans },
      canvas: { create: napiCanvas, png: encodePng },
      call: async (_command, args) => {
        const { imageBase64, width, height } = args as { imageBase64: string; width: number; height: number };
        const image = await loadImage(Buffer.from(imageBase64, "base64"));
        const decoded = createCanvas(width, height);
        decoded.getContext("2d").drawImage(image, 0, 0);
        const data = decoded.getContext("2d").getImageData(0, 0, width, height).data;
        strips.push(data);
        const lines: { text: string; quad: number[]; words: [] }[] = [];
        let from = -1;
        for (let y = 0; y <= height; y++) {
          let ink = false;
          for (let x = 0; y < height && x < width && !ink; x++) ink = data[(y * width + x) * 4] < 128;
          if (ink && from < 0) from = y;
          if (!ink && from >= 0) {
            lines.push({ text: `rows ${from}`, quad: [0, from, width, from, width, y, 0, y], words: [] });
            from = -1;
          }
        }
        return { lines } as never;
      },
    });

    const whole = await drawWhole(page, 150, 8192, napiCanvas);
    const cut: Uint8ClampedArray[] = [];
    const fromWhole = await recognizeCanvas(whole.canvas, reading(cut));

    // How many strip canvases still hold their pixels each time the next is made. (Let go, this canvas
    // library keeps a small default size rather than none.)
    const made: { canvas: Canvas; w: number; h: number }[] = [];
    const holding = () => made.filter(({ canvas, w, h }) => canvas.width === w && canvas.height === h).length;
    const live: number[] = [];
    const raster = pageRaster(page, 150, 8192, (w, h) => {
      live.push(holding());
      made.push({ canvas: createCanvas(w, h), w, h });
      return made.at(-1)!.canvas;
    });
    const drawn: Uint8ClampedArray[] = [];
    const fromStrips = await recognizeStrips(raster, reading(drawn));

    expect([raster.width, raster.height, raster.dpi]).toEqual([whole.width, whole.height, whole.dpi]);
    expect(live).toEqual([0, 0, 0, 0, 0]);
    expect(holding()).toBe(0);
    expect(drawn.map((d) => d.length / 4 / whole.width)).toEqual([1000, 1000, 1000, 1000, 324]);
    // Anti-aliasing may differ a little where a strip cuts through a glyph or a picture's edge.
    drawn.forEach((strip, i) => {
      let worst = 0;
      for (let j = 0; j < strip.length; j++) worst = Math.max(worst, Math.abs(strip[j] - cut[i][j]));
      expect(worst, `strip ${i}`).toBeLessThanOrEqual(8);
    });
    expect(fromStrips.length).toBeGreaterThan(90);
    expect(fromStrips).toEqual(fromWhole);
  });
});

describe("encodePng", () => {
  const header = (png: Uint8Array) => {
    const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
    return { signature: Array.from(png.subarray(0, 8)), width: view.getUint32(16), height: view.getUint32(20) };
  };
  const signature = [137, 80, 78, 71, 13, 10, 26, 10];

  it("encodes a drawn page", async () => {
    const page = await pageOf({ images: [[0, 0, 306, 792]] });
    const { canvas } = await drawWhole(page, 144, 8192, napiCanvas);
    expect(header(await encodePng(canvas))).toEqual({ signature, width: 1224, height: 1584 });
  });

  it("takes the canvases of the web view too", async () => {
    const png = new Uint8Array([...signature, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 2, 0, 0, 0, 3]);
    // jsdom's Blob cannot be read back; the web view's can, as Node's does.
    const blob = () => new NodeBlob([png], { type: "image/png" }) as unknown as Blob;
    const offscreen = { width: 2, height: 3, getContext: noContext, convertToBlob: async () => blob() };
    const element = { width: 2, height: 3, getContext: noContext, toBlob: (done: (b: Blob | null) => void) => done(blob()) };
    expect(header(await encodePng(offscreen))).toEqual({ signature, width: 2, height: 3 });
    expect(header(await encodePng(element))).toEqual({ signature, width: 2, height: 3 });
  });

  it.each([
    { name: "no encoder", canvas: { width: 1, height: 1, getContext: noContext } },
    { name: "toBlob gives null", canvas: { width: 1, height: 1, getContext: noContext, toBlob: (done: (b: null) => void) => done(null) } },
    { name: "the encoder throws", canvas: { width: 1, height: 1, getContext: noContext, encode: () => Promise.reject(new Error("out of memory")) } },
    { name: "an empty result", canvas: { width: 1, height: 1, getContext: noContext, encode: async () => new Uint8Array() } },
  ])("fails with a fixed text: $name", async ({ canvas }) => {
    await expect(encodePng(canvas)).rejects.toThrow(/^Page image could not be encoded$/);
  });
});
