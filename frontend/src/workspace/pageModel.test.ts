// @vitest-environment node
import { describe, expect, it } from "vitest";
import { addMenuEntries, claimChartLink, freePageName, insertArgs, isColored, parsePageParam, resolveTarget } from "./pageModel";

const page = (_id: string, name: string, type = "table", extra = {}) => ({ _id, name, type, ...extra });
const ctx = { attributes: [{ _id: "a_sel", type: "select" }, { _id: "a_multi", type: "multi_select" }, { _id: "a_text", type: "text" }] };

describe("the page parameter", () => {
  const pages = [page("p1", "Patents", "table", { object: "patent" }), page("p2", "EP1", "record", { settings: { object: "patent", record: "EP1234567A1" } })];
  it.each([
    [null, { kind: "page", page: pages[0] }],
    ["p2", { kind: "page", page: pages[1] }],
    ["patents", { kind: "page", page: pages[0] }],
    ["papers", { kind: "missing" }],
    ["agents", { kind: "agents" }],
    ["patent:EP1234567A1", { kind: "record", object: "patent", id: "EP1234567A1", page: pages[1] }],
    ["standard:ietf:RFC 9114", { kind: "record", object: "standard", id: "ietf:RFC 9114", page: undefined }],
    ["mapping:EP1234567A1:prod+W12", { kind: "mapping", patent: "EP1234567A1", target: "prod+W12" }],
    ["nope", { kind: "missing" }],
  ])("%s resolves", (p, shown) => expect(resolveTarget(parsePageParam(p), pages)).toEqual(shown));

  it("shows nothing rather than a missing notice while a database has no pages", () => {
    expect(resolveTarget(parsePageParam("nope"), [])).toEqual({ kind: "empty" });
  });
});

describe("the add menu", () => {
  const none = {};
  it("offers tables for kinds with several records, record pages for one, nothing for none", () => {
    const entries = addMenuEntries([], {
      patent: { ids: ["EP1234567A1"] },
      product: { ids: ["x1", "x2"] },
      paper: { ids: [] },
      standard: { ids: ["etsi:79236"], labelOf: () => undefined },
    });
    expect(entries.map((e) => [e.label, e.name, e.type])).toEqual([
      ["EP1234567A1", "EP1234567A1", "record"],
      ["Table of products", "Products", "table"],
      ["ETSI 79236", "ETSI 79236", "record"],
      ["Notes", "Notes", "note"],
      ["Dashboard", "Dashboard", "dashboard"],
    ]);
  });

  it("drops a record entry once its page exists, and names a product page by its name or as untitled", () => {
    const pages = [page("p1", "EP1234567A1", "record", { object: "patent", record: "EP1234567A1" })];
    expect(addMenuEntries(pages, { patent: { ids: ["EP1234567A1"] }, product: { ids: ["x1"], labelOf: () => "  " } }).map((e) => e.label)).toEqual(["Untitled product", "Notes", "Dashboard"]);
    expect(addMenuEntries([], { product: { ids: ["x1"], labelOf: () => "Drill" } })[0].label).toBe("Drill");
  });

  it("offers every table when every kind has records", () => {
    const many = { ids: ["a", "b"] };
    expect(addMenuEntries([], { patent: many, product: many, paper: many, standard: many }).map((e) => e.label)).toEqual([
      "Table of patents", "Table of products", "Table of papers", "Table of standards", "Notes", "Dashboard",
    ]);
    expect(addMenuEntries([], none).map((e) => e.name)).toEqual(["Notes", "Dashboard"]);
  });

  it.each([
    [["Notes", "Notes (2)"], "Notes (3)"],
    [["Notes (2)"], "Notes"],
    [["Notes", "Notes (3)"], "Notes (2)"],
  ])("beside %j a new page is %s", (names, expected) => expect(freePageName("Notes", names.map((name) => ({ name })))).toBe(expected));

  it("inserts record pages with their record as settings too", () => {
    expect(insertArgs("db", { label: "Drill", name: "Drill", type: "record", object: "product", record: "x1" })).toEqual({
      database: "db", name: "Drill", type: "record", object: "product", record: "x1", settings: { object: "product", record: "x1" },
    });
    expect(insertArgs("db", { label: "Table of papers", name: "Papers", type: "table", object: "paper" })).toEqual({ database: "db", name: "Papers", type: "table", object: "paper" });
  });
});

describe("table cells", () => {
  it.each([
    ["patent", "status", undefined, true],
    ["patent", "cpc", [{ column: "cpc", colored: false }], false],
    ["patent", "applicants", undefined, false],
    ["patent", "applicants", [{ column: "applicants", colored: true }], true],
    ["product", "websites", [{ column: "websites", colored: true }], true],
    ["patent", "title", [{ column: "title", colored: true }], false],
    ["patent", "a_sel", undefined, true],
    ["patent", "a_multi", undefined, true],
    ["patent", "a_text", [{ column: "a_text", colored: true }], false],
    ["patent", "W4382300818", undefined, true],
    ["product", "EP1234567A1-claim-2", undefined, true],
  ] as const)("%s column %s colored with %j: %s", (kind, column, coloring, colored) =>
    expect(isColored(kind, column, coloring as never, ctx)).toBe(colored),
  );

  it("links chart and claim cells to the claim chart", () => {
    expect(claimChartLink("db", "patent", "W4382300818", "EP1234567A1", ctx)).toBe("/db?p=mapping:EP1234567A1:W4382300818");
    expect(claimChartLink("db", "product", "EP1234567A1-claim-2", "prod1", ctx)).toBe("/db?p=mapping:EP1234567A1:prod1&claim=2");
    expect(claimChartLink("db", "patent", "title", "EP1234567A1", ctx)).toBeNull();
  });
});
