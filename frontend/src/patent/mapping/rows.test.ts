// @vitest-environment node
import { describe, expect, it } from "vitest";
import { countChart } from "./counts";
import { chartRows, rowStatus } from "./rows";
import type { PmNode, RowStatus } from "./types";

const text = (t: string, marks?: PmNode["marks"]): PmNode => (marks ? { type: "text", text: t, marks } : { type: "text", text: t });
const para = (t?: string): PmNode => (t === undefined ? { type: "paragraph" } : { type: "paragraph", content: [text(t)] });
const element = (rowId: string, ...content: PmNode[]): PmNode => ({ type: "claimElement", attrs: { rowId }, content });
const cell = (rowId: string, status: RowStatus | null, ...content: PmNode[]): PmNode => ({ type: "mappingElement", attrs: { rowId, status }, content });
const chart = (elements: PmNode[], ...columns: PmNode[][]): PmNode => ({
  type: "doc",
  content: [{ type: "claimColumn", content: elements }, ...columns.map((c) => ({ type: "mappingColumn", content: c }))],
});

describe("row status", () => {
  it.each<[(RowStatus | null)[], RowStatus | null]>([
    [["no", "yes", "omit"], "yes"],
    [["no", "probably-yes", "omit"], "probably-yes"],
    [["no", "probably-no", "omit"], "omit"],
    [["no", "probably-no"], "probably-no"],
    [["no", null], "no"],
    [[null], null],
  ])("%j → %s", (statuses, status) => {
    expect(rowStatus(statuses)).toBe(status);
  });

  it("gives each row one cell per column and leaves out elements no column maps", () => {
    const doc = chart([element("r1", text("a")), element("r2", text("b")), element("r3", text("c"))], [cell("r1", "no"), cell("r3", "no")], [cell("r1", "yes", para("x"))]);
    const rows = chartRows(doc);
    expect(rows.map((r) => [r.rowId, r.status, r.cells.map((c) => c.status)])).toEqual([
      ["r1", "yes", ["no", "yes"]],
      ["r3", "no", ["no", null]],
    ]);
    expect(rows[0].cells[1].content).toEqual([para("x")]);
  });
});

describe("counting a chart", () => {
  const refersTo1 = text("the device of claim 1", [{ type: "claimReference", attrs: { claims: [1] } }]);
  it.each<[string, PmNode, ReturnType<typeof countChart>]>([
    ["yes and omit", chart([element("r1", text("a")), element("r2", text("b"))], [cell("r1", "yes"), cell("r2", "omit")]), { matched: 1, total: 1, references: [] }],
    ["yes and an unrated cell with words", chart([element("r1"), element("r2")], [cell("r1", "yes"), cell("r2", null, para("seen"))]), { matched: 1, total: 2, references: [] }],
    [
      "an element leaning on claims 3 and 1",
      chart([element("r1", refersTo1, text(" or "), text("claim 3", [{ type: "claimReference", attrs: { claims: [3, 1] } }])), element("r2")], [cell("r1", "yes"), cell("r2", "probably-yes")]),
      { matched: 1, total: 1, references: [[1, 3]] },
    ],
    ["only a reference row", chart([element("r1", refersTo1)], [cell("r1", "yes")]), { references: [[1]] }],
    ["cells without status or words", chart([element("r1")], [cell("r1", null, para(), para("  "))]), { references: [] }],
    ["no document", { type: "doc" }, { references: [] }],
  ])("%s", (_, doc, counts) => {
    expect(countChart(doc)).toEqual(counts);
  });
});
