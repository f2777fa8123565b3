// The glyph classifier: a small convolutional network over a 20 × 20 picture of one glyph, with weights kept
// as signed bytes. Each layer multiplies by the integers themselves and applies the tensor's scale once per
// output, after the sum.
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

/** One 3 × 3 convolution: the integer weights ordered input channel, kernel row, kernel column, output channel. */
interface Conv {
  inC: number;
  outC: number;
  taps: Float64Array;
  scale: number;
  bias: Float64Array;
}

interface Dense {
  inN: number;
  outN: number;
  weights: Float64Array;
  scale: number;
  bias: Float64Array;
}

/** The network ready to run: integer weights, each tensor's scale applied once per output. */
export interface GlyphNetwork {
  conv1: Conv;
  conv2: Conv;
  fc1: Dense;
  fc2: Dense;
}

const biasOf = (t: Tensor) => Float64Array.from(t.q, (v) => v * t.scale);

function conv(weight: Tensor, bias: Tensor, inC: number, outC: number): Conv {
  // Output channel last, so that one input value updates all outputs of a tap in one contiguous run.
  const taps = new Float64Array(weight.q.length);
  for (let o = 0; o < outC; o++) for (let j = 0; j < inC * 9; j++) taps[j * outC + o] = weight.q[o * inC * 9 + j];
  return { inC, outC, taps, scale: weight.scale, bias: biasOf(bias) };
}

const dense = (weight: Tensor, bias: Tensor, inN: number, outN: number): Dense => ({ inN, outN, weights: Float64Array.from(weight.q), scale: weight.scale, bias: biasOf(bias) });

/** Decodes the eight weight blocks; null when any is missing or of the wrong size. */
export function decodeWeights(weights: readonly WeightBlock[]): GlyphNetwork | null {
  if (!Array.isArray(weights) || weights.length !== TENSOR_SIZES.length) return null;
  const t: Tensor[] = [];
  for (let i = 0; i < TENSOR_SIZES.length; i++) {
    const tensor = decodeBlock(weights[i], TENSOR_SIZES[i]);
    if (!tensor) return null;
    t.push(tensor);
  }
  return {
    conv1: conv(t[0], t[1], 1, C1),
    conv2: conv(t[2], t[3], C1, C2),
    fc1: dense(t[4], t[5], FLAT, HIDDEN),
    fc2: dense(t[6], t[7], HIDDEN, GLYPH_CLASSES.length),
  };
}

/**
 * A 3 × 3 convolution with zero padding 1, ReLU, then a 2 × 2 max-pool; input and output channel-major. Each
 * position sums four output channels at a time in locals, reading the input once per group from a copy with
 * a zero border, and skips the zeros of paper and of the ReLU before it.
 */
function convReluPool(input: Float64Array, side: number, layer: Conv): Float64Array {
  const { inC, outC, taps } = layer;
  const wide = side + 2;
  const padded = new Float64Array(inC * wide * wide);
  for (let i = 0; i < inC; i++) {
    for (let y = 0; y < side; y++) padded.set(input.subarray((i * side + y) * side, (i * side + y + 1) * side), (i * wide + y + 1) * wide + 1);
  }
  const sums = new Float64Array(side * side * outC);
  for (let y = 0; y < side; y++) {
    for (let x = 0; x < side; x++) {
      const target = (y * side + x) * outC;
      for (let g = 0; g < outC; g += 8) {
        let s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
        const four = outC - g === 4;
        for (let i = 0; i < inC; i++) {
          for (let ky = 0; ky < 3; ky++) {
            const row = (i * wide + y + ky) * wide + x;
            for (let kx = 0; kx < 3; kx++) {
              const a = padded[row + kx];
              if (a === 0) continue;
              const w = ((i * 3 + ky) * 3 + kx) * outC + g;
              s0 += a * taps[w];
              s1 += a * taps[w + 1];
              s2 += a * taps[w + 2];
              s3 += a * taps[w + 3];
              if (four) continue;
              s4 += a * taps[w + 4];
              s5 += a * taps[w + 5];
              s6 += a * taps[w + 6];
              s7 += a * taps[w + 7];
            }
          }
        }
        sums[target + g] = s0;
        sums[target + g + 1] = s1;
        sums[target + g + 2] = s2;
        sums[target + g + 3] = s3;
        if (four) continue;
        sums[target + g + 4] = s4;
        sums[target + g + 5] = s5;
        sums[target + g + 6] = s6;
        sums[target + g + 7] = s7;
      }
    }
  }
  const half = side >> 1;
  const out = new Float64Array(outC * half * half);
  for (let y = 0; y < half; y++) {
    for (let x = 0; x < half; x++) {
      const at = (2 * y * side + 2 * x) * outC;
      const below = at + side * outC;
      for (let o = 0; o < outC; o++) {
        const m = Math.max(sums[at + o], sums[at + outC + o], sums[below + o], sums[below + outC + o]);
        // The scale is positive, so pooling before scaling picks the same cell; ReLU after is the same too.
        const v = m * layer.scale + layer.bias[o];
        out[o * half * half + y * half + x] = v > 0 ? v : 0;
      }
    }
  }
  return out;
}

function fullyConnected(input: Float64Array, layer: Dense, relu: boolean): Float64Array {
  const { inN, outN, weights } = layer;
  const out = new Float64Array(outN);
  for (let o = 0; o < outN; o++) {
    let sum = 0;
    const base = o * inN;
    for (let i = 0; i < inN; i++) sum += weights[base + i] * input[i];
    const v = sum * layer.scale + layer.bias[o];
    out[o] = relu && v < 0 ? 0 : v;
  }
  return out;
}

/** The network's log-probabilities for one 20 × 20 input. */
export function logProbabilities(net: GlyphNetwork, input: Float32Array): Float64Array {
  // Every layer reads doubles: one element type keeps the loops monomorphic.
  const a1 = convReluPool(Float64Array.from(input), INPUT_SIDE, net.conv1);
  const a2 = convReluPool(a1, INPUT_SIDE / 2, net.conv2);
  const logits = fullyConnected(fullyConnected(a2, net.fc1, true), net.fc2, false);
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
