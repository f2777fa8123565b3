// @vitest-environment node
import { describe, expect, it } from "vitest";
import { freeName, fragmentOf, withFragments } from "./plan";

type Row = Record<string, unknown>;

const column = (id: string) => ({ id, width: 100 });
const fragment = (field: string, index: number, entry: unknown, page = "p"): Row => ({ page, field, index, entry });

describe("settings fragments", () => {
  it.each<[string, Row, Row[], Row]>([
    ["a column back at its place", { columns: [column("a"), column("c")] }, [fragment("columns", 1, column("b"))], { columns: [column("a"), column("b"), column("c")] }],
    ["places in ascending order, the last past the end", { columns: [column("a")] }, [fragment("columns", 5, column("z")), fragment("columns", 0, column("y"))], { columns: [column("y"), column("a"), column("z")] }],
    ["a column with that id already there", { columns: [{ id: "b", width: 300 }] }, [fragment("columns", 0, column("b"))], { columns: [{ id: "b", width: 300 }] }],
    ["a filter compared whole", { filters: [{ columnId: "a", op: "is" }] }, [fragment("filters", 0, { columnId: "a", op: "not" })], { filters: [{ columnId: "a", op: "not" }, { columnId: "a", op: "is" }] }],
    ["a sorting only when none is set", { sorting: { attribute: "x" } }, [fragment("sorting", 0, { attribute: "b" }), fragment("mobileSorting", 0, { attribute: "b" })], { sorting: { attribute: "x" }, mobileSorting: { attribute: "b" } }],
    ["a field that is no list", { columns: "broken" }, [fragment("columns", 0, column("b"))], { columns: "broken" }],
  ])("puts back %s", (_, settings, fragments, want) => {
    expect(withFragments(settings, fragments, true)).toEqual(want);
  });

  it("takes them out again, and knows whose they are", () => {
    const settings = { columns: [column("a"), column("b")], sorting: { attribute: "b" }, mobileSorting: { attribute: "x" } };
    const fragments = [fragment("columns", 1, column("b")), fragment("sorting", 0, { attribute: "b" }), fragment("mobileSorting", 0, { attribute: "b" })];
    expect(withFragments(settings, fragments, false)).toEqual({ columns: [column("a")], mobileSorting: { attribute: "x" } });
    const ids = new Set(["EP1"]);
    expect([fragment("columns", 0, { id: "EP1" }), fragment("filters", 0, { columnId: "claims:EP1:1" }), fragment("sorting", 0, { attribute: "EP1" }), fragment("columns", 0, { id: "EP2" }), fragment("columns", 0, "EP1")].map((f) => fragmentOf(f, ids))).toEqual([
      true,
      true,
      true,
      false,
      false,
    ]);
  });

  it("finds the first free name", () => {
    expect([freeName("Status", new Set()), freeName("Status", new Set(["Status"])), freeName("Status", new Set(["Status", "Status 2", "Status 3"]))]).toEqual(["Status", "Status 2", "Status 4"]);
  });
});
