// Rich Text Format: a single pass over the control words, keeping paragraphs, outline levels (headings), list
// paragraphs, table cells and rows, and PNG or JPEG pictures.

import type { AssetSink } from "./assets";
import { tidy } from "./markdown";
import { Refusal, type Block, type ListItem } from "./types";

// Destinations whose text is not part of the document body.
const SKIP = new Set([
  "fonttbl", "colortbl", "stylesheet", "info", "listtable", "listoverridetable", "rsidtbl", "generator", "header", "headerl",
  "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "object", "fldinst", "themedata", "colorschememapping",
  "latentstyles", "datastore", "xmlnstbl", "mmathPr", "pgdsctbl", "footnote", "listtext", "pntext", "pntxta", "pntxtb",
  "revtbl", "filetbl", "fchars", "lchars", "template", "atnid", "atnauthor", "annotation", "bkmkstart", "bkmkend",
]);
const SYMBOLS = new Map([
  ["emdash", "—"], ["endash", "–"], ["bullet", "•"], ["lquote", "‘"], ["rquote", "’"], ["ldblquote", "“"], ["rdblquote", "”"],
  ["tab", " "], ["line", " "], ["emspace", " "], ["enspace", " "], ["qmspace", " "],
]);
const MAX_DEPTH = 1_024;

interface Group {
  skip: boolean;
  uc: number;
  picture: boolean;
}

interface Paragraph {
  level: number | null;
  list: boolean;
  depth: number;
  table: boolean;
}

const freshParagraph = (): Paragraph => ({ level: null, list: false, depth: 0, table: false });

function codePageDecoder(cp: number): TextDecoder {
  try {
    return new TextDecoder(cp === 65001 ? "utf-8" : `windows-${cp}`);
  } catch {
    return new TextDecoder("windows-1252");
  }
}

const isLetter = (c: number) => (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a);
const isDigit = (c: number) => c >= 0x30 && c <= 0x39;
const hexValue = (c: number) => (isDigit(c) ? c - 0x30 : c >= 0x61 && c <= 0x66 ? c - 0x57 : c >= 0x41 && c <= 0x46 ? c - 0x37 : -1);

