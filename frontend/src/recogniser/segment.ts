// Finding the glyph groups of a drawing that look like reference numerals ("12", "14a", "3'", "2.1"), with the
// surroundings that tell a labelled numeral from the drawing's own lines.
import type { BilevelImage } from "./bilevel";
import { median } from "./orientation";
import { bitsIn, componentBox, crop, eachRunIn, inkBounds, readingSheet, toImage, unionBox, type Box, type Rotation, type Sheet } from "./sheet";

export const MAX_CANDIDATES = 6_000;

export type Mark = "'" | "-" | ".";

export interface LabelGlyph {
  /** In image pixels. */
  box: Box;
  width: number;
  height: number;
  /** The glyph's pixels in reading orientation, width × height, 1 = ink. */
  bits: Uint8Array;
  mark?: Mark;
}

export interface Side {
  /** Foreign ink per pixel of the strip. */
  density: number;
  /** The share of the strip's rows that hold foreign ink. */
  coverage: number;
}

export interface Beside {
  left: Side;
  right: Side;
}

export interface Label {
  /** In image pixels. */
  box: Box;
  glyphs: LabelGlyph[];
  beside: Beside;
  /** As `beside`, with leader lines and frame lines left out. */
  beside2: Beside;
  /** Exactly one outside stroke touches the ring around the label and leads away from it. */
  leader: boolean;
  /** -1 or 1 when this variant takes in the stroke on the left or right, else 0. */
  merged: number;
}

interface Part {
  box: Box;
  /** The component, or -1 for a piece of one (a split glyph, a merged stroke). */
  component: number;
  bits?: Uint8Array;
  mark?: Mark;
}

interface Shape {
  c: number;
  box: Box;
  w: number;
  h: number;
  fill: number;
}

const overlap = (a1: number, a2: number, b1: number, b2: number) => Math.min(a2, b2) - Math.max(a1, b1);

function shapes(sheet: Sheet): Shape[] {
  const comps = sheet.components;
  const out: Shape[] = [];
  for (let c = 0; c < comps.count; c++) {
    const box = componentBox(comps, c);
    const w = box.x2 - box.x1;
    const h = box.y2 - box.y1;
    out.push({ c, box, w, h, fill: comps.area[c] / (w * h) });
  }
  return out;
}

/** Drops shapes that hold another candidate inside their box: a ring or box drawn round a numeral is no glyph. */
function withoutEnclosures(sorted: Shape[]): Shape[] {
  return sorted.filter((a, i) => {
    for (let j = i + 1; j < sorted.length && sorted[j].box.x1 < a.box.x2; j++) {
      const b = sorted[j].box;
      if (b.x2 <= a.box.x2 && b.y1 >= a.box.y1 && b.y2 <= a.box.y2 && b.x1 > a.box.x1) return false;
    }
    return true;
  });
}

/** Heights of neighbours that follow each other like glyphs of one label; all heights when there are few. */
function typicalHeight(chars: Shape[]): number {
  const paired = new Set<Shape>();
  for (let i = 0; i < chars.length; i++) {
    const a = chars[i];
    for (let j = i + 1; j < chars.length && chars[j].box.x1 <= a.box.x2 + a.h; j++) {
      const b = chars[j];
      const gap = b.box.x1 - a.box.x2;
      const ratio = b.h / a.h;
      if (gap < -0.4 * Math.min(a.w, b.w) || ratio < 0.7 || ratio > 1.43) continue;
      if (overlap(a.box.y1, a.box.y2, b.box.y1, b.box.y2) < 0.7 * Math.min(a.h, b.h)) continue;
      paired.add(a).add(b);
    }
  }
  const heights = (paired.size >= 6 ? [...paired] : chars).map((s) => s.h);
  return median(heights);
}

class MarkIndex {
  constructor(readonly marks: Shape[]) {
    marks.sort((a, b) => a.box.x1 - b.box.x1);
  }
  /** Marks whose left edge lies in [from, to]. */
  *between(from: number, to: number): Generator<Shape> {
    let lo = 0;
    let hi = this.marks.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.marks[mid].box.x1 < from) lo = mid + 1;
      else hi = mid;
    }
    for (let i = lo; i < this.marks.length && this.marks[i].box.x1 <= to; i++) yield this.marks[i];
  }
}

