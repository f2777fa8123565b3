// A drawing turned into its reading orientation, with its runs and components, and the mapping of boxes
// between the image as stored and the page as read.
import { buildComponents, buildRuns, rowBytes, type BilevelImage, type Components, type Runs } from "./bilevel";

/** A box [x1, x2) × [y1, y2). */
export interface Box {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export type Rotation = 0 | 90 | 180 | 270;

export function quarterTurn(degrees: number): Rotation | null {
  if (!Number.isFinite(degrees) || degrees % 90 !== 0) return null;
  return (((degrees % 360) + 360) % 360) as Rotation;
}

/**
 * A box of the stored image (width × height) in the reading orientation, the image turned `rotation` degrees
 * clockwise.
 */
export function toReading(box: Box, rotation: Rotation, width: number, height: number): Box {
  switch (rotation) {
    case 90:
      return { x1: height - box.y2, y1: box.x1, x2: height - box.y1, y2: box.x2 };
    case 180:
      return { x1: width - box.x2, y1: height - box.y2, x2: width - box.x1, y2: height - box.y1 };
    case 270:
      return { x1: box.y1, y1: width - box.x2, x2: box.y2, y2: width - box.x1 };
    default:
      return { ...box };
  }
}

/** The inverse of `toReading`, for the same stored image size. */
export function toImage(box: Box, rotation: Rotation, width: number, height: number): Box {
  switch (rotation) {
    case 90:
      return { x1: box.y1, y1: height - box.x2, x2: box.y2, y2: height - box.x1 };
    case 180:
      return toReading(box, 180, width, height);
    case 270:
      return { x1: width - box.y2, y1: box.x1, x2: width - box.y1, y2: box.x2 };
    default:
      return { ...box };
  }
}

export interface Sheet {
  width: number;
  height: number;
  runs: Runs;
  components: Components;
}

/** Packs the ink of `runs` turned into reading orientation (ink = 1). Costs time per ink pixel, not per pixel. */
function turnRuns(runs: Runs, rotation: Rotation): { data: Uint8Array; width: number; height: number } {
  const { width: w, height: h } = runs;
  const quarter = rotation === 90 || rotation === 270;
  const width = quarter ? h : w;
  const height = quarter ? w : h;
  const stride = rowBytes(width);
  const data = new Uint8Array(stride * height);
  for (let i = 0; i < runs.count; i++) {
    const y = runs.rows[i];
    for (let x = runs.starts[i]; x < runs.ends[i]; x++) {
      let u: number;
      let v: number;
      if (rotation === 90) [u, v] = [h - 1 - y, x];
      else if (rotation === 180) [u, v] = [w - 1 - x, h - 1 - y];
      else [u, v] = [y, w - 1 - x];
      data[v * stride + (u >> 3)] |= 0x80 >> (u & 7);
    }
  }
  return { data, width, height };
}

/** The sheet in reading orientation, or null when a limit is passed. */
export function readingSheet(image: BilevelImage, rotation: Rotation): Sheet | null {
  const stored = buildRuns(image.data, image.width, image.height, image.photometric);
  if (!stored) return null;
  let runs: Runs | null = stored;
  if (rotation !== 0) {
    const turned = turnRuns(stored, rotation);
    runs = buildRuns(turned.data, turned.width, turned.height, 0);
  }
  const components = runs && buildComponents(runs);
  return runs && components ? { width: runs.width, height: runs.height, runs, components } : null;
}

export const componentBox = (c: Components, i: number): Box => ({ x1: c.x1[i], y1: c.y1[i], x2: c.x2[i], y2: c.y2[i] });

/**
 * Visits the parts of runs inside `box`: (row, start, end, component). Rows and runs are visited in order.
 */
export function eachRunIn(sheet: Sheet, box: Box, visit: (y: number, start: number, end: number, component: number) => void): void {
  const { runs, components } = sheet;
  const y1 = Math.max(0, box.y1);
  const y2 = Math.min(sheet.height, box.y2);
  for (let y = y1; y < y2; y++) {
    // Rows of hatching hold hundreds of runs; start at the first that ends inside the box.
    let lo = runs.rowStart[y];
    let hi = runs.rowStart[y + 1];
    const rowEnd = hi;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (runs.ends[mid] <= box.x1) lo = mid + 1;
      else hi = mid;
    }
    for (let r = lo; r < rowEnd && runs.starts[r] < box.x2; r++) {
      const start = Math.max(runs.starts[r], box.x1);
      const end = Math.min(runs.ends[r], box.x2);
      if (start < end) visit(y, start, end, components.ofRun[r]);
    }
  }
}

/** The pixels inside `box` whose component `keep` accepts, as a bitmap of the box's size. */
export function bitsIn(sheet: Sheet, box: Box, keep: (component: number) => boolean): Uint8Array {
  const w = box.x2 - box.x1;
  const bits = new Uint8Array(w * (box.y2 - box.y1));
  eachRunIn(sheet, box, (y, start, end, component) => {
    if (keep(component)) bits.fill(1, (y - box.y1) * w + start - box.x1, (y - box.y1) * w + end - box.x1);
  });
  return bits;
}

/** The bounding box of the ink in a bitmap, relative to it; null when it is blank. */
export function inkBounds(bits: Uint8Array, width: number, height: number): Box | null {
  let x1 = width;
  let y1 = height;
  let x2 = 0;
  let y2 = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (!bits[y * width + x]) continue;
      if (x < x1) x1 = x;
      if (x >= x2) x2 = x + 1;
      if (y < y1) y1 = y;
      if (y >= y2) y2 = y + 1;
    }
  }
  return x2 > x1 ? { x1, y1, x2, y2 } : null;
}

/** The part `inner` (relative to the bitmap) of a bitmap of width `width`. */
export function crop(bits: Uint8Array, width: number, inner: Box): Uint8Array {
  const w = inner.x2 - inner.x1;
  const out = new Uint8Array(w * (inner.y2 - inner.y1));
  for (let y = inner.y1; y < inner.y2; y++) out.set(bits.subarray(y * width + inner.x1, y * width + inner.x2), (y - inner.y1) * w);
  return out;
}

export const unionBox = (a: Box, b: Box): Box => ({ x1: Math.min(a.x1, b.x1), y1: Math.min(a.y1, b.y1), x2: Math.max(a.x2, b.x2), y2: Math.max(a.y2, b.y2) });
