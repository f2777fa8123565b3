import { describe, expect, it } from "vitest";
import { documentSchema } from "../documents/schema";
import { placeChart } from "./chartGrid";

type Json = Record<string, unknown>;
const text = (t: string) => [{ type: "text", text: t }];
const claim = (...rows: string[]): Json => ({ type: "claimColumn", content: rows.map((r) => ({ type: "claimElement", attrs: { rowId: r }, content: text(`element ${r}`) })) });
const findings = (...rows: string[]): Json => ({ type: "mappingColumn", content: rows.map((r) => ({ type: "mappingElement", attrs: { rowId: r, status: "yes" }, content: [{ type: "paragraph", content: text(`finding ${r}`) }] })) });
const paragraph = (t: string): Json => ({ type: "paragraph", content: text(t) });

/** Each placed node by its text (a column's heading by its kind), as "row/column". */
function grid(...content: Json[]) {
  const doc = documentSchema("mapping").nodeFromJSON({ type: "doc", content });
  const { targets, cells } = placeChart(doc);
  const where = cells.map((c) => {
    const name = c.heading ? `${c.heading} heading` : doc.nodeAt(c.pos)!.textContent;
    return `${name} @ ${c.row}/${c.column}`;
  });
  return { targets, where };
}

describe("the chart grid", () => {
  it.each([
    [
      "puts a finding on its element's row whatever the order of the column",
      [claim("a", "b"), findings("b", "a")],
      1,
      ["claim heading @ 1/1", "element a @ 2/1", "element b @ 3/1", "target heading @ 1/2", "finding b @ 3/2", "finding a @ 2/2"],
    ],
    [
      "leaves the cell of a missing finding empty, and gives a finding without an element a row of its own",
      [claim("a", "b"), findings("b", "z")],
      1,
      ["claim heading @ 1/1", "element a @ 2/1", "element b @ 3/1", "target heading @ 1/2", "finding b @ 3/2", "finding z @ 4/2"],
    ],
    [
      "gives each target a column, and free paragraphs the whole width between runs",
      [paragraph("intro"), claim("a"), findings("a"), findings("a"), paragraph("outro")],
      2,
      ["intro @ 1/all", "claim heading @ 2/1", "element a @ 3/1", "target heading @ 2/2", "finding a @ 3/2", "target heading @ 2/3", "finding a @ 3/3", "outro @ 4/all"],
    ],
  ])("%s", (_case, content, targets, where) => {
    expect(grid(...content)).toEqual({ targets, where });
  });
});