/** A small dot on the baseline between two glyphs. */
function isDecimalPoint(m: Shape, a: Box, b: Box, labelH: number): boolean {
  const cx = (m.box.x1 + m.box.x2) / 2;
  if (cx < a.x2 - 1 || cx > b.x1 + 1) return false;
  if (Math.max(m.w, m.h) > 0.3 * labelH || m.w > 2.5 * m.h || m.h > 2.5 * m.w) return false;
  const bottom = Math.max(a.y2, b.y2);
  const top = Math.min(a.y1, b.y1);
  return Math.abs(m.box.y2 - bottom) <= 0.2 * labelH && (m.box.y1 + m.box.y2) / 2 > top + 0.6 * labelH;
}

function decimalBetween(marks: MarkIndex, a: Shape, b: Shape): Shape | null {
  const h = Math.max(a.h, b.h);
  for (const m of marks.between(a.box.x2 - Math.ceil(0.3 * h), b.box.x1)) if (isDecimalPoint(m, a.box, b.box, h)) return m;
  return null;
}

function subscript(a: Shape, b: Shape): boolean {
  return b.h <= 0.8 * a.h && b.box.y1 >= a.box.y1 + 0.3 * a.h && b.box.y2 <= a.box.y2 + 0.5 * b.h && b.box.y2 > a.box.y2 - 0.1 * a.h;
}

/** Links each glyph to its nearest follower on the right; a glyph is reached from the left at most once. */
function chains(chars: Shape[], marks: MarkIndex, typical: number): Shape[][] {
  const proposals: { a: number; b: number; gap: number }[] = [];
  const reach = 0.9 * 2.2 * typical;
  for (let i = 0; i < chars.length; i++) {
    const a = chars[i];
    let best = -1;
    let bestGap = Infinity;
    for (let j = i + 1; j < chars.length && chars[j].box.x1 <= a.box.x2 + reach; j++) {
      const b = chars[j];
      if (b.box.x1 + b.box.x2 <= a.box.x1 + a.box.x2) continue;
      const gap = b.box.x1 - a.box.x2;
      const maxH = Math.max(a.h, b.h);
      const minH = Math.min(a.h, b.h);
      const ratio = b.h / a.h;
      if (gap > 0.9 * maxH || -gap > 0.4 * Math.min(a.w, b.w) || ratio < 0.5 || ratio > 2) continue;
      const aligned = overlap(a.box.y1, a.box.y2, b.box.y1, b.box.y2) >= 0.6 * minH || Math.abs(a.box.y2 - b.box.y2) <= 0.22 * maxH || subscript(a, b);
      if (!aligned || gap >= bestGap) continue;
      if (gap > 0.6 * maxH && !decimalBetween(marks, a, b)) continue;
      best = j;
      bestGap = gap;
    }
    if (best >= 0) proposals.push({ a: i, b: best, gap: bestGap });
  }
  proposals.sort((p, q) => p.gap - q.gap);
  const next = new Int32Array(chars.length).fill(-1);
  const linkedFromLeft = new Uint8Array(chars.length);
  for (const p of proposals) {
    if (linkedFromLeft[p.b] || next[p.a] >= 0) continue;
    next[p.a] = p.b;
    linkedFromLeft[p.b] = 1;
  }
  const out: Shape[][] = [];
  for (let i = 0; i < chars.length; i++) {
    if (linkedFromLeft[i]) continue;
    const chain = [chars[i]];
    for (let at = next[i]; at >= 0; at = next[at]) chain.push(chars[at]);
    out.push(chain);
  }
  return out;
}

/** Cuts a chain where a gap is wide for its glyphs, or wide beside the chain's other gaps. */
function splitChain(chain: Shape[], marks: MarkIndex): Shape[][] {
  const gaps = chain.slice(1).map((b, i) => b.box.x1 - chain[i].box.x2);
  const pieces: Shape[][] = [[chain[0]]];
  for (let i = 0; i < gaps.length; i++) {
    const a = chain[i];
    const b = chain[i + 1];
    const h = Math.max(a.h, b.h);
    const gap = gaps[i];
    const others = gaps.filter((_, k) => k !== i);
    const narrowEnd = a.w < 0.5 * a.h || b.w < 0.5 * b.h;
    const wide = gap > 0.45 * h || (gap > 0.3 * h && others.length > 0 && gap > 2.2 * median(others) && !narrowEnd);
    if (wide && !decimalBetween(marks, a, b)) pieces.push([b]);
    else pieces[pieces.length - 1].push(b);
  }
  return pieces;
}

