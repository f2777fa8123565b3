// Paragraphs of one page from its measured text spans, with the boxes of their lines.
//
// Text of each orientation is handled apart: spans are turned so that their text runs left to right, lines,
// bands and columns are found in that upright space, and the line boxes are turned back onto the page at the
// end. Distances are measured in median line heights of that orientation's text, so the rules hold for any
// type size.

import { round2, type LayoutPage, type LayoutParagraph, type PageRect, type TextSpan } from "./types";

/** Baseline tolerance, in the smaller font height. */
const BASELINE_TOLERANCE = 0.4;
/** A gap wider than this share of the larger font height is a word space. */
const SPACE_GAP = 0.2;
/** A gap wider than this many font heights starts a new fragment of the line. */
const FRAGMENT_GAP = 2;
/** Vertical gap, in line heights, that separates bands. */
const BAND_GAP = 1.8;
/** Horizontal gap, in line heights, within which line extents belong to one column. */
const COLUMN_GUTTER = 1;
/** Lines at least this share of the band width span its columns (titles, footers). */
const SPANNING_WIDTH = 0.75;
const MAX_PEELED = 6;
/** New paragraph: vertical gap in line heights, relative font change, indent in line heights. */
const PARAGRAPH_GAP = 0.85;
const FONT_CHANGE = 0.25;
const INDENT = 1;
/** Column nesting deeper than this keeps the band whole (guards pathological input). */
const MAX_DEPTH = 32;

const LIST_START = /^(?:[•▪◦⁃∙-]|\d{1,3}[.)]|\p{Ll}[.)])\s/u;
const LOWER = /^\p{Ll}$/u;

type Rotation = 0 | 90 | 180 | 270;

