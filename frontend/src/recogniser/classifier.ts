// The glyph classifier: a small convolutional network over a 20 × 20 picture of one glyph, with weights kept
// as signed bytes. Each layer multiplies the bytes as they are and applies the tensor's scale once per output,
// so the weights never have to be expanded into floats.
import { GLYPH_WEIGHTS } from "./glyph-weights";
import type { ClassCost, GlyphBits } from "./types";

export const GLYPH_CLASSES: readonly string[] = [
  ..."0123456789",
  ..."abcdefghijklmnopqrstuvwxyz",
  ..."ABCDEFGHIJKLMNOPQRSTUVWXYZ",
];

export const INPUT_SIDE = 20;
const C1 = 12;
const C2 = 16;
const HIDDEN = 64;
const FLAT = C2 * 5 * 5;

/** Values per tensor, in order: conv1 weight and bias, conv2 weight and bias, fc1, fc2. */
export const TENSOR_SIZES: readonly number[] = [C1 * 9, C1, C2 * C1 * 9, C2, HIDDEN * FLAT, HIDDEN, GLYPH_CLASSES.length * HIDDEN, GLYPH_CLASSES.length];

const KEPT_CHEAPEST = 8;

export interface WeightBlock {
  scale: number;
  data: string;
}

export interface GlyphClassifier {
  top(glyph: GlyphBits): ClassCost[];
}

/**
 * The glyph's ink, cropped to its bounding box and scaled so that its longer side fills 20 cells, centred;
 * each cell holds the share of its area that ink covers. Sums run in doubles so that the trainer, which
 * computes the same picture, agrees to far below a grey level.
 */
export function glyphInput(glyph: GlyphBits): Float32Array {
  const out = new Float32Array(INPUT_SIDE * INPUT_SIDE);
  const { width, height, bits } = glyph;
  let x0 = width;
  let x1 = -1;
  let y0 = height;
  let y1 = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (!bits[y * width + x]) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
  }
  if (x1 < 0) return out;
  const w = x1 - x0 + 1;
  const h = y1 - y0 + 1;
  const scale = INPUT_SIDE / Math.max(w, h);
  const xs = coverage(w, scale, (INPUT_SIDE - w * scale) / 2);
  const ys = coverage(h, scale, (INPUT_SIDE - h * scale) / 2);
  const cells = new Float64Array(INPUT_SIDE * INPUT_SIDE);
  const row = new Float64Array(INPUT_SIDE);
  for (let y = 0; y < h; y++) {
    row.fill(0);
    const base = (y + y0) * width + x0;
    for (let x = 0; x < w; x++) {
      if (!bits[base + x]) continue;
      for (const [cell, share] of xs[x]) row[cell] += share;
    }
    for (const [cellY, shareY] of ys[y]) {
      const target = cellY * INPUT_SIDE;
      for (let c = 0; c < INPUT_SIDE; c++) cells[target + c] += shareY * row[c];
    }
  }
  for (let i = 0; i < cells.length; i++) out[i] = Math.min(1, cells[i]);
  return out;
}

/** For each source pixel along one axis, the cells it overlaps and by how much of a cell's side. */
function coverage(length: number, scale: number, offset: number): [number, number][][] {
  const spans: [number, number][][] = [];
  for (let i = 0; i < length; i++) {
    const start = offset + i * scale;
    const end = start + scale;
    const parts: [number, number][] = [];
    for (let cell = Math.max(0, Math.floor(start)); cell < Math.min(INPUT_SIDE, Math.ceil(end)); cell++) {
      const share = Math.min(end, cell + 1) - Math.max(start, cell);
      if (share > 0) parts.push([cell, share]);
    }
    spans.push(parts);
  }
  return spans;
}

interface Tensor {
  q: Int8Array;
  scale: number;
}

function decodeBlock(block: WeightBlock, size: number): Tensor | null {
  if (!block || typeof block.data !== "string" || !Number.isFinite(block.scale) || block.scale < 0) return null;
  let binary: string;
  try {
    binary = atob(block.data);
  } catch {
    return null;
  }
  if (binary.length !== size) return null;
  const q = new Int8Array(size);
  for (let i = 0; i < size; i++) q[i] = (binary.charCodeAt(i) << 24) >> 24;
  return { q, scale: block.scale };
}

