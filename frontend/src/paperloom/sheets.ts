// Workbooks and delimited text through the xlsx library. It has known faults with crafted files, which is why the
// converter runs in a worker of its own that ends after one file.

import * as XLSX from "xlsx";
import type { InflateBudget } from "./budget";
import { Refusal, type Block } from "./types";
import { isZip, measureZip } from "./zip";

// A sheet may declare any range; only the cells it holds are read, and a sheet's table is bounded.
const MAX_ROWS = 10_000;
const MAX_COLUMNS = 256;

export function readSheets(bytes: Uint8Array, budget: InflateBudget, delimited: boolean): Block[] {
  if (isZip(bytes)) measureZip(bytes, budget);
  let book: XLSX.WorkBook;
  try {
    book = delimited
      ? XLSX.read(new TextDecoder("utf-8").decode(bytes), { type: "string", raw: true, cellFormula: false, cellHTML: false, dense: false })
      : XLSX.read(bytes, { type: "array", cellFormula: false, cellHTML: false, cellStyles: false, bookVBA: false, dense: false });
  } catch {
    throw new Refusal("unreadable");
  }
  const names = Array.isArray(book?.SheetNames) ? book.SheetNames : [];
  const blocks: Block[] = [];
  for (const name of names) {
    const sheet = book.Sheets?.[name];
    if (!sheet || typeof sheet !== "object") continue;
    const rows = new Map<number, Map<number, string>>();
    let width = 0;
    for (const address of Object.keys(sheet)) {
      if (address.startsWith("!")) continue;
      const at = XLSX.utils.decode_cell(address);
      if (!(at.r >= 0 && at.r < MAX_ROWS && at.c >= 0 && at.c < MAX_COLUMNS)) continue;
      const cell = (sheet as Record<string, XLSX.CellObject>)[address];
      const text = cell && typeof cell === "object" ? (typeof cell.w === "string" ? cell.w : cell.v == null ? "" : String(cell.v)) : "";
      if (!text.trim()) continue;
      if (!rows.has(at.r)) rows.set(at.r, new Map());
      rows.get(at.r)!.set(at.c, text);
      width = Math.max(width, at.c + 1);
    }
    if (!rows.size) continue;
    const table = [...rows.keys()].sort((a, b) => a - b).map((r) => Array.from({ length: width }, (_, c) => rows.get(r)!.get(c) ?? ""));
    if (!delimited) blocks.push({ kind: "heading", level: 2, text: String(name) });
    blocks.push({ kind: "table", rows: table });
  }
  return blocks;
}