/** Primes, hyphens and decimal points that belong to a label, in reading order among its glyphs. */
function joinMarks(glyphs: Shape[], marks: MarkIndex, used: Set<Shape>): Part[] {
  const parts: Part[] = glyphs.map((g) => ({ box: g.box, component: g.c }));
  let box = glyphs.map((g) => g.box).reduce(unionBox);
  const h = box.y2 - box.y1;
  for (const m of marks.between(box.x1 - h, box.x2 + h)) {
    if (used.has(m) || m.box.y2 < box.y1 - 0.5 * h || m.box.y1 > box.y2 + 0.5 * h) continue;
    const cy = (m.box.y1 + m.box.y2) / 2;
    let mark: Mark | null = null;
    const inside = glyphs.some((g, i) => i + 1 < glyphs.length && (m.box.x1 + m.box.x2) / 2 >= g.box.x2 - 1 && (m.box.x1 + m.box.x2) / 2 <= glyphs[i + 1].box.x1 + 1);
    if (inside && glyphs.some((g, i) => i + 1 < glyphs.length && isDecimalPoint(m, g.box, glyphs[i + 1].box, h))) mark = ".";
    else if (m.w >= 1.5 * m.h && m.h <= 0.3 * h && m.w <= h && cy >= box.y1 + 0.25 * h && cy <= box.y1 + 0.75 * h) {
      const left = box.x1 - m.box.x2;
      const right = m.box.x1 - box.x2;
      if (inside || (left >= -1 && left <= 0.4 * h) || (right >= -1 && right <= 0.4 * h)) mark = "-";
    } else if (m.h >= 0.2 * h && m.h <= 0.6 * h && m.h > 1.3 * m.w && m.box.x1 >= box.x2 - 0.2 * h && m.box.x1 - box.x2 <= 0.35 * h) {
      if (m.box.y1 <= box.y1 + 0.25 * h && cy < box.y1 + 0.5 * h) mark = "'";
    }
    if (!mark) continue;
    used.add(m);
    parts.push({ box: m.box, component: m.c, mark });
    // A prime widens the label, so that a second prime still counts as just right of it.
    if (mark === "'") box = unionBox(box, m.box);
  }
  return parts.sort((p, q) => p.box.x1 + p.box.x2 - (q.box.x1 + q.box.x2));
}

interface Measured {
  box: Box;
  parts: Part[];
  own: Set<number>;
}

/** The foreign ink in a strip: density, coverage, and the components seen. */
function strip(sheet: Sheet, box: Box, own: Set<number>, skip: Set<number> = new Set()): Side & { components: Set<number> } {
  const rows = new Uint8Array(Math.max(0, box.y2 - box.y1));
  const components = new Set<number>();
  let ink = 0;
  eachRunIn(sheet, box, (y, start, end, c) => {
    if (own.has(c) || skip.has(c)) return;
    ink += end - start;
    rows[y - box.y1] = 1;
    components.add(c);
  });
  const area = (box.x2 - box.x1) * (box.y2 - box.y1);
  const covered = rows.reduce((n, r) => n + r, 0);
  return { density: area > 0 ? ink / area : 0, coverage: rows.length ? covered / rows.length : 0, components };
}

const sideStrip = (box: Box, side: -1 | 1, width: number): Box =>
  side < 0 ? { x1: box.x1 - width, y1: box.y1, x2: box.x1, y2: box.y2 } : { x1: box.x2, y1: box.y1, x2: box.x2 + width, y2: box.y2 };

/** Thin and long: a leader line or a frame line rather than a glyph. */
function isStroke(sheet: Sheet, c: number, h: number): boolean {
  const comps = sheet.components;
  const long = Math.max(comps.x2[c] - comps.x1[c], comps.y2[c] - comps.y1[c]);
  return long >= 1.5 * h && comps.area[c] / long <= 0.2 * h;
}

