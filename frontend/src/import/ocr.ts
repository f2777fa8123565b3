// Text recognition of rendered pages and images through the desktop's engine:
// the image goes in strips, each its own PNG, and the words come back as spans
// in the source's pixels.
import { base64 } from "../ai/proxyFetch";
import { callCommand } from "../bridge";
import type { CommandCall } from "../commands";
import type { OcrStrip } from "./ocrPlan";
import { encodePng, NO_2D_CONTEXT, releaseCanvas, type RenderCanvas } from "./render";
import type { TextSpan } from "./types";

export const NO_TEXT_RECOGNITION = "Text recognition is not available on this device.";
export const NO_OCR_LANGUAGE_PACK = "No OCR language pack is installed. Install one in Windows settings to index scanned files.";

export interface OcrEngine {
  /** "none" when this device has no engine. */
  engine: string;
  languages: string[];
  /** The largest side the engine takes; none: any. */
  maxDimension?: number;
}

type Call = CommandCall;
const bridgeCall: Call = callCommand;

const NONE: OcrEngine = { engine: "none", languages: [] };
let probed: Promise<OcrEngine> | null = null;

function readProbe(answer: unknown): OcrEngine {
  const a = (answer ?? {}) as { engine?: unknown; languages?: unknown; maxDimension?: unknown };
  if (typeof a.engine !== "string" || a.engine === "") return NONE;
  const languages = Array.isArray(a.languages) ? a.languages.filter((l): l is string => typeof l === "string") : [];
  const max = typeof a.maxDimension === "number" && a.maxDimension > 0 ? a.maxDimension : undefined;
  return max === undefined ? { engine: a.engine, languages } : { engine: a.engine, languages, maxDimension: max };
}

/** The device's engine, asked once per run of the program; a failed probe is no engine. */
export function probeOcr(call: Call = bridgeCall): Promise<OcrEngine> {
  probed ??= call("local_ocr_probe", {}).then(readProbe, () => NONE);
  return probed;
}

/** Lets a test probe again. */
export function forgetOcrProbe(): void {
  probed = null;
}

export const hasOcr = (engine: OcrEngine) => engine.engine !== "none";

/** Why a scanned file cannot be read here: Windows lacks a language pack, elsewhere the engine itself is missing. */
export function noOcrMessage(userAgent = typeof navigator === "undefined" ? "" : navigator.userAgent): string {
  return /Windows/i.test(userAgent) ? NO_OCR_LANGUAGE_PACK : NO_TEXT_RECOGNITION;
}

// The canvas calls recognition makes; the browser's canvas and @napi-rs/canvas both fit.
export interface Context2D {
  fillStyle: unknown;
  fillRect(x: number, y: number, width: number, height: number): void;
  drawImage(image: never, sx: number, sy: number, sw: number, sh: number, dx: number, dy: number, dw: number, dh: number): void;
}
export type DrawCanvas = RenderCanvas;
export interface CanvasKit {
  create(width: number, height: number): DrawCanvas;
  /** PNG bytes; throws "Page image could not be encoded". */
  png(canvas: DrawCanvas): Promise<Uint8Array>;
}

export function context2d(canvas: DrawCanvas): Context2D {
  const context = canvas.getContext("2d") as Context2D | null;
  if (!context) throw new Error(NO_2D_CONTEXT);
  return context;
}

export const browserCanvas: CanvasKit = {
  create(width, height) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  },
  png: encodePng,
};

/** The strip geometry of the shared OCR plan. */
export interface StripPlanner {
  ocrStripHeight(engineMax?: number): number;
  stripPlan(height: number, stripHeight: number): OcrStrip[];
  keepOwnedSpans(strip: OcrStrip, spans: TextSpan[]): TextSpan[];
}

interface OcrWord {
  text?: unknown;
  x?: unknown;
  y?: unknown;
  w?: unknown;
  h?: unknown;
}
interface OcrLine {
  text?: unknown;
  confidence?: unknown;
  quad?: unknown;
  words?: unknown;
}

