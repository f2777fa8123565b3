// @vitest-environment node
import { describe, expect, it } from "vitest";
import { CORPUS_COLUMNS, PATENT_TABLE_COLUMNS, type GlobalKind } from "../records";
import { importCount, saveLabel, selectAll } from "./importing";
import { isPicked, PREVIEW_COLUMNS, toggleAll, togglePicked } from "./preview";
import { emptyQuery, newFilter } from "./query";

describe("preview", () => {
  it("reads every preview column from a column the kind's records have", () => {
    for (const kind of ["patent", "paper", "standard"] as GlobalKind[]) {
      const known = new Set([...CORPUS_COLUMNS[kind], ...(kind === "patent" ? PATENT_TABLE_COLUMNS : [])].map((c) => c.id));
      for (const column of PREVIEW_COLUMNS[kind]) expect(known.has(column.id), `${kind} ${column.id}`).toBe(true);
    }
    expect(PREVIEW_COLUMNS.patent.map((c) => c.label).at(-1)).toBe("External Links");
    expect(PREVIEW_COLUMNS.paper.map((c) => c.label)).toEqual(["Title", "Authors", "Venue", "Year", "Cited by"]);
  });

  it("picks rows one by one or all at once, and the import follows", () => {
    let selection = selectAll();
    expect(["EP1", "EP2"].map((id) => isPicked(selection, id))).toEqual([true, true]);
    selection = togglePicked(selection, "EP2");
    expect(["EP1", "EP2"].map((id) => isPicked(selection, id))).toEqual([true, false]);
    // Not everything is picked, so "Select all" picks everything again; then it picks nothing.
    selection = toggleAll(selection);
    expect(isPicked(selection, "EP2")).toBe(true);
    selection = toggleAll(selection);
    expect(["EP1", "EP2"].map((id) => isPicked(selection, id))).toEqual([false, false]);

    for (let i = 0; i < 20; i++) selection = togglePicked(selection, `EP${i}`);
    selection = togglePicked(togglePicked(selection, "EP5"), "EP5");
    const query = { ...emptyQuery("patent"), limit: 500, filters: [{ ...newFilter("patent", "Claims"), value: ["battery"] }] };
    expect(importCount(query, [1200], selection)).toBe(20);
    expect(saveLabel(importCount(query, [1200], selection)!, importCount(query, [1200], selectAll())!)).toBe("Save 20 of 500 documents");
  });
});
