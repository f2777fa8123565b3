// @vitest-environment node
import { describe, expect, it } from "vitest";
import { addLabel, importCount, importError, importRecordsArgs, saveLabel, selectAll, websetsStartArgs, type Selection } from "./importing";
import { emptyQuery, newFilter, type QueryFilter, type SearchQuery } from "./query";

const filter = (field: string, value: string[], patch: Partial<QueryFilter> = {}): QueryFilter => ({ ...newFilter("patent", field), value, ...patch });
const patents = (limit: number | null, ...filters: QueryFilter[]): SearchQuery => ({ ...emptyQuery("patent"), limit, filters });
const include = (...ids: string[]): Selection => ({ mode: "include", records: new Set(ids) });
const exclude = (...ids: string[]): Selection => ({ mode: "exclude", records: new Set(ids) });
const rows = (n: number) => include(...Array.from({ length: n }, (_, i) => `EP${i}`));

describe("import count", () => {
  it("takes the smallest active count, capped by the limit and the rows picked", () => {
    const two = [filter("Claims", ["battery"]), filter("Status", ["granted"])];
    const cases: [string, SearchQuery, (number | null)[], Selection, number | null][] = [
      ["1,200 and 300 with a limit of 500", patents(500, ...two), [1200, 300], selectAll(), 300],
      ["the limit below the counts", patents(100, ...two), [1200, 300], selectAll(), 100],
      ["no limit", patents(null, ...two), [1200, 300], selectAll(), 300],
      ["20 rows picked", patents(500, ...two), [1200, 300], rows(20), 20],
      ["more rows picked than the limit", patents(10, ...two), [1200, 300], rows(20), 10],
      ["two rows left out", patents(500, ...two), [1200, 300], exclude("EP1", "EP2"), 298],
      ["a hidden filter's count is not used", patents(500, two[0], { ...two[1], status: "hidden" }), [1200, 300], selectAll(), 500],
      ["an empty filter's count is not used", patents(null, two[0], filter("Number", [" "])), [1200, 0], selectAll(), 1200],
      ["an active count not known yet", patents(500, ...two), [1200, null], selectAll(), null],
      ["no active filter", patents(500), [], selectAll(), null],
    ];
    for (const [name, query, counts, selection, count] of cases) expect(importCount(query, counts, selection), name).toBe(count);
    // A product search brings as many products as the database has patents.
    expect(importCount({ ...emptyQuery("product"), filters: [{ ...newFilter("product", "Features"), value: ["drone"] }] }, [5], selectAll(), 42)).toBe(42);
    expect(importCount(emptyQuery("product"), [], selectAll())).toBeNull();
  });
});

describe("import requests", () => {
  const query: SearchQuery = {
    ...patents(500, filter("Claims", ["battery", " "], { combination: "Or" }), filter("Status", ["granted"], { status: "hidden" }), filter("Number", [])),
    sorting: { field: "publication_date", direction: "desc" },
  };
  const target = { database: "db1", from: "p1" };

  it("sends the active filters, and the selection only when rows were picked", () => {
    expect(importRecordsArgs(query, target, selectAll(), 300)).toEqual({
      database: "db1",
      object: "patent",
      filters: [{ combination: "Or", field: "Claims", operator: "similar to", value: ["battery"] }],
      limit: 500,
      sorting: { field: "publication_date", direction: "desc" },
      recordCount: 300,
      from: "p1",
    });
    expect(importRecordsArgs(query, target, include("EP1", "EP2"), 2)).toMatchObject({ selection: { mode: "include", records: ["EP1", "EP2"] }, recordCount: 2 });
    expect(importRecordsArgs(query, target, exclude("EP3"), 299)).toMatchObject({ selection: { mode: "exclude", records: ["EP3"] } });
  });

  it("starts a product search with its limit, ten unless given", () => {
    const products: SearchQuery = { ...emptyQuery("product"), filters: [{ ...newFilter("product", "Features"), value: ["drone"] }] };
    expect(websetsStartArgs(products, { database: "db1", from: null })).toEqual({
      database: "db1",
      filters: [{ combination: "And", field: "Features", operator: "similar to", value: ["drone"] }],
      limit: 10,
      from: null,
    });
    expect(websetsStartArgs({ ...products, limit: 25 }, target).limit).toBe(25);
    expect(websetsStartArgs({ ...products, limit: null }, target).limit).toBe(10);
  });
});

describe("import wording", () => {
  it("labels the buttons and reads the errors", () => {
    expect(addLabel("patent", 300)).toBe("Add patents (300)");
    expect(addLabel("standard", null)).toBe("Add standards");
    expect(saveLabel(300, 300)).toBe("Save 300 documents");
    expect(saveLabel(20, 300)).toBe("Save 20 of 300 documents");

    const cases: [string, boolean, { text: string; openTrash: boolean }][] = [
      ["Storage limit reached: 5 GB", false, { text: "Storage limit reached: 5 GB", openTrash: true }],
      ["Uncaught Error: Product limit of 50 reached", false, { text: "Uncaught Error: Product limit of 50 reached", openTrash: false }],
      ["database is locked", true, { text: "database is locked", openTrash: false }],
      ["", true, { text: "Failed to import to database", openTrash: false }],
      ["internal error 0x1f", false, { text: "Failed to import to database", openTrash: false }],
    ];
    for (const [message, local, shown] of cases) expect(importError(message, local), message).toEqual(shown);
  });
});
