// Whether a drawing sheet is turned: its numerals read across the page or up it. Digits are taller than wide and
// sit side by side in labels, so a sheet of wide glyphs standing in vertical pairs has been turned a quarter.
import { buildComponents, buildRuns, type BilevelImage, type Components } from "./bilevel";

export type Orientation = "upright" | "sideways" | "unsure";

export interface OrientationResult {
  version: 1;
  width: number;
  height: number;
  dpi: number;
  /** The median long side of the glyph candidates in pixels, or null when there are too few. */
  glyph: number | null;
  orientation: Orientation;
  votes: { h: number; v: number; tall: number; wide: number };
  /** Degrees clockwise that turn the sheet upright. */
  rotation: number;
}

interface Box {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  long: number;
}

export function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function glyphCandidates(components: Components, dpi: number): Box[] {
  const perMm = dpi / 25.4;
  const out: Box[] = [];
  for (let c = 0; c < components.count; c++) {
    const w = components.x2[c] - components.x1[c];
    const h = components.y2[c] - components.y1[c];
    const long = Math.max(w, h);
    const short = Math.min(w, h);
    if (long < 1.5 * perMm || long > 6.5 * perMm || short < 2 || long > 8 * short) continue;
    const fill = components.area[c] / (w * h);
    if (fill < 0.08 || fill > 0.8 || components.multiRunRows[c] < 0.1 * h) continue;
    out.push({ x1: components.x1[c], y1: components.y1[c], x2: components.x2[c], y2: components.y2[c], long });
  }
  return out;
}

/** Groups of neighbouring glyphs that stand side by side (h) or one above the other (v). */
function pairVotes(glyphs: Box[], glyph: number): { h: number; v: number } {
  const cell = Math.max(16, Math.round(2 * glyph));
  const grid = new Map<number, number[]>();
  const cellKey = (cx: number, cy: number) => cx * 65536 + cy;
  const centre = (b: Box) => [(b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2];
  glyphs.forEach((b, i) => {
    const [x, y] = centre(b);
    const key = cellKey(Math.floor(x / cell), Math.floor(y / cell));
    const list = grid.get(key);
    if (list) list.push(i);
    else grid.set(key, [i]);
  });
  const horizontal = new UnionFind(glyphs.length);
  const vertical = new UnionFind(glyphs.length);
  glyphs.forEach((a, i) => {
    const [ax, ay] = centre(a);
    const cx = Math.floor(ax / cell);
    const cy = Math.floor(ay / cell);
    let best = -1;
    let bestDistance = Infinity;
    for (let dx = -3; dx <= 3; dx++) {
      for (let dy = -3; dy <= 3; dy++) {
        for (const j of grid.get(cellKey(cx + dx, cy + dy)) ?? []) {
          if (j === i) continue;
          const b = glyphs[j];
          const ratio = b.long / a.long;
          if (ratio < 0.6 || ratio > 1.67) continue;
          const [bx, by] = centre(b);
          const distance = Math.hypot(bx - ax, by - ay);
          if (distance < bestDistance) {
            bestDistance = distance;
            best = j;
          }
        }
      }
    }
    if (best < 0) return;
    const b = glyphs[best];
    const s = 0.8 * Math.max(a.long, b.long);
    const minW = Math.min(a.x2 - a.x1, b.x2 - b.x1);
    const minH = Math.min(a.y2 - a.y1, b.y2 - b.y1);
    const overlapY = Math.min(a.y2, b.y2) - Math.max(a.y1, b.y1);
    const overlapX = Math.min(a.x2, b.x2) - Math.max(a.x1, b.x1);
    const gapX = -overlapX;
    const gapY = -overlapY;
    if (overlapY >= 0.5 * minH && gapX <= s && gapX > -minW) horizontal.union(i, best);
    else if (overlapX >= 0.5 * minW && gapY <= s && gapY > -minH) vertical.union(i, best);
  });
  return { h: horizontal.groups(), v: vertical.groups() };
}

class UnionFind {
  parent: Int32Array;
  size: Int32Array;
  constructor(n: number) {
    this.parent = new Int32Array(n);
    this.size = new Int32Array(n).fill(1);
    for (let i = 0; i < n; i++) this.parent[i] = i;
  }
  find(i: number): number {
    while (this.parent[i] !== i) i = this.parent[i] = this.parent[this.parent[i]];
    return i;
  }
  union(a: number, b: number) {
    const ra = this.find(a);
    const rb = this.find(b);
    if (ra === rb) return;
    const [keep, join] = ra < rb ? [ra, rb] : [rb, ra];
    this.parent[join] = keep;
    this.size[keep] += this.size[join];
  }
  /** Sets of two or more members. */
  groups(): number {
    let n = 0;
    for (let i = 0; i < this.parent.length; i++) if (this.parent[i] === i && this.size[i] > 1) n++;
    return n;
  }
}

export function decideOrientation({ h, v, tall, wide }: OrientationResult["votes"]): Orientation {
  const sideways = (v >= 2 * h && v - h >= 2 && wide >= 0.75 * tall && (v + h >= 6 || wide >= tall)) || (h + v < 3 && wide >= 6 && wide >= 4 * tall);
  if (sideways) return "sideways";
  return h >= 2 * v && h - v >= 2 ? "upright" : "unsure";
}

/** The orientation of a sheet; every limit gives "unsure". */
export function analyzeOrientation(image: BilevelImage): OrientationResult {
  const { width, height, dpi } = image;
  const unsure: OrientationResult = { version: 1, width, height, dpi, glyph: null, orientation: "unsure", votes: { h: 0, v: 0, tall: 0, wide: 0 }, rotation: 0 };
  const runs = buildRuns(image.data, width, height, image.photometric);
  const components = runs && buildComponents(runs);
  if (!components) return unsure;
  const candidates = glyphCandidates(components, dpi);
  if (candidates.length < 5) return unsure;
  const glyph = median(candidates.map((b) => b.long));
  let tall = 0;
  let wide = 0;
  const shaped = candidates.filter((b) => {
    const w = b.x2 - b.x1;
    const h = b.y2 - b.y1;
    if (Math.min(w, h) < 0.35 * b.long) return false;
    if (h >= 1.2 * w) tall++;
    else if (w >= 1.2 * h) wide++;
    return true;
  });
  const votes = { ...pairVotes(shaped, glyph), tall, wide };
  const orientation = decideOrientation(votes);
  return { ...unsure, glyph, orientation, votes, rotation: orientation === "sideways" ? 90 : 0 };
}
