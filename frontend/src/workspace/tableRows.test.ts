// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Filter } from "../records";
import { cellText, matchesFilter, readTableSettings, visibleRows, withTableChange } from "./tableRows";

const f = (type: Filter["type"], operator: string, values: unknown[]): Filter => ({ columnId: "c", type, operator, values });

// The claims column as the export writes it: each claim's number and text.
const CLAIMS = [
  { number: 1, text: "A hinge assembly comprising a hinge cup." },
  { number: 2, text: "The hinge assembly of claim 1, wherein a damper is joined to the hinge cup." },
];

describe("filters", () => {
  it.each([
    [f("text", "contains", ["drill"]), "Hammer Drill", true],
    [f("text", "does not contain", ["drill"]), "Hammer Drill", false],
    [f("text", "starts with", ["ham"]), "Hammer", true],
    [f("text", "is any of", ["a", "b"]), "B", true],
    [f("option", "is", ["Granted"]), "granted", true],
    [f("option", "is none of", ["granted", "expired"]), "pending", true],
    [f("option", "!=", ["granted"]), "granted", false],
    [f("multiOption", "include all of", ["Acme", "Bolt"]), ["acme", "bolt", "x"], true],
    [f("multiOption", "include any of", ["Acme"]), ["Bolt"], false],
    [f("multiOption", "exclude if any of", ["Acme"]), [], true],
    [f("date", "is before", ["2020-01-01"]), "2019-12-31", true],
    [f("date", "is between", ["2020-12-31", "2020-01-01"]), "2020-06-01", true],
    [f("date", "after", ["2020-01-01"]), "2019-05-05", false],
    [f("date", "is after", ["2020-01-01"]), null, false],
    [f("number", ">=", [3]), 3, true],
    [f("number", "is not between", [1, 5]), 7, true],
    [f("text", "contains", []), "anything", true],
    [f("text", "contains", ["damper"]), CLAIMS, true],
    [f("text", "does not contain", ["hinge cup"]), CLAIMS, false],
  ])("%j on %j: %s", (filter, value, passes) => expect(matchesFilter(value, filter)).toBe(passes));
});

describe("rows", () => {
  const values: Record<string, Record<string, unknown>> = {
    EP1: { title: "Drill bit", date: "2021-01-01" },
    EP2: { title: "Hammer", date: "" },
    EP3: { title: "Drill chuck", date: "2019-01-01" },
    EP4: { title: "Saw", date: "2020-01-01" },
  };
  const value = (column: string, id: string) => values[id][column];
  it("filters, searches and sorts, with empty cells last either way", () => {
    const ids = Object.keys(values);
    expect(visibleRows(ids, value, { filters: [], sorting: { attribute: "date", desc: false }, search: "" }, ["title"])).toEqual(["EP3", "EP4", "EP1", "EP2"]);
    expect(visibleRows(ids, value, { filters: [], sorting: { attribute: "date", desc: true }, search: "" }, ["title"])).toEqual(["EP1", "EP4", "EP3", "EP2"]);
    expect(visibleRows(ids, value, { filters: [f("date", "is after", ["2018-01-01"])].map((x) => ({ ...x, columnId: "date" })), sorting: null, search: "drill" }, ["title"])).toEqual(["EP1", "EP3"]);
    expect(visibleRows(ids, value, { filters: [], sorting: null, search: "ep4" }, ["title"])).toEqual(["EP4"]);
  });

  it("shows, searches and sorts the claims column by the claims' texts", () => {
    const claims: Record<string, unknown> = { EP1: CLAIMS, EP2: [{ number: 1, text: "A clip comprising a base." }], EP3: [] };
    const of = (_column: string, id: string) => claims[id];
    expect(cellText(CLAIMS)).toBe("A hinge assembly comprising a hinge cup., The hinge assembly of claim 1, wherein a damper is joined to the hinge cup.");
    expect(visibleRows(Object.keys(claims), of, { filters: [], sorting: null, search: "damper" }, ["claims"])).toEqual(["EP1"]);
    expect(visibleRows(Object.keys(claims), of, { filters: [], sorting: { attribute: "claims", desc: false }, search: "" }, ["claims"])).toEqual(["EP2", "EP1", "EP3"]);
  });
});

describe("settings", () => {
  const stored = { columns: [{ id: "title" }], mobileColumns: [{ id: "status" }], sorting: { attribute: "title", desc: true }, filters: [{ columnId: "status", type: "option", operator: "=", values: ["granted"] }] };
  it("reads the narrow variants where set and normalises operators", () => {
    expect(readTableSettings(stored, false, ["x"]).columns).toEqual([{ id: "title" }]);
    const narrow = readTableSettings(stored, true, ["x"]);
    expect(narrow.columns).toEqual([{ id: "status" }]);
    expect(narrow.sorting).toEqual({ attribute: "title", desc: true });
    expect(narrow.filters[0].operator).toBe("is");
    expect(readTableSettings(undefined, false, ["publication_number", "title"]).columns).toEqual([{ id: "publication_number" }, { id: "title" }]);
  });

  it("writes a change to the variant that shows", () => {
    expect(withTableChange(stored, true, { sorting: null, search: "x" })).toEqual({ ...stored, mobileSorting: null, search: "x" });
    expect(withTableChange(stored, false, { columns: [{ id: "cpc" }] })).toEqual({ ...stored, columns: [{ id: "cpc" }] });
  });
});
