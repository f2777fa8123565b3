// Binary Word documents: the main text from the piece table (the Clx in the table stream), cut into paragraphs,
// with headings from the paragraph styles, list paragraphs and table rows from the paragraph properties.

import type * as CFB from "cfb";
import { oleStream } from "./ole";
import { tidy } from "./markdown";
import { Refusal, type Block, type ListItem } from "./types";

const cp1252 = new TextDecoder("windows-1252").decode(Uint8Array.from({ length: 256 }, (_, k) => k));

interface Piece {
  cpStart: number;
  cpEnd: number;
  fc: number;
  compressed: boolean;
}

interface ParagraphProps {
  istd: number;
  list: boolean;
  depth: number;
  inTable: boolean;
  rowEnd: boolean;
}

const u16 = (b: Uint8Array, at: number) => (at + 2 <= b.length ? b[at] | (b[at + 1] << 8) : 0);
const u32 = (b: Uint8Array, at: number) => (at + 4 <= b.length ? (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0 : 0);

function fib(word: Uint8Array) {
  if (word.length < 68 || u16(word, 0) !== 0xa5ec) throw new Refusal("unreadable");
  const flags = u16(word, 10);
  if (flags & 0x0100) throw new Refusal("encrypted");
  const csw = u16(word, 32);
  const lw = 34 + csw * 2;
  const cslw = u16(word, lw);
  const rgLw = lw + 2;
  const fcLcb = rgLw + cslw * 4 + 2;
  const pair = (k: number) => ({ fc: u32(word, fcLcb + k * 8), lcb: u32(word, fcLcb + k * 8 + 4) });
  return { table: flags & 0x0200 ? "1Table" : "0Table", ccpText: u32(word, rgLw + 12), stsh: pair(1), papx: pair(13), clx: pair(33) };
}

function pieces(table: Uint8Array, clx: { fc: number; lcb: number }): Piece[] {
  let at = clx.fc;
  const end = Math.min(table.length, clx.fc + clx.lcb);
  // Formatting entries (Prc) come first; the piece table follows.
  while (at < end && table[at] === 0x01) at += 3 + u16(table, at + 1);
  if (table[at] !== 0x02) throw new Refusal("unreadable");
  const lcb = u32(table, at + 1);
  const plc = at + 5;
  if (plc + lcb > table.length) throw new Refusal("unreadable");
  const n = Math.floor((lcb - 4) / 12);
  const out: Piece[] = [];
  for (let k = 0; k < n; k++) {
    const pcd = plc + (n + 1) * 4 + k * 8;
    const raw = u32(table, pcd + 2);
    const compressed = (raw & 0x40000000) !== 0;
    out.push({ cpStart: u32(table, plc + k * 4), cpEnd: u32(table, plc + (k + 1) * 4), fc: compressed ? (raw & 0x3fffffff) / 2 : raw, compressed });
  }
  return out;
}

/** The style index of each style: sti 1..9 are the built-in headings. */
function headingLevels(table: Uint8Array, stsh: { fc: number; lcb: number }): Map<number, number> {
  const levels = new Map<number, number>();
  if (!stsh.lcb || stsh.fc + stsh.lcb > table.length) return levels;
  const cbStshi = u16(table, stsh.fc);
  const cstd = u16(table, stsh.fc + 2);
  let at = stsh.fc + 2 + cbStshi;
  const end = Math.min(table.length, stsh.fc + stsh.lcb);
  for (let istd = 0; istd < cstd && at + 2 <= end; istd++) {
    const cbStd = u16(table, at);
    if (cbStd >= 2) {
      const sti = u16(table, at + 2) & 0x0fff;
      if (sti >= 1 && sti <= 9) levels.set(istd, sti);
    }
    at += 2 + cbStd;
  }
  return levels;
}

/** Size of a property's operand, from the sprm's own size code. */
function operandSize(grpprl: Uint8Array, at: number, sprm: number): number {
  switch (sprm >> 13) {
    case 0:
    case 1:
      return 1;
    case 2:
    case 4:
    case 5:
      return 2;
    case 3:
      return 4;
    case 7:
      return 3;
    default:
      // Variable: a length byte (two for the table definition).
      return sprm === 0xd608 ? 2 + u16(grpprl, at) : 1 + grpprl[at];
  }
}

/** Paragraph properties by the file position range of the paragraphs they apply to. */
function paragraphRuns(word: Uint8Array, table: Uint8Array, papx: { fc: number; lcb: number }) {
  const runs: { start: number; end: number; props: ParagraphProps }[] = [];
  if (papx.lcb < 8 || papx.fc + papx.lcb > table.length) return runs;
  const n = Math.floor((papx.lcb - 4) / 8);
  for (let k = 0; k < n; k++) {
    const pn = u32(table, papx.fc + (n + 1) * 4 + k * 4) & 0x3fffff;
    const page = pn * 512;
    if (page + 512 > word.length) continue;
    const crun = word[page + 511];
    for (let r = 0; r < crun; r++) {
      const start = u32(word, page + r * 4);
      const end = u32(word, page + (r + 1) * 4);
      const offset = word[page + (crun + 1) * 4 + r * 13] * 2;
      const props: ParagraphProps = { istd: 0, list: false, depth: 0, inTable: false, rowEnd: false };
      if (offset) {
        let cb = word[page + offset];
        let at = page + offset + 1;
        if (cb === 0) {
          cb = word[at] * 2;
          at++;
        } else cb = cb * 2 - 1;
        const stop = Math.min(at + cb, page + 511);
        props.istd = u16(word, at);
        for (let p = at + 2; p + 2 <= stop; ) {
          const sprm = u16(word, p);
          const size = operandSize(word, p + 2, sprm);
          if (sprm === 0x460b) props.list = u16(word, p + 2) > 0;
          else if (sprm === 0x260a) props.depth = Math.min(word[p + 2], 8);
          else if (sprm === 0x2416) props.inTable = word[p + 2] !== 0;
          else if (sprm === 0x2417) props.rowEnd = word[p + 2] !== 0;
          p += 2 + size;
        }
      }
      runs.push({ start, end, props });
    }
  }
  return runs;
}

export function readDoc(ole: CFB.CFB$Container): Block[] {
  const word = oleStream(ole, "WordDocument");
  if (!word) throw new Refusal("unreadable");
  const info = fib(word);
  const table = oleStream(ole, info.table);
  if (!table) throw new Refusal("unreadable");
  const levels = headingLevels(table, info.stsh);
  const runs = paragraphRuns(word, table, info.papx);
  runs.sort((a, b) => a.start - b.start);
  const propsAt = (fc: number) => {
    let lo = 0;
    let hi = runs.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (runs[mid].end <= fc) lo = mid + 1;
      else if (runs[mid].start > fc) hi = mid - 1;
      else return runs[mid].props;
    }
    return undefined;
  };

  const blocks: Block[] = [];
  let text = "";
  let field = 0; // nesting of field codes whose instructions are being skipped
  let list: ListItem[] | null = null;
  let rows: string[][] = [];
  let cells: string[] = [];
  const flushRows = () => {
    if (rows.length) blocks.push({ kind: "table", rows });
    rows = [];
  };
  const paragraph = (fc: number, mark: number) => {
    const props = propsAt(fc);
    const t = text;
    text = "";
    if (mark === 0x07 || props?.inTable) {
      if (props?.rowEnd) {
        rows.push(cells);
        cells = [];
      } else if (mark === 0x07) cells.push(t);
      else text = t + " "; // a paragraph inside a cell: the cell goes on
      list = null;
      return;
    }
    flushRows();
    if (!tidy(t)) return;
    const level = props ? levels.get(props.istd) : undefined;
    if (level) blocks.push({ kind: "heading", level, text: t });
    else if (props?.list) {
      if (!list) blocks.push({ kind: "list", ordered: false, items: (list = []) });
      list.push({ text: t, depth: props.depth });
      return;
    } else blocks.push({ kind: "paragraph", text: t });
    list = null;
  };

  for (const piece of pieces(table, info.clx)) {
    const end = Math.min(piece.cpEnd, info.ccpText);
    for (let cp = piece.cpStart; cp < end; cp++) {
      const fc = piece.fc + (cp - piece.cpStart) * (piece.compressed ? 1 : 2);
      if (fc + (piece.compressed ? 1 : 2) > word.length) throw new Refusal("unreadable");
      const code = piece.compressed ? word[fc] : u16(word, fc);
      if (code === 0x13) field++;
      else if (code === 0x14) field = Math.max(0, field - 1);
      else if (code === 0x15) continue;
      else if (field > 0) continue;
      else if (code === 0x0d || code === 0x07) paragraph(fc, code);
      else if (code === 0x0b || code === 0x09 || code === 0x0c) text += " ";
      else if (code === 0x1e) text += "-";
      else if (code >= 0x20 && code !== 0x1f) text += piece.compressed ? cp1252[code] : String.fromCharCode(code);
    }
  }
  if (tidy(text)) paragraph(-1, 0x0d);
  flushRows();
  return blocks;
}
