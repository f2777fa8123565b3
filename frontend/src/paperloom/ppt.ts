// Binary presentations: the text atoms of each slide, read from the record tree of the "PowerPoint Document"
// stream. Placeholder text lives in the document's slide list, text boxes in each slide's drawing.

import type * as CFB from "cfb";
import { oleStream } from "./ole";
import { slideBlocks, type SlideItem, type SlideParagraph } from "./slides";
import { Refusal, type Block } from "./types";

const DOCUMENT = 0x03e8;
const SLIDE = 0x03ee;
const SLIDE_LIST = 0x0ff0;
const SLIDE_PERSIST = 0x03f3;
const TEXT_HEADER = 0x0f9f;
const TEXT_CHARS = 0x0fa0;
const TEXT_BYTES = 0x0fa8;
const STYLE_TEXT_PROP = 0x0fa1;
// Masters, notes and handouts hold template text ("Click to edit…"), not the document's.
const SKIPPED = new Set([0x03f8, 0x03f0, 0x0fc9]);
const MAX_DEPTH = 32;

interface Atom {
  type: number;
  text: string;
  /** Per paragraph: bullet and indent level, when a style atom followed. */
  styles?: { bullet: boolean; depth: number }[];
}

const latin1 = new TextDecoder("latin1");
const utf16 = new TextDecoder("utf-16le");

// The optional two-byte fields of a paragraph run, by their mask bit, after the bullet flags.
const SHORT_FIELDS = [0x80, 0x10, 0x40, 0x800, 0x1000, 0x2000, 0x4000, 0x100, 0x400, 0x200, 0x10000, 0x200000];

/** The byte size of a paragraph run's optional fields; null when the run runs past the atom. */
function fieldsSize(data: DataView, at: number, masks: number): number | null {
  let size = (masks & 0x0f ? 2 : 0) + (masks & 0x20 ? 4 : 0) + (masks & 0xe0000 ? 2 : 0);
  for (const bit of SHORT_FIELDS) if (masks & bit) size += 2;
  if (masks & 0x100000) {
    // Tab stops sit between the fixed fields; their count is read where they start.
    const before = size - (masks & 0x10000 ? 2 : 0) - (masks & 0xe0000 ? 2 : 0) - (masks & 0x200000 ? 2 : 0);
    if (at + before + 2 > data.byteLength) return null;
    size += 2 + 4 * data.getUint16(at + before, true);
  }
  return at + size <= data.byteLength ? size : null;
}

/** The paragraph runs of a style atom: per paragraph of the text, its bullet flag and indent level. */
function paragraphStyles(data: DataView, text: string): { bullet: boolean; depth: number }[] {
  const out: { bullet: boolean; depth: number }[] = [];
  let at = 0;
  let covered = 0;
  while (at + 10 <= data.byteLength && covered < text.length + 1) {
    const count = data.getUint32(at, true);
    const depth = data.getUint16(at + 4, true);
    const masks = data.getUint32(at + 6, true);
    const size = fieldsSize(data, at + 10, masks);
    if (size === null || count === 0) break;
    const bullet = (masks & 0x0f) !== 0 && (data.getUint16(at + 10, true) & 1) === 1;
    const run = text.slice(covered, covered + count);
    const paragraphs = Math.max(1, run.split("\r").length - (run.endsWith("\r") ? 1 : 0));
    for (let k = 0; k < paragraphs; k++) out.push({ bullet, depth: Math.min(depth, 8) });
    covered += count;
    at += 10 + size;
  }
  return out;
}

function walk(bytes: Uint8Array, start: number, end: number, depth: number, visit: (type: number, instance: number, body: Uint8Array, container: boolean) => boolean | void) {
  let at = start;
  while (at + 8 <= end) {
    const dv = new DataView(bytes.buffer, bytes.byteOffset + at, 8);
    const verInstance = dv.getUint16(0, true);
    const type = dv.getUint16(2, true);
    const length = Math.min(dv.getUint32(4, true), end - at - 8);
    const container = (verInstance & 0x0f) === 0x0f;
    const body = bytes.subarray(at + 8, at + 8 + length);
    const descend = visit(type, verInstance >> 4, body, container);
    if (container && descend !== false && depth < MAX_DEPTH) walk(bytes, at + 8, at + 8 + length, depth + 1, visit);
    at += 8 + length;
  }
}

/** Text atoms in order, each with the number of slide boundaries seen before it (slide lists mark slides so). */
function atomsOf(bytes: Uint8Array): (Atom & { slide: number })[] {
  const atoms: (Atom & { slide: number })[] = [];
  let type = 4;
  let slide = -1;
  walk(bytes, 0, bytes.length, 0, (recType, _instance, body, container) => {
    if (container) return !SKIPPED.has(recType);
    if (recType === SLIDE_PERSIST) slide++;
    else if (recType === TEXT_HEADER && body.length >= 4) type = new DataView(body.buffer, body.byteOffset, 4).getUint32(0, true);
    else if (recType === TEXT_CHARS) atoms.push({ type, text: utf16.decode(body), slide });
    else if (recType === TEXT_BYTES) atoms.push({ type, text: latin1.decode(body), slide });
    else if (recType === STYLE_TEXT_PROP && atoms.length) {
      const last = atoms[atoms.length - 1];
      if (!last.styles) last.styles = paragraphStyles(new DataView(body.buffer, body.byteOffset, body.byteLength), last.text);
    }
  });
  return atoms;
}

function items(atoms: Atom[]): SlideItem[] {
  return atoms.map((atom) => {
    const title = atom.type === 0 || atom.type === 6;
    const body = atom.type === 1 || atom.type === 5;
    const paragraphs: SlideParagraph[] = atom.text.split("\r").map((text, k) => ({
      text: text.replace(/\v/g, " "),
      bullet: atom.styles?.[k]?.bullet ?? (body && !title),
      depth: atom.styles?.[k]?.depth ?? 0,
    }));
    return { kind: "text", title, paragraphs };
  });
}

export function readPpt(ole: CFB.CFB$Container): Block[] {
  const stream = oleStream(ole, "PowerPoint Document");
  if (!stream) throw new Refusal("unreadable");
  const listed: Atom[][] = [];
  const drawn: Atom[][] = [];
  walk(stream, 0, stream.length, 0, (type, instance, body, container) => {
    if (!container) return;
    if (type === DOCUMENT) return true;
    if (type === SLIDE_LIST && instance === 0) {
      for (const atom of atomsOf(body)) if (atom.slide >= 0) (listed[atom.slide] ??= []).push(atom);
      return false;
    }
    if (type === SLIDE) {
      drawn.push(atomsOf(body));
      return false;
    }
    return !SKIPPED.has(type);
  });
  const count = Math.max(listed.length, drawn.length);
  const blocks: Block[] = [];
  for (let k = 0; k < count; k++) blocks.push(...slideBlocks(items([...(listed[k] ?? []), ...(drawn[k] ?? [])])));
  return blocks;
}