/** Decodes the eight weight blocks; null when any is missing or of the wrong size. */
export function decodeWeights(weights: readonly WeightBlock[]): Tensor[] | null {
  if (!Array.isArray(weights) || weights.length !== TENSOR_SIZES.length) return null;
  const tensors: Tensor[] = [];
  for (let i = 0; i < TENSOR_SIZES.length; i++) {
    const tensor = decodeBlock(weights[i], TENSOR_SIZES[i]);
    if (!tensor) return null;
    tensors.push(tensor);
  }
  return tensors;
}

/** A 3 × 3 convolution with zero padding 1, ReLU, then a 2 × 2 max-pool. */
function convReluPool(input: Float32Array, inC: number, side: number, weight: Tensor, bias: Tensor, outC: number): Float32Array {
  const plane = side * side;
  const conv = new Float32Array(plane);
  const half = side >> 1;
  const out = new Float32Array(outC * half * half);
  const w = weight.q;
  for (let o = 0; o < outC; o++) {
    conv.fill(0);
    for (let i = 0; i < inC; i++) {
      const src = i * plane;
      const k = (o * inC + i) * 9;
      for (let ky = 0; ky < 3; ky++) {
        for (let kx = 0; kx < 3; kx++) {
          const wq = w[k + ky * 3 + kx];
          if (wq === 0) continue;
          const dy = ky - 1;
          const dx = kx - 1;
          const yFrom = Math.max(0, -dy);
          const yTo = Math.min(side, side - dy);
          const xFrom = Math.max(0, -dx);
          const xTo = Math.min(side, side - dx);
          for (let y = yFrom; y < yTo; y++) {
            const row = y * side;
            const from = src + (y + dy) * side + dx;
            for (let x = xFrom; x < xTo; x++) conv[row + x] += wq * input[from + x];
          }
        }
      }
    }
    const b = bias.q[o] * bias.scale;
    const target = o * half * half;
    for (let y = 0; y < half; y++) {
      for (let x = 0; x < half; x++) {
        const at = 2 * y * side + 2 * x;
        const m = Math.max(conv[at], conv[at + 1], conv[at + side], conv[at + side + 1]);
        // The scale is positive, so pooling before scaling picks the same cell; ReLU after is the same too.
        out[target + y * half + x] = Math.max(0, m * weight.scale + b);
      }
    }
  }
  return out;
}

function dense(input: Float32Array, weight: Tensor, bias: Tensor, outN: number, relu: boolean): Float32Array {
  const inN = input.length;
  const out = new Float32Array(outN);
  const w = weight.q;
  for (let o = 0; o < outN; o++) {
    let sum = 0;
    const base = o * inN;
    for (let i = 0; i < inN; i++) sum += w[base + i] * input[i];
    const v = sum * weight.scale + bias.q[o] * bias.scale;
    out[o] = relu ? Math.max(0, v) : v;
  }
  return out;
}

/** The network's log-probabilities for one 20 × 20 input. */
export function logProbabilities(tensors: Tensor[], input: Float32Array): Float32Array {
  const [w1, b1, w2, b2, w3, b3, w4, b4] = tensors;
  const a1 = convReluPool(input, 1, INPUT_SIDE, w1, b1, C1);
  const a2 = convReluPool(a1, C1, INPUT_SIDE / 2, w2, b2, C2);
  const hidden = dense(a2, w3, b3, HIDDEN, true);
  const logits = dense(hidden, w4, b4, GLYPH_CLASSES.length, false);
  let max = -Infinity;
  for (const v of logits) max = Math.max(max, v);
  let sum = 0;
  for (const v of logits) sum += Math.exp(v - max);
  const log = max + Math.log(sum);
  for (let i = 0; i < logits.length; i++) logits[i] -= log;
  return logits;
}

/** The 8 cheapest classes and every digit, as −ln p to 3 decimals, cheapest first. */
export function keptCosts(logp: ArrayLike<number>): ClassCost[] {
  const order = Array.from({ length: GLYPH_CLASSES.length }, (_, i) => i).sort((a, b) => logp[b] - logp[a] || a - b);
  const kept = new Set(order.slice(0, KEPT_CHEAPEST));
  for (let d = 0; d < 10; d++) kept.add(d);
  return order.filter((i) => kept.has(i)).map((i) => [GLYPH_CLASSES[i], Math.round(-logp[i] * 1000) / 1000 + 0]);
}

export function createGlyphClassifier(weights: readonly WeightBlock[] = GLYPH_WEIGHTS): GlyphClassifier | null {
  const tensors = decodeWeights(weights);
  if (!tensors) {
    console.warn("[recogniser] glyph weights invalid");
    return null;
  }
  return { top: (glyph) => keptCosts(logProbabilities(tensors, glyphInput(glyph))) };
}
