// Writing rows of one claim's chart as agents give them: the claim element's
// pieces, a status and the cell's tagged text. Existing rows keep their words
// (the pieces must spell them); a new row's words must be the claim's own.
import { fromTaggedText } from "./readTaggedText";
import { elementFromPieces, writePieces, type PieceContext } from "./writePieces";
import { childrenOf, isRow, ROW_STATUSES, type PmNode } from "./types";

export interface ChartRowInput {
  row?: string;
  claim?: unknown;
  status?: unknown;
  text?: unknown;
  cells?: unknown;
}

const fail = (message: string): never => {
  throw new Error(message);
};
const collapse = (s: string) => s.replace(/\s+/g, " ").trim();

function cellOf(i: number, status: unknown, text: unknown): { status?: string; content?: PmNode[] } {
  const out: { status?: string; content?: PmNode[] } = {};
  if (status !== undefined && status !== null) {
    if (!(ROW_STATUSES as readonly unknown[]).includes(status)) fail(`rows[${i}].status must be one of ${ROW_STATUSES.join(", ")}.`);
    out.status = status as string;
  }
  if (text !== undefined && text !== null) {
    if (typeof text !== "string") fail(`rows[${i}].text must be the cell's tagged text.`);
    out.content = fromTaggedText(text as string);
  }
  return out;
}

/**
 * The chart after writing `rows` into it: `claimText` is the claim's text (a new row's words come from it).
 * Throws the checks' texts, naming the row; nothing is written then.
 */
export function writeChartRows(doc: PmNode | null, rows: unknown, ctx: PieceContext & { claimText: string; newRowId: () => string }): PmNode {
  if (!Array.isArray(rows) || rows.length === 0) fail("rows must be a non-empty array of { row, claim, status, text } objects.");
  const top = childrenOf(doc);
  let claimColumn = top.find((n) => n.type === "claimColumn") ?? { type: "claimColumn", content: [] };
  const columns = top.filter((n) => n.type === "mappingColumn");
  const mappingColumns = columns.length > 0 ? columns : [{ type: "mappingColumn", content: [] } as PmNode];
  const elements = childrenOf(claimColumn).map((n) => ({ ...n }));
  const cells = mappingColumns.map((c) => childrenOf(c).map((n) => ({ ...n })));
  const claimWords = collapse(ctx.claimText);

  (rows as unknown[]).forEach((input, i) => {
    if (!isRow(input)) fail(`rows[${i}] must be an object { row, claim, status, text }.`);
    const r = input as ChartRowInput;
    const at = typeof r.row === "string" ? elements.findIndex((e) => e.attrs?.rowId === r.row) : -1;
    if (typeof r.row === "string" && at < 0) fail(`rows[${i}].row ${r.row} is not a row of this chart. getMapping lists its rows; leave row out to add one.`);
    let rowId: string;
    const prefixed = (error: unknown) => fail(`rows[${i}]: ${error instanceof Error ? error.message : String(error)}`);
    if (at >= 0) {
      rowId = r.row as string;
      if (r.claim !== undefined) {
        try {
          elements[at] = writePieces(elements[at]!, r.claim, ctx);
        } catch (error) {
          prefixed(error);
        }
      }
    } else {
      if (r.claim === undefined) fail(`rows[${i}] needs claim: the pieces of the claim's words this row charts.`);
      rowId = ctx.newRowId();
      let element: PmNode;
      try {
        element = elementFromPieces(rowId, r.claim, ctx);
      } catch (error) {
        return prefixed(error);
      }
      const words = collapse(childrenOf(element).map((n) => n.text ?? "").join(""));
      if (words === "" || !claimWords.includes(words))
        fail(`rows[${i}].claim reads ${JSON.stringify(words)}, which claim ${ctx.claim} does not contain. Split the claim's own words into elements and keep them as they read.`);
      elements.push(element);
    }
    const given = Array.isArray(r.cells) ? (r.cells as unknown[]) : [{ status: r.status, text: r.text }];
    given.forEach((cell, c) => {
      if (c >= cells.length) fail(`rows[${i}].cells has ${given.length} cells, and this chart has ${cells.length} mapping columns.`);
      const change = isRow(cell) ? cellOf(i, cell.status, cell.text) : fail(`rows[${i}].cells[${c}] must be an object { status, text }.`);
      const list = cells[c]!;
      const index = list.findIndex((n) => n.type === "mappingElement" && n.attrs?.rowId === rowId);
      const old = index >= 0 ? list[index]! : { type: "mappingElement", attrs: { rowId, status: null }, content: [{ type: "paragraph" }] };
      const next: PmNode = {
        ...old,
        attrs: { ...(old.attrs ?? {}), rowId, ...(change.status !== undefined ? { status: change.status } : {}) },
        content: change.content ? (change.content.length > 0 ? change.content : [{ type: "paragraph" }]) : old.content,
      };
      if (index >= 0) list[index] = next;
      else list.push(next);
    });
  });

  claimColumn = { ...claimColumn, content: elements };
  const written = mappingColumns.map((column, c): PmNode => ({ ...column, content: cells[c] }));
  const rest = top.filter((n) => n.type !== "claimColumn" && n.type !== "mappingColumn");
  return { ...(doc ?? { type: "doc" }), type: "doc", content: [claimColumn, ...written, ...rest] } as PmNode;
}

