// @vitest-environment node
import { describe, expect, it } from "vitest";
import { aggregate, bucketRange, categoriesOf, chartRecords, dateBucket, flows, hierarchy, runningTotals, sortAndLimit, type ChartData } from "./aggregate";
import type { Axis } from "./config";

/** Records as rows of column values; the column store hands out one map per attribute. */
function data(rows: Record<string, Record<string, unknown>>): ChartData {
  const columns = new Map<string, Map<string, unknown>>();
  for (const [id, row] of Object.entries(rows))
    for (const [attribute, value] of Object.entries(row)) {
      if (!columns.has(attribute)) columns.set(attribute, new Map());
      columns.get(attribute)!.set(id, value);
    }
  return { ids: Object.keys(rows), column: (a) => columns.get(a) ?? new Map() };
}

describe("date buckets", () => {
  it.each([
    ["2021-08-17", "year", "2021"],
    ["2021-08-17", "quarter", "2021 Q3"],
    ["2021-08-17", "month", "2021-08"],
    ["20200101", "quarter", "2020 Q1"],
    [1_609_459_200, "month", "2021-01"], // seconds
    ["", "year", null],
    ["not a date", "year", null],
  ] as const)("%s by %s is %s", (value, bucket, want) => {
    expect(dateBucket(value, bucket)).toBe(want);
  });

  it("keeps every period between the first and the last", () => {
    expect(bucketRange("2020 Q3", "2021 Q2", "quarter")).toEqual(["2020 Q3", "2020 Q4", "2021 Q1", "2021 Q2"]);
    expect(bucketRange("2020-11", "2021-02", "month")).toEqual(["2020-11", "2020-12", "2021-01", "2021-02"]);
  });

  it("counts filings by year with the empty years between, and as running totals", () => {
    const d = data({
      EP1: { publication_date: "2019-03-01" }, EP2: { publication_date: "2021-05-01" }, EP3: { publication_date: "2021-12-31" }, EP4: {},
    });
    const x: Axis = { kind: "date", attribute: "publication_date", bucket: "year" };
    expect(aggregate(x, d)).toEqual({ categories: ["2019", "2020", "2021"], series: [{ name: null, values: [1, 0, 2] }], total: 4 });
    expect(aggregate(x, d, { cumulative: true }).series[0].values).toEqual([1, 1, 3]);
    expect(runningTotals([])).toEqual([]);
  });
});

describe("categories of a record", () => {
  const d = data({
    EP1234567: {
      applicants: ["Acme", "Acme", { name: "Beta" }, ""],
      cpc: ["H04L 9/32", "H04L 29/06", "G06F 21/00"],
      status: "In-force",
      designated_states: [{ country: "DE", status: "In-force" }, { country: "FR", status: "Lapsed" }, { country: "IT", status: "Unitary effect" }],
    },
    US9999999: { status: "In-force - Challenged" },
    US8888888: { status: "Lapsed" },
  });
  it.each([
    ["EP1234567", { kind: "list", attribute: "applicants" }, ["Acme", "Beta"]],
    ["EP1234567", { kind: "classification", level: "section" }, ["H", "G"]],
    ["EP1234567", { kind: "classification", level: "class" }, ["H04", "G06"]],
    ["EP1234567", { kind: "classification", level: "subclass" }, ["H04L", "G06F"]],
    ["EP1234567", { kind: "country" }, ["EP"]],
    ["EP1234567", { kind: "coverage" }, ["DE", "IT"]],
    ["EP1234567", { kind: "coverage", statuses: ["Lapsed"] }, ["FR"]],
    ["US9999999", { kind: "coverage" }, ["US"]],
    ["US8888888", { kind: "coverage" }, []],
    ["EP1234567", { kind: "scalar", attribute: "status" }, ["In-force"]],
    ["US8888888", { kind: "list", attribute: "applicants" }, []],
  ] as [string, Axis, string[]][])("%s on %j", (id, axis, want) => {
    expect(categoriesOf(axis, id, d)).toEqual(want);
  });
});