const finite = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** The engine's lines as spans, `top` pixels down: each word one span, a line the engine gave no words as one. */
export function spansOfLines(lines: unknown, top = 0): TextSpan[] {
  const spans: TextSpan[] = [];
  for (const line of Array.isArray(lines) ? (lines as OcrLine[]) : []) {
    const words = Array.isArray(line?.words) ? (line.words as OcrWord[]).filter((w) => typeof w?.text === "string" && w.text !== "") : [];
    if (words.length > 0) {
      words.forEach((w, i) => {
        const height = finite(w.h);
        spans.push({ text: w.text as string, x: finite(w.x), y: finite(w.y) + top, width: finite(w.w), height, fontHeight: height, angle: 0, kind: "word", ...(i === words.length - 1 ? { eol: true } : {}) });
      });
      continue;
    }
    if (typeof line?.text !== "string" || line.text.trim() === "") continue;
    const quad = Array.isArray(line.quad) ? (line.quad as unknown[]).map(finite) : [];
    if (quad.length < 8) continue;
    const xs = [quad[0], quad[2], quad[4], quad[6]];
    const ys = [quad[1], quad[3], quad[5], quad[7]];
    const x = Math.min(...xs);
    const y = Math.min(...ys);
    const height = Math.max(...ys) - y;
    const span: TextSpan = { text: line.text, x, y: y + top, width: Math.max(...xs) - x, height, fontHeight: height, angle: 0, eol: true, kind: "line" };
    if (typeof line.confidence === "number" && Number.isFinite(line.confidence)) span.confidence = line.confidence;
    spans.push(span);
  }
  return spans;
}

export interface RecognizeOptions {
  engine: OcrEngine;
  languages: string[];
  planner: StripPlanner;
  canvas: CanvasKit;
  call?: Call;
  signal?: AbortSignal;
}

/** A picture recognition reads a strip at a time. */
export interface StripSource {
  width: number;
  height: number;
  /** Rows [top, top + height) on a white ground; a canvas other than `kept` is let go once encoded. */
  drawRows(top: number, height: number): Promise<DrawCanvas>;
  /** A canvas that outlives the reading, the drawn picture itself. */
  kept?: DrawCanvas;
}

/**
 * Reads the text of a picture: strips of at most the engine's height, and
 * only the spans a strip owns, so a line in an overlap counts once. One strip
 * is drawn, encoded and sent before the next is drawn.
 */
export async function recognizeStrips(source: StripSource, options: RecognizeOptions): Promise<TextSpan[]> {
  const { planner, canvas: kit } = options;
  const call = options.call ?? bridgeCall;
  const width = source.width;
  const plan = planner.stripPlan(source.height, planner.ocrStripHeight(options.engine.maxDimension));
  const spans: TextSpan[] = [];
  for (const strip of plan) {
    options.signal?.throwIfAborted();
    const height = strip.bottom - strip.top;
    const target = await source.drawRows(strip.top, height);
    let png: Uint8Array;
    try {
      png = await kit.png(target);
    } finally {
      // A second strip alive beside this one would take the memory past twice the page.
      if (target !== source.kept) releaseCanvas(target);
    }
    const answer = await call("local_ocr_image", { imageBase64: base64(png), languages: options.languages, width, height });
    spans.push(...planner.keepOwnedSpans(strip, spansOfLines(answer?.lines, strip.top)));
  }
  return spans;
}

/**
 * Reads the text of a drawn picture, each strip cut from it onto white (a
 * transparent PNG reads as black to some engines). A picture that is one
 * strip goes as it is: a copy would double the memory of the largest.
 */
export function recognizeCanvas(source: DrawCanvas, options: RecognizeOptions): Promise<TextSpan[]> {
  const { width, height } = source;
  const drawRows = async (top: number, rows: number): Promise<DrawCanvas> => {
    if (top === 0 && rows === height) return source;
    const target = options.canvas.create(width, rows);
    try {
      const context = context2d(target);
      context.fillStyle = "#ffffff";
      context.fillRect(0, 0, width, rows);
      context.drawImage(source as never, 0, top, width, rows, 0, 0, width, rows);
    } catch (error) {
      releaseCanvas(target);
      throw error;
    }
    return target;
  };
  return recognizeStrips({ width, height, drawRows, kept: source }, options);
}
