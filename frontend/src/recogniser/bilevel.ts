// Bilevel drawings as packed rows, their runs of ink and their connected components. Everything here works on
// outside bytes, so every limit ends in null (no analysis) rather than an error.

export const DEFAULT_DPI = 300;
export const MAX_RUNS = 1_500_000;
export const MAX_COMPONENTS = 200_000;

/** Packed rows, 1 bit per pixel, each row padded to whole bytes; photometric 0 = white is zero, 1 = black is zero. */
export interface BilevelImage {
  data: Uint8Array;
  width: number;
  height: number;
  photometric: number;
  dpi: number;
}

/** The resolution a drawing is analysed at: its XResolution, or 300 when that is missing or implausible. */
export function resolveDpi(xResolution: unknown): number {
  const value = typeof xResolution === "number" ? xResolution : Number.NaN;
  return Number.isFinite(value) && value >= 50 && value <= 2400 ? value : DEFAULT_DPI;
}

export const rowBytes = (width: number): number => Math.ceil(width / 8);

/** Only one bit per sample, one sample per pixel and enough bytes for every row are analysed. */
export function isAnalysable(bitsPerSample: number, samplesPerPixel: number, width: number, height: number, byteLength: number): boolean {
  if (bitsPerSample !== 1 || samplesPerPixel !== 1) return false;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0) return false;
  return byteLength >= height * rowBytes(width);
}

/** Runs of ink per row: [start, end) in `starts`/`ends`, row `y`'s runs from `rowStart[y]` to `rowStart[y + 1]`. */
export interface Runs {
  width: number;
  height: number;
  count: number;
  starts: Int32Array;
  ends: Int32Array;
  rows: Int32Array;
  rowStart: Int32Array;
}

class IntList {
  data = new Int32Array(4096);
  length = 0;
  push(value: number) {
    if (this.length === this.data.length) {
      const grown = new Int32Array(this.data.length * 2);
      grown.set(this.data);
      this.data = grown;
    }
    this.data[this.length++] = value;
  }
  take(): Int32Array {
    return this.data.slice(0, this.length);
  }
}

/** The runs of ink of a bilevel image, or null past MAX_RUNS. */
export function buildRuns(data: Uint8Array, width: number, height: number, photometric: number): Runs | null {
  const stride = rowBytes(width);
  // Ink is the bit that means black: 1 when white is zero, 0 when black is zero.
  const invert = photometric === 1 ? 0xff : 0;
  const tailBits = width % 8;
  const tailMask = tailBits === 0 ? 0xff : (0xff << (8 - tailBits)) & 0xff;
  const starts = new IntList();
  const ends = new IntList();
  const rows = new IntList();
  const rowStart = new Int32Array(height + 1);
  for (let y = 0; y < height; y++) {
    rowStart[y] = starts.length;
    const offset = y * stride;
    let open = -1;
    for (let b = 0; b < stride; b++) {
      let byte = data[offset + b] ^ invert;
      if (b === stride - 1) byte &= tailMask;
      if (byte === 0) {
        if (open >= 0) {
          ends.push(b * 8);
          open = -1;
        }
        continue;
      }
      if (byte === 0xff) {
        if (open < 0) {
          open = b * 8;
          starts.push(open);
          rows.push(y);
        }
        continue;
      }
      for (let bit = 0; bit < 8; bit++) {
        const ink = (byte >> (7 - bit)) & 1;
        if (ink && open < 0) {
          open = b * 8 + bit;
          starts.push(open);
          rows.push(y);
        } else if (!ink && open >= 0) {
          ends.push(b * 8 + bit);
          open = -1;
        }
      }
    }
    if (open >= 0) ends.push(Math.min(width, stride * 8));
    if (starts.length > MAX_RUNS) return null;
  }
  rowStart[height] = starts.length;
  return { width, height, count: starts.length, starts: starts.take(), ends: ends.take(), rows: rows.take(), rowStart };
}

/** Connected components of the runs: per component its box [x1, x2) × [y1, y2), ink area and rows of 2+ runs. */
export interface Components {
  count: number;
  /** The component of every run. */
  ofRun: Int32Array;
  x1: Int32Array;
  y1: Int32Array;
  x2: Int32Array;
  y2: Int32Array;
  area: Int32Array;
  multiRunRows: Int32Array;
}

/**
 * Joins runs of adjacent rows that overlap horizontally. Each set keeps its smallest run index as its root, so
 * components are numbered in the order of their first run (top to bottom, left to right) whatever the merge order.
 */
export function buildComponents(runs: Runs): Components | null {
  const { count, starts, ends, rows, rowStart, height } = runs;
  const parent = new Int32Array(count);
  for (let i = 0; i < count; i++) parent[i] = i;
  const find = (i: number): number => {
    let root = i;
    while (parent[root] !== root) root = parent[root];
    while (parent[i] !== root) {
      const next = parent[i];
      parent[i] = root;
      i = next;
    }
    return root;
  };
  for (let y = 1; y < height; y++) {
    let a = rowStart[y - 1];
    const aEnd = rowStart[y];
    let b = rowStart[y];
    const bEnd = rowStart[y + 1];
    while (a < aEnd && b < bEnd) {
      if (starts[a] < ends[b] && starts[b] < ends[a]) {
        const ra = find(a);
        const rb = find(b);
        if (ra < rb) parent[rb] = ra;
        else if (rb < ra) parent[ra] = rb;
      }
      if (ends[a] <= ends[b]) a++;
      else b++;
    }
  }
  const ofRun = new Int32Array(count);
  const idOfRoot = new Int32Array(count).fill(-1);
  let components = 0;
  for (let i = 0; i < count; i++) {
    const root = find(i);
    if (idOfRoot[root] < 0) {
      if (components === MAX_COMPONENTS) return null;
      idOfRoot[root] = components++;
    }
    ofRun[i] = idOfRoot[root];
  }
  const x1 = new Int32Array(components).fill(0x7fffffff);
  const y1 = new Int32Array(components).fill(0x7fffffff);
  const x2 = new Int32Array(components);
  const y2 = new Int32Array(components);
  const area = new Int32Array(components);
  const multiRunRows = new Int32Array(components);
  const lastRow = new Int32Array(components).fill(-1);
  const runsInRow = new Int32Array(components);
  for (let i = 0; i < count; i++) {
    const c = ofRun[i];
    const y = rows[i];
    if (starts[i] < x1[c]) x1[c] = starts[i];
    if (ends[i] > x2[c]) x2[c] = ends[i];
    if (y < y1[c]) y1[c] = y;
    if (y + 1 > y2[c]) y2[c] = y + 1;
    area[c] += ends[i] - starts[i];
    if (lastRow[c] === y) {
      if (++runsInRow[c] === 2) multiRunRows[c]++;
    } else {
      lastRow[c] = y;
      runsInRow[c] = 1;
    }
  }
  return { count: components, ofRun, x1, y1, x2, y2, area, multiRunRows };
}