function measureBeside(sheet: Sheet, label: Measured): { beside: Beside; beside2: Beside } {
  const h = label.box.y2 - label.box.y1;
  const width = Math.max(1, Math.round(h / 2));
  const sides = ([-1, 1] as const).map((side) => {
    const area = sideStrip(label.box, side, width);
    const raw = strip(sheet, area, label.own);
    const strokes = new Set([...raw.components].filter((c) => isStroke(sheet, c, h)));
    const clean = strip(sheet, area, label.own, strokes);
    return { raw: { density: raw.density, coverage: raw.coverage }, clean: { density: clean.density, coverage: clean.coverage } };
  });
  return { beside: { left: sides[0].raw, right: sides[1].raw }, beside2: { left: sides[0].clean, right: sides[1].clean } };
}

/** Walks the ring half a label height around the label; true when one short foreign crossing leads far away. */
function hasLeader(sheet: Sheet, label: Measured, glyphs: Set<number>): boolean {
  const h = label.box.y2 - label.box.y1;
  const d = Math.max(1, Math.round(h / 2));
  const ring = { x1: label.box.x1 - d, y1: label.box.y1 - d, x2: label.box.x2 + d, y2: label.box.y2 + d };
  const w = ring.x2 - ring.x1;
  const rh = ring.y2 - ring.y1;
  // Positions along the ring, clockwise from the top left corner.
  const length = 2 * (w + rh) - 4;
  const seen = new Int32Array(length).fill(-1);
  const mark = (x: number, y: number, c: number) => {
    if (label.own.has(c)) return;
    let at: number;
    if (y === ring.y1) at = x - ring.x1;
    else if (x === ring.x2 - 1) at = w - 1 + (y - ring.y1);
    else if (y === ring.y2 - 1) at = w - 1 + rh - 1 + (ring.x2 - 1 - x);
    else at = 2 * (w - 1) + rh - 1 + (ring.y2 - 1 - y);
    seen[at % length] = c;
  };
  eachRunIn(sheet, { ...ring, y2: ring.y1 + 1 }, (y, s, e, c) => {
    for (let x = s; x < e; x++) mark(x, y, c);
  });
  eachRunIn(sheet, { ...ring, y1: ring.y2 - 1 }, (y, s, e, c) => {
    for (let x = s; x < e; x++) mark(x, y, c);
  });
  eachRunIn(sheet, { x1: ring.x1, x2: ring.x1 + 1, y1: ring.y1 + 1, y2: ring.y2 - 1 }, (y, s, _e, c) => mark(s, y, c));
  eachRunIn(sheet, { x1: ring.x2 - 1, x2: ring.x2, y1: ring.y1 + 1, y2: ring.y2 - 1 }, (y, s, _e, c) => mark(s, y, c));
  const firstGap = seen.indexOf(-1);
  if (firstGap < 0) return false;
  const crossings: { length: number; component: number }[] = [];
  for (let k = 1; k <= length; k++) {
    const at = (firstGap + k) % length;
    if (seen[at] < 0) continue;
    const previous = seen[(at + length - 1) % length];
    if (previous < 0) crossings.push({ length: 1, component: seen[at] });
    else crossings[crossings.length - 1].length++;
  }
  if (crossings.length !== 1 || crossings[0].length > 0.4 * h) return false;
  const c = crossings[0].component;
  // A neighbouring numeral is no leader, however far it reaches.
  if (glyphs.has(c)) return false;
  const comps = sheet.components;
  const b = label.box;
  return comps.x1[c] <= b.x1 - h || comps.x2[c] >= b.x2 + h || comps.y1[c] <= b.y1 - h || comps.y2[c] >= b.y2 + h;
}

/** A foreign vertical bar crossing the label's rows and running on past them: a frame line. */
function frameBar(sheet: Sheet, area: Box, own: Set<number>, h: number): boolean {
  const seen = strip(sheet, area, own);
  const comps = sheet.components;
  for (const c of seen.components) {
    if (comps.y1[c] > area.y1 - 0.5 * h || comps.y2[c] < area.y2 + 0.5 * h) continue;
    if (strip(sheet, area, own, new Set([...seen.components].filter((o) => o !== c))).coverage >= 0.9) return true;
  }
  return false;
}

