// Reading label boxes of a figure again with the PP-OCR recognition model. The boxes come from our own
// segmentation, which has already found where the text is, so each box is cropped straight from the
// figure, turned upright, scaled to the model's line height of 48 and decoded greedily.
import type { InferenceSession, Tensor } from "onnxruntime-web";
import type { WorkerScope } from "../graph/workerScope";

/** Decoded pixels, 4 bytes (RGBA) a pixel, row-major. */
export interface RgbaImage {
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray;
}

/** x1, y1, x2, y2 in image pixels (ends exclusive). */
export type LabelBox = [number, number, number, number];

export interface Reading {
  text: string;
  /** Mean probability of the characters read; 0 when nothing was read. */
  score: number;
}

export interface FigureRequest {
  id: number;
  kind: "figure";
  url: string;
  rotation: number;
  boxes: LabelBox[];
}

export type FigureAnswer = { id: number; ok: true; readings: Reading[] } | { id: number; ok: false; error: string; broken: boolean };

export const LINE_HEIGHT = 48;
// A label is a few characters; wider crops are cut, since the model was not made for whole lines here.
const MAX_WIDTH = 640;
// The model's lines carry some paper around the text; a tight box loses strokes at its edges.
const MARGIN = 0.25;
const MIN_WIDTH = 64;

/** Luminance in 0..255, transparent pixels reading as paper. */
function grey(image: RgbaImage, x: number, y: number): number {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 255;
  const at = (y * image.width + x) * 4;
  const d = image.data;
  const lum = (d[at] * 299 + d[at + 1] * 587 + d[at + 2] * 114) / 1000;
  const alpha = d[at + 3] / 255;
  return lum * alpha + 255 * (1 - alpha);
}

/**
 * The model's input for one box: the box with a margin, turned clockwise by `rotation` so that it reads left
 * to right, scaled to 48 rows, normalised to -1..1 in three equal channels. Each output pixel averages the
 * source pixels it covers, so large labels are not thinned by skipping rows.
 */
export function recognitionInput(image: RgbaImage, box: LabelBox, rotation: number): { data: Float32Array; width: number } {
  const turn = (((Math.round(rotation / 90) % 4) + 4) % 4) as 0 | 1 | 2 | 3;
  const [bx1, by1, bx2, by2] = box;
  const readingHeight = turn % 2 ? bx2 - bx1 : by2 - by1;
  const pad = Math.max(2, Math.round(MARGIN * readingHeight));
  const x1 = bx1 - pad;
  const y1 = by1 - pad;
  const cw = bx2 - bx1 + 2 * pad;
  const ch = by2 - by1 + 2 * pad;
  const [rw, rh] = turn % 2 ? [ch, cw] : [cw, ch];
  const scale = LINE_HEIGHT / rh;
  const inkWidth = Math.min(MAX_WIDTH, Math.max(1, Math.round(rw * scale)));
  const width = Math.max(MIN_WIDTH, inkWidth);
  const plane = LINE_HEIGHT * width;
  const data = new Float32Array(3 * plane).fill(1);
  const n = Math.max(1, Math.ceil(1 / scale));
  for (let j = 0; j < LINE_HEIGHT; j++) {
    for (let i = 0; i < inkWidth; i++) {
      let sum = 0;
      for (let b = 0; b < n; b++) {
        const v = (j + (b + 0.5) / n) / scale;
        for (let a = 0; a < n; a++) {
          const u = (i + (a + 0.5) / n) / scale;
          // From the upright crop back into the figure, undoing the clockwise turn.
          const [cx, cy] = turn === 0 ? [u, v] : turn === 1 ? [v, ch - u] : turn === 2 ? [cw - u, ch - v] : [cw - v, u];
          sum += grey(image, Math.floor(x1 + cx), Math.floor(y1 + cy));
        }
      }
      const value = sum / (n * n) / 127.5 - 1;
      const at = j * width + i;
      data[at] = data[plane + at] = data[2 * plane + at] = value;
    }
  }
  return { data, width };
}

/** Greedy CTC: the likeliest class per step, repeats merged, blanks (class 0) dropped. */
export function ctcGreedy(probs: ArrayLike<number>, steps: number, classes: number, dictionary: readonly string[]): Reading {
  let text = "";
  let total = 0;
  let count = 0;
  let previous = -1;
  for (let t = 0; t < steps; t++) {
    let best = 0;
    let bestP = -Infinity;
    for (let c = 0; c < classes; c++) {
      const p = probs[t * classes + c];
      if (p > bestP) {
        bestP = p;
        best = c;
      }
    }
    if (best !== 0 && best !== previous) {
      text += dictionary[best - 1] ?? "";
      total += bestP;
      count++;
    }
    previous = best;
  }
  return { text, score: count ? total / count : 0 };
}

/** The dictionary file's lines, and the space the model knows after them. */
export function readDictionary(text: string): string[] {
  const lines = text.split(/\r?\n/);
  if (lines[lines.length - 1] === "") lines.pop();
  return [...lines, " "];
}

export interface ReaderModel {
  session: InferenceSession;
  dictionary: readonly string[];
  tensor: (data: Float32Array, dims: number[]) => Tensor;
}

export async function readBoxes(model: ReaderModel, image: RgbaImage, boxes: readonly LabelBox[], rotation: number): Promise<Reading[]> {
  const readings: Reading[] = [];
  for (const box of boxes) {
    const { data, width } = recognitionInput(image, box, rotation);
    const input = model.tensor(data, [1, 3, LINE_HEIGHT, width]);
    const output = await model.session.run({ [model.session.inputNames[0]]: input });
    const probs = output[model.session.outputNames[0]];
    const [, steps, classes] = probs.dims;
    readings.push(ctcGreedy(probs.data as Float32Array, steps, classes, model.dictionary));
  }
  return readings;
}

function isBox(value: unknown): value is LabelBox {
  return Array.isArray(value) && value.length === 4 && value.every((v) => Number.isFinite(v)) && value[2] > value[0] && value[3] > value[1];
}

export interface ReaderDeps {
  /** The recognition model and its dictionary; a failure here means no request can ever be read. */
  load(): Promise<ReaderModel>;
  image(url: string): Promise<RgbaImage>;
}

/** The worker side: one model for the worker's life, loaded on the first request. */
export function serveFigureReader(scope: WorkerScope, deps: ReaderDeps): void {
  let model: Promise<ReaderModel> | null = null;
  scope.addEventListener("message", async (event) => {
    const request = event.data as FigureRequest;
    const id = request?.id;
    try {
      model ??= deps.load();
      let loaded: ReaderModel;
      try {
        loaded = await model;
      } catch (error) {
        scope.postMessage({ id, ok: false, error: `the PP-OCR models could not be loaded: ${String(error)}`, broken: true } satisfies FigureAnswer);
        return;
      }
      if (request?.kind !== "figure" || typeof request.url !== "string" || !Array.isArray(request.boxes) || !request.boxes.every(isBox)) {
        throw new Error("not a figure request");
      }
      const image = await deps.image(request.url);
      const readings = await readBoxes(loaded, image, request.boxes, Number(request.rotation) || 0);
      scope.postMessage({ id, ok: true, readings } satisfies FigureAnswer);
    } catch (error) {
      scope.postMessage({ id, ok: false, error: error instanceof Error ? error.message : String(error), broken: false } satisfies FigureAnswer);
    }
  });
}