describe("sorting and limits", () => {
  const counts = new Map([["b", 3], ["a", 3], ["c", 1], ["d", 5], ["e", 2], ["f", 2]]);
  it.each([
    ["value-desc", 10, ["d", "a", "b", "e", "f", "c"]],
    ["value-desc", 5, ["d", "a", "b", "e", "f"]],
    ["value-asc", "unlimited", ["c", "e", "f", "a", "b", "d"]],
    // The cut keeps the largest, then orders what is kept.
    ["value-asc", 5, ["e", "f", "a", "b", "d"]],
    ["category-asc", 5, ["a", "b", "d", "e", "f"]],
  ] as const)("%s, limit %s", (sort, limit, want) => {
    expect(sortAndLimit(counts, sort, limit).map((r) => r.category)).toEqual(want);
  });

  it("defaults to the ten largest", () => {
    const many = new Map(Array.from({ length: 25 }, (_, i) => [`v${String(i).padStart(2, "0")}`, i] as [string, number]));
    expect(sortAndLimit(many).map((r) => r.count)).toEqual([24, 23, 22, 21, 20, 19, 18, 17, 16, 15]);
  });
});

describe("subdivided, flowing and nested counts", () => {
  const d = data({
    EP1: { applicants: ["Acme"], cpc: ["H04L 9/32"], status: "In-force", publication_date: "2020-01-01" },
    EP2: { applicants: ["Acme", "Beta"], cpc: ["H04L 9/32", "G06F 1/00"], status: "Lapsed", publication_date: "2021-01-01" },
    EP3: { applicants: ["Beta"], cpc: ["G06F 1/00"], status: "In-force", publication_date: "2021-06-01" },
  });
  const applicants: Axis = { kind: "list", attribute: "applicants" };
  const section = { kind: "classification", level: "section" } as const;

  it("splits the series by a second axis", () => {
    const got = aggregate({ kind: "date", attribute: "publication_date", bucket: "year" }, d, { subdivideBy: { kind: "scalar", attribute: "status" } });
    expect(got.series).toEqual([{ name: "In-force", values: [1, 1] }, { name: "Lapsed", values: [0, 1] }]);
  });

  it("links neighbouring sankey columns by the records they share", () => {
    const f = flows([applicants as never, section], d, [10, 10], ["value-desc", "value-desc"]);
    expect(f.nodes.map((n) => [n.name.split("\u0000")[1], n.column])).toEqual([["Acme", 0], ["Beta", 0], ["G", 1], ["H", 1]]);
    expect(f.links.map((l) => [l.source.split("\u0000")[1], l.target.split("\u0000")[1], l.value])).toEqual([
      ["Acme", "H", 2], ["Acme", "G", 1], ["Beta", "H", 1], ["Beta", "G", 2],
    ]);
  });

  it("nests sunburst rings", () => {
    expect(hierarchy([section, { kind: "scalar", attribute: "status" }], d, 10, "category-asc")).toEqual([
      { name: "G", value: 2, children: [{ name: "In-force", value: 1 }, { name: "Lapsed", value: 1 }] },
      { name: "H", value: 2, children: [{ name: "In-force", value: 1 }, { name: "Lapsed", value: 1 }] },
    ]);
  });

  it("counts only the records the chart's filters let through", () => {
    const kept = chartRecords({ type: "stat", metric: { kind: "count" }, filters: [{ columnId: "applicants", type: "multiOption", operator: "include", values: ["Beta"] }] }, d);
    expect(kept.ids).toEqual(["EP2", "EP3"]);
    const dated = chartRecords({ type: "stat", metric: { kind: "count" }, filters: [{ columnId: "publication_date", type: "date", operator: "is before", values: ["2021-03-01"] }] }, d);
    expect(dated.ids).toEqual(["EP1", "EP2"]);
  });
});