/** One outside line closing round the label within half its height on all four sides: a box, not a numeral. */
function framed(sheet: Sheet, label: Measured): boolean {
  const b = label.box;
  const d = Math.max(1, Math.round((b.y2 - b.y1) / 2));
  const sides = [
    { x1: b.x1 - d, y1: b.y1, x2: b.x1, y2: b.y2 },
    { x1: b.x2, y1: b.y1, x2: b.x2 + d, y2: b.y2 },
    { x1: b.x1, y1: b.y1 - d, x2: b.x2, y2: b.y1 },
    { x1: b.x1, y1: b.y2, x2: b.x2, y2: b.y2 + d },
  ].map((area) => strip(sheet, area, label.own).components);
  const c = sheet.components;
  return [...sides[0]].some((f) => sides.every((seen) => seen.has(f)) && c.x1[f] <= b.x1 && c.y1[f] <= b.y1 && c.x2[f] >= b.x2 && c.y2[f] >= b.y2);
}

/**
 * Cuts a label where a frame line runs between its glyphs: what lies on the far side of the bar is drawn in
 * another box, not the same numeral.
 */
function cutAtFrames(sheet: Sheet, glyphs: Shape[]): Shape[][] {
  const out: Shape[][] = [[glyphs[0]]];
  const own = new Set(glyphs.map((g) => g.c));
  for (let i = 1; i < glyphs.length; i++) {
    const a = glyphs[i - 1].box;
    const b = glyphs[i].box;
    const h = Math.max(a.y2 - a.y1, b.y2 - b.y1);
    const gap = { x1: a.x2, x2: Math.max(a.x2 + 1, b.x1), y1: Math.min(a.y1, b.y1), y2: Math.max(a.y2, b.y2) };
    if (frameBar(sheet, gap, own, h)) out.push([glyphs[i]]);
    else out[out.length - 1].push(glyphs[i]);
  }
  return out;
}

function partBits(sheet: Sheet, part: Part): Uint8Array {
  return part.bits ?? bitsIn(sheet, part.box, (c) => c === part.component);
}

/** A wide glyph cut into 2 or 3 at the low points of its column profile; null when there is no clear valley. */
function splitWide(sheet: Sheet, part: Part, labelH: number): Part[] | null {
  const { box } = part;
  const w = box.x2 - box.x1;
  const h = box.y2 - box.y1;
  const bits = partBits(sheet, part);
  const profile = new Int32Array(w);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) profile[x] += bits[y * w + x];
  const peak = Math.max(...profile);
  const pieces = w >= 1.5 * labelH ? 3 : 2;
  const window = Math.max(1, Math.round((0.25 * w) / pieces));
  const cuts: number[] = [];
  for (let k = 1; k < pieces; k++) {
    const expected = Math.round((k * w) / pieces);
    let best = -1;
    for (let x = Math.max(1, expected - window); x <= Math.min(w - 2, expected + window); x++) if (best < 0 || profile[x] < profile[best]) best = x;
    if (best < 0 || profile[best] > 0.35 * peak) return null;
    cuts.push(best);
  }
  const edges = [0, ...cuts, w];
  const out: Part[] = [];
  for (let k = 0; k < pieces; k++) {
    const slice = { x1: edges[k], y1: 0, x2: edges[k + 1], y2: h };
    const sliceBits = crop(bits, w, slice);
    const inner = inkBounds(sliceBits, slice.x2 - slice.x1, h);
    if (!inner) return null;
    out.push({
      box: { x1: box.x1 + slice.x1 + inner.x1, y1: box.y1 + inner.y1, x2: box.x1 + slice.x1 + inner.x2, y2: box.y1 + inner.y2 },
      component: -1,
      bits: crop(sliceBits, slice.x2 - slice.x1, inner),
    });
  }
  return out;
}

/** The stroke in the strip beside a label, as a glyph of its own; null when the stroke runs on as a vertical line. */
function adjacentStroke(sheet: Sheet, label: Measured, side: -1 | 1): Part | null {
  const h = label.box.y2 - label.box.y1;
  const width = Math.max(1, Math.round(h / 2));
  const area = sideStrip(label.box, side, width);
  const reach = Math.max(1, Math.round(h / 2));
  const above = strip(sheet, { ...area, y1: area.y1 - reach, y2: area.y1 }, label.own);
  const below = strip(sheet, { ...area, y1: area.y2, y2: area.y2 + reach }, label.own);
  if (above.coverage >= 0.75 && below.coverage >= 0.75) return null;
  const bits = bitsIn(sheet, area, (c) => !label.own.has(c));
  const inner = inkBounds(bits, width, h);
  if (!inner) return null;
  return {
    box: { x1: area.x1 + inner.x1, y1: area.y1 + inner.y1, x2: area.x1 + inner.x2, y2: area.y1 + inner.y2 },
    component: -1,
    bits: crop(bits, width, inner),
  };
}