interface Box {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

interface Piece extends Box {
  text: string;
  key: number;
  font: number;
  kind: TextSpan["kind"];
  eol: boolean;
  index: number;
}

interface Line extends Box {
  text: string;
  font: number;
}

/** The quarter turn nearest to an angle in degrees. */
function rotationOf(angle: number): Rotation {
  if (!Number.isFinite(angle)) return 0;
  return ((((Math.round(angle / 90) % 4) + 4) % 4) * 90) as Rotation;
}

/**
 * Turns page points so that text at `rotation` runs left to right. Angles count clockwise as seen on the page
 * (y grows downwards), so text at 90 degrees reads down the page and text at 270 up it.
 */
function toUpright(rotation: Rotation, page: LayoutPage, x: number, y: number): [number, number] {
  switch (rotation) {
    case 0:
      return [x, y];
    case 90:
      return [y, page.width - x];
    case 180:
      return [page.width - x, page.height - y];
    case 270:
      return [page.height - y, x];
  }
}

function fromUpright(rotation: Rotation, page: LayoutPage, u: number, v: number): [number, number] {
  switch (rotation) {
    case 0:
      return [u, v];
    case 90:
      return [page.width - v, u];
    case 180:
      return [page.width - u, page.height - v];
    case 270:
      return [v, page.height - u];
  }
}

function mapBox(map: (x: number, y: number) => [number, number], box: Box): Box {
  const [ax, ay] = map(box.x1, box.y1);
  const [bx, by] = map(box.x2, box.y2);
  return { x1: Math.min(ax, bx), y1: Math.min(ay, by), x2: Math.max(ax, bx), y2: Math.max(ay, by) };
}

function pieceOf(span: TextSpan, index: number, rotation: Rotation, page: LayoutPage): Piece | null {
  const { x, y, width, height, text } = span;
  if (typeof text !== "string" || text === "") return null;
  if (!Number.isFinite(x) || !Number.isFinite(y) || !Number.isFinite(width) || !Number.isFinite(height)) return null;
  const [ax, ay] = toUpright(rotation, page, x, y);
  const [bx, by] = toUpright(rotation, page, x + width, y + height);
  const x1 = Math.min(ax, bx);
  const y1 = Math.min(ay, by);
  const x2 = Math.max(ax, bx);
  const y2 = Math.max(ay, by);
  const font = Number.isFinite(span.fontHeight) && span.fontHeight > 0 ? span.fontHeight : y2 - y1;
  // A baseline is a y of the page, so it stays meaningful only when up is still up (or down).
  let key = y2;
  if (typeof span.baseline === "number" && Number.isFinite(span.baseline)) {
    if (rotation === 0) key = span.baseline;
    else if (rotation === 180) key = page.height - span.baseline;
  }
  return { x1, y1, x2, y2, text, key, font, kind: span.kind, eol: span.eol === true, index };
}

const byNumber = (a: number, b: number) => a - b;

function median(values: number[]): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort(byNumber);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function unionOf<T extends Box>(boxes: T[]): Box {
  const box = { x1: Infinity, y1: Infinity, x2: -Infinity, y2: -Infinity };
  for (const b of boxes) {
    box.x1 = Math.min(box.x1, b.x1);
    box.y1 = Math.min(box.y1, b.y1);
    box.x2 = Math.max(box.x2, b.x2);
    box.y2 = Math.max(box.y2, b.y2);
  }
  return box;
}

function lineOf(pieces: Piece[]): Line | null {
  let text = "";
  let right = -Infinity;
  let font = 0;
  pieces.forEach((piece, i) => {
    if (i > 0) {
      const prev = pieces[i - 1];
      const gap = piece.x1 - right;
      const spaced = gap > SPACE_GAP * Math.max(prev.font, piece.font) || (prev.kind === "word" && piece.kind === "word");
      if (spaced && !/\s$/u.test(text) && !/^\s/u.test(piece.text)) text += " ";
    }
    text += piece.text;
    right = Math.max(right, piece.x2);
    font = Math.max(font, piece.font);
  });
  text = text.trim();
  if (text === "") return null;
  return { text, ...unionOf(pieces), font };
}

/** Cuts one baseline group, in reading order, into lines at wide gaps and end-of-line marks. */
function splitGroup(group: Piece[], lines: Line[]) {
  const sorted = [...group].sort((a, b) => a.x1 - b.x1 || a.index - b.index);
  let current: Piece[] = [];
  let right = -Infinity;
  const close = () => {
    const line = current.length > 0 ? lineOf(current) : null;
    if (line) lines.push(line);
    current = [];
    right = -Infinity;
  };
  for (const piece of sorted) {
    if (current.length > 0) {
      const prev = current[current.length - 1];
      if (piece.x1 - right > FRAGMENT_GAP * Math.max(prev.font, piece.font)) close();
    }
    current.push(piece);
    right = Math.max(right, piece.x2);
    if (piece.eol) close();
  }
  close();
}

function buildLines(pieces: Piece[]): Line[] {
  const lines: Line[] = [];
  const loose: Piece[] = [];
  for (const piece of pieces) {
    if (piece.kind === "line") {
      const line = lineOf([piece]);
      if (line) lines.push(line);
    } else loose.push(piece);
  }
  loose.sort((a, b) => a.key - b.key || a.x1 - b.x1 || a.index - b.index);
  let group: Piece[] = [];
  let keySum = 0;
  let fontSum = 0;
  for (const piece of loose) {
    if (group.length > 0) {
      const mean = keySum / group.length;
      const tolerance = BASELINE_TOLERANCE * Math.min(piece.font, fontSum / group.length);
      if (Math.abs(piece.key - mean) > tolerance) {
        splitGroup(group, lines);
        group = [];
        keySum = 0;
        fontSum = 0;
      }
    }
    group.push(piece);
    keySum += piece.key;
    fontSum += piece.font;
  }
  if (group.length > 0) splitGroup(group, lines);
  return lines;
}

const byTop = (a: Line, b: Line) => a.y1 - b.y1 || a.x1 - b.x1;

function splitBands(lines: Line[], unit: number): Line[][] {
  const sorted = [...lines].sort(byTop);
  const bands: Line[][] = [];
  let lowest = -Infinity;
  for (const line of sorted) {
    if (bands.length === 0 || line.y1 - lowest > BAND_GAP * unit) bands.push([]);
    bands[bands.length - 1].push(line);
    lowest = Math.max(lowest, line.y2);
  }
  return bands;
}

/** Blocks of lines in reading order: bands top to bottom, columns left to right inside a band. */
function blocksOf(lines: Line[], unit: number, depth: number, out: Line[][]) {
  for (const band of splitBands(lines, unit)) splitColumns(band, unit, depth, out);
}

function splitColumns(band: Line[], unit: number, depth: number, out: Line[][]) {
  const extent = unionOf(band);
  const width = extent.x2 - extent.x1;
  const spans = (line: Line) => line.x2 - line.x1 >= SPANNING_WIDTH * width;
  let head = 0;
  while (head < band.length && head < MAX_PEELED && spans(band[head])) head++;
  let tail = band.length;
  while (tail > head && band.length - tail < MAX_PEELED && spans(band[tail - 1])) tail--;
  const rest = band.slice(head, tail);

  const ranges: [number, number][] = [];
  for (const line of [...rest].sort((a, b) => a.x1 - b.x1)) {
    const last = ranges[ranges.length - 1];
    if (last && line.x1 <= last[1] + COLUMN_GUTTER * unit) last[1] = Math.max(last[1], line.x2);
    else ranges.push([line.x1, line.x2]);
  }
  if (ranges.length < 2 || depth >= MAX_DEPTH) {
    out.push(band);
    return;
  }
  const columns: Line[][] = ranges.map(() => []);
  for (const line of rest) {
    const at = ranges.findIndex((range) => line.x2 <= range[1]);
    columns[at < 0 ? ranges.length - 1 : at].push(line);
  }
  if (head > 0) out.push(band.slice(0, head));
  for (const column of columns) blocksOf(column, unit, depth + 1, out);
  if (tail < band.length) out.push(band.slice(tail));
}

function startsParagraph(prev: Line, line: Line, unit: number): boolean {
  return (
    line.y1 - prev.y2 > PARAGRAPH_GAP * unit ||
    Math.abs(line.font - prev.font) > FONT_CHANGE * prev.font ||
    line.x1 - prev.x1 > INDENT * unit ||
    LIST_START.test(line.text)
  );
}

/** Lines joined with blanks; a hyphen between two lower-case letters is a word broken at the line end. */
function joinLines(lines: Line[]): string {
  const parts = [lines[0].text];
  for (let i = 1; i < lines.length; i++) {
    const prev = lines[i - 1].text;
    const next = lines[i].text;
    // The last two characters of the line before, as whole code points.
    const end = Array.from(prev.slice(-4)).slice(-2);
    if (end.length === 2 && end[1] === "-" && LOWER.test(end[0]) && LOWER.test(String.fromCodePoint(next.codePointAt(0)!))) {
      parts[parts.length - 1] = parts[parts.length - 1].slice(0, -1);
      parts.push(next);
    } else parts.push(" ", next);
  }
  return parts.join("");
}

const clamp = (v: number, max: number) => Math.min(Math.max(v, 0), Math.max(max, 0));

function pageRect(page: LayoutPage, box: Box): PageRect {
  return {
    pageNumber: page.pageNumber,
    width: page.width,
    height: page.height,
    x1: round2(clamp(box.x1, page.width)),
    y1: round2(clamp(box.y1, page.height)),
    x2: round2(clamp(box.x2, page.width)),
    y2: round2(clamp(box.y2, page.height)),
  };
}

function paragraphOf(lines: Line[], rotation: Rotation, page: LayoutPage): LayoutParagraph {
  const rects = lines.map((line) => pageRect(page, mapBox((u, v) => fromUpright(rotation, page, u, v), line)));
  const boundingRect: PageRect = { ...rects[0], ...unionOf(rects) };
  return { text: joinLines(lines), position: { pageNumber: page.pageNumber, boundingRect, rects } };
}

/** The paragraphs of a page in reading order: upright text first, then text turned by 90, 180 and 270 degrees. */
export function buildParagraphs(spans: TextSpan[], page: LayoutPage): LayoutParagraph[] {
  const byRotation = new Map<Rotation, Piece[]>();
  if (!Array.isArray(spans)) return [];
  spans.forEach((span, index) => {
    if (!span || typeof span !== "object") return;
    const rotation = rotationOf(span.angle);
    const piece = pieceOf(span, index, rotation, page);
    if (!piece) return;
    const list = byRotation.get(rotation) ?? [];
    list.push(piece);
    byRotation.set(rotation, list);
  });

  const paragraphs: LayoutParagraph[] = [];
  for (const rotation of [0, 90, 180, 270] as const) {
    const pieces = byRotation.get(rotation);
    if (!pieces) continue;
    const lines = buildLines(pieces);
    if (lines.length === 0) continue;
    const middle = median(lines.map((l) => l.y2 - l.y1));
    const unit = middle > 0 ? middle : 1;
    const blocks: Line[][] = [];
    blocksOf(lines, unit, 0, blocks);
    for (const block of blocks) {
      const ordered = [...block].sort(byTop);
      let current: Line[] = [ordered[0]];
      for (const line of ordered.slice(1)) {
        if (startsParagraph(current[current.length - 1], line, unit)) {
          paragraphs.push(paragraphOf(current, rotation, page));
          current = [];
        }
        current.push(line);
      }
      paragraphs.push(paragraphOf(current, rotation, page));
    }
  }
  return paragraphs;
}