export function readRtf(bytes: Uint8Array, sink: AssetSink): Block[] {
  let decoder = codePageDecoder(1252);
  const blocks: Block[] = [];
  const stack: Group[] = [];
  let group: Group = { skip: false, uc: 1, picture: false };
  let para = freshParagraph();
  let text = "";
  let pending: number[] = []; // \'hh bytes waiting to be decoded together (multi-byte code pages)
  let skipChars = 0; // fallback characters after \u
  let list: ListItem[] | null = null;
  let rows: string[][] = [];
  let cells: string[] = [];
  let cellText = "";
  let pict: { kind: "png" | "jpeg" | null; hex: number[]; high: number } | null = null;

  const flushBytes = () => {
    if (pending.length) text += decoder.decode(new Uint8Array(pending));
    pending = [];
  };
  const emit = (block: Block) => {
    if (block.kind !== "list") list = null;
    if (rows.length && block.kind !== "table") flushTable();
    blocks.push(block);
  };
  const flushTable = () => {
    if (cells.length || tidy(cellText)) rows.push([...cells, cellText]);
    cells = [];
    cellText = "";
    const table = rows;
    rows = [];
    if (table.length) blocks.push({ kind: "table", rows: table });
  };
  const endParagraph = () => {
    flushBytes();
    const t = text;
    text = "";
    if (para.table) {
      cellText += (cellText ? " " : "") + t;
      return;
    }
    if (!tidy(t)) return;
    if (rows.length) flushTable();
    if (para.level !== null) emit({ kind: "heading", level: Math.min(6, para.level + 1), text: t });
    else if (para.list) {
      if (!list) {
        list = [];
        blocks.push({ kind: "list", ordered: false, items: list });
      }
      list.push({ text: t, depth: para.depth });
    } else emit({ kind: "paragraph", text: t });
  };
  const append = (s: string) => {
    if (group.skip) return;
    if (skipChars > 0) {
      skipChars--;
      return;
    }
    flushBytes();
    text += s;
  };

  const n = bytes.length;
  let i = 0;
  while (i < n) {
    const c = bytes[i];
    if (c === 0x7b) {
      // {
      if (stack.length >= MAX_DEPTH) throw new Refusal("unreadable");
      stack.push(group);
      group = { ...group };
      i++;
    } else if (c === 0x7d) {
      // }
      if (group.picture && pict?.kind && !stack[stack.length - 1]?.picture) {
        sink.add(new Uint8Array(pict.hex));
        pict = null;
      }
      group = stack.pop() ?? group;
      i++;
    } else if (c === 0x5c) {
      // backslash
      const next = bytes[i + 1];
      if (next === undefined) break;
      if (isLetter(next)) {
        let j = i + 1;
        while (j < n && isLetter(bytes[j]) && j - i < 40) j++;
        const word = String.fromCharCode(...bytes.subarray(i + 1, j));
        let k = j;
        if (bytes[k] === 0x2d) k++;
        while (k < n && isDigit(bytes[k]) && k - j < 11) k++;
        const hasParam = k > j && !(k === j + 1 && bytes[j] === 0x2d);
        const param = hasParam ? Number(String.fromCharCode(...bytes.subarray(j, k))) : null;
        if (bytes[k] === 0x20) k++;
        i = k;
        if (word === "bin") {
          i += Math.max(0, param ?? 0);
          continue;
        }
        if (group.skip && word !== "pict" && word !== "pngblip" && word !== "jpegblip") continue;
        if (SKIP.has(word)) {
          if (word === "listtext" || word === "pntext") para.list = true;
          group.skip = true;
          group.picture = false;
          continue;
        }
        switch (word) {
          case "ansicpg":
            if (param !== null) decoder = codePageDecoder(param);
            break;
          case "u":
            if (param !== null) append(String.fromCharCode(param < 0 ? param + 65536 : param));
            if (!group.skip) skipChars = group.uc;
            break;
          case "uc":
            group.uc = Math.max(0, Math.min(param ?? 1, 8));
            break;
          case "par":
          case "sect":
          case "page":
            skipChars = 0;
            endParagraph();
            break;
          case "pard":
            para = freshParagraph();
            break;
          case "outlinelevel":
            para.level = param !== null && param >= 0 && param < 9 ? param : null;
            break;
          case "ls":
            if ((param ?? 0) > 0) para.list = true;
            break;
          case "ilvl":
            para.depth = Math.max(0, Math.min(param ?? 0, 8));
            break;
          case "intbl":
            para.table = true;
            break;
          case "cell":
          case "nestcell":
            endParagraph();
            cells.push(cellText);
            cellText = "";
            break;
          case "row":
            endParagraph();
            if (cells.length) rows.push(cells);
            cells = [];
            cellText = "";
            list = null;
            break;
          case "pict":
            group.picture = true;
            group.skip = true;
            pict = { kind: null, hex: [], high: -1 };
            break;
          case "pngblip":
          case "jpegblip":
            if (group.picture && pict) pict.kind = word === "pngblip" ? "png" : "jpeg";
            break;
          default: {
            const symbol = SYMBOLS.get(word);
            if (symbol !== undefined) append(symbol);
          }
        }
      } else if (next === 0x27) {
        // \'hh
        const value = hexValue(bytes[i + 2] ?? 0) * 16 + hexValue(bytes[i + 3] ?? 0);
        i += 4;
        if (group.skip || value < 0) continue;
        if (skipChars > 0) {
          skipChars--;
          continue;
        }
        pending.push(value);
      } else {
        i += 2;
        if (next === 0x2a) {
          // \* an optional destination we do not know
          group.skip = true;
          group.picture = false;
        }
        else if (next === 0x7e) append("\u00a0");
        else if (next === 0x5f) append("-");
        else if (next === 0x7b || next === 0x7d || next === 0x5c) append(String.fromCharCode(next));
        else if (next === 0x0a || next === 0x0d) {
          skipChars = 0;
          endParagraph();
        }
      }
    } else {
      i++;
      if (c === 0x0a || c === 0x0d) continue;
      if (group.picture && pict) {
        const v = hexValue(c);
        if (v >= 0) {
          if (pict.high < 0) pict.high = v;
          else {
            if (pict.hex.length < 52_428_800) pict.hex.push(pict.high * 16 + v);
            pict.high = -1;
          }
        }
        continue;
      }
      if (group.skip) continue;
      if (skipChars > 0) {
        skipChars--;
        continue;
      }
      if (pending.length) flushBytes();
      text += String.fromCharCode(c);
    }
  }
  endParagraph();
  if (rows.length || cells.length) flushTable();
  return blocks;
}