const NEARLY_EMPTY = 0.05;

function variants(sheet: Sheet, label: Measured, beside: Beside): { parts: Part[]; merged: number }[] {
  const h = label.box.y2 - label.box.y1;
  const out: { parts: Part[]; merged: number }[] = [{ parts: label.parts, merged: 0 }];
  let anySplit = false;
  const split = label.parts.flatMap((p) => {
    if (p.mark || p.box.x2 - p.box.x1 < 0.7 * h) return [p];
    const pieces = splitWide(sheet, p, h);
    if (pieces) anySplit = true;
    return pieces ?? [p];
  });
  if (anySplit) out.push({ parts: split, merged: 0 });
  if (label.parts.length >= 2) {
    for (const side of [-1, 1] as const) {
      const here = side < 0 ? beside.left : beside.right;
      const there = side < 0 ? beside.right : beside.left;
      if (here.density < 0.15 || here.density > 0.65 || here.coverage < 0.75 || there.density > NEARLY_EMPTY) continue;
      const stroke = adjacentStroke(sheet, label, side);
      if (stroke) out.push({ parts: side < 0 ? [stroke, ...label.parts] : [...label.parts, stroke], merged: side });
    }
  }
  return out;
}

/** The labels of a drawing seen in the orientation `rotation` turns it to; boxes in image pixels. */
export function segmentLabels(image: BilevelImage, rotation: Rotation): Label[] {
  const sheet = readingSheet(image, rotation);
  if (!sheet) return [];
  const perMm = image.dpi / 25.4;
  const all = shapes(sheet);
  let chars = all.filter((s) => s.h <= 8 * perMm && s.w <= 12 * perMm && s.h >= 1.2 * perMm && s.w >= 2 && s.w <= 3 * s.h && s.fill >= 0.06 && s.fill <= 0.9);
  if (chars.length === 0 || chars.length > MAX_CANDIDATES) return [];
  const isChar = new Set(chars);
  const marks = all.filter((s) => !isChar.has(s) && s.w <= 2 * perMm && s.h <= 2 * perMm && s.fill >= 0.2);
  chars.sort((a, b) => a.box.x1 - b.box.x1);
  chars = withoutEnclosures(chars);
  const typical = typicalHeight(chars);
  marks.push(...chars.filter((s) => s.h < 0.5 * typical));
  chars = chars.filter((s) => s.h >= 0.5 * typical && s.h <= 2.2 * typical && !(s.fill < 0.16 && Math.max(s.w, s.h) > 1.3 * typical));
  const glyphComponents = new Set(chars.map((s) => s.c));
  const markIndex = new MarkIndex(marks);
  const used = new Set<Shape>();
  const labels: Label[] = [];
  for (const chain of chains(chars, markIndex, typical)) {
    for (const piece of splitChain(chain, markIndex)) {
      for (const glyphs of cutAtFrames(sheet, piece)) {
        const parts = joinMarks(glyphs, markIndex, used);
        const measured: Measured = { box: parts.map((p) => p.box).reduce(unionBox), parts, own: new Set(parts.map((p) => p.component)) };
        if (framed(sheet, measured)) continue;
        const { beside, beside2 } = measureBeside(sheet, measured);
        const leader = hasLeader(sheet, measured, glyphComponents);
        for (const variant of variants(sheet, measured, beside)) {
          const box = variant.parts.map((p) => p.box).reduce(unionBox);
          labels.push({
            box: toImage(box, rotation, image.width, image.height),
            glyphs: variant.parts.map((p) => glyph(sheet, p, rotation, image)),
            beside,
            beside2,
            leader,
            merged: variant.merged,
          });
        }
      }
    }
  }
  return labels;
}

function glyph(sheet: Sheet, part: Part, rotation: Rotation, image: BilevelImage): LabelGlyph {
  const width = part.box.x2 - part.box.x1;
  const height = part.box.y2 - part.box.y1;
  const out: LabelGlyph = { box: toImage(part.box, rotation, image.width, image.height), width, height, bits: partBits(sheet, part) };
  if (part.mark) out.mark = part.mark;
  return out;
}
