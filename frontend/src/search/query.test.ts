// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { RecordKind } from "../records";
import { editFilters, emptyQuery, fieldInfo, isActive, newFilter, QUERY_FIELDS, readQuery, switchValueMode, type FilterList, type QueryFilter } from "./query";

describe("query fields", () => {
  it("offers each kind's fields with their default operator and operators", () => {
    const cases: [RecordKind, string, string, string[]][] = [
      ["patent", "Text", "similar to", ["contains", "does not contain", "similar to", "contains any of", "contains all of", "does not contain any of", "does not contain all of"]],
      ["patent", "Claims", "similar to", ["contain", "do not contain", "similar to", "contain any of", "contain all of", "do not contain any of", "do not contain all of"]],
      ["patent", "Classifications", "contain", ["contain", "do not contain", "contain any of", "contain all of", "do not contain any of", "do not contain all of"]],
      ["patent", "Inventors", "contain", ["contain", "do not contain", "contain any of", "do not contain any of"]],
      ["patent", "Kind code", "is", ["is", "is not", "is any of", "is not any of"]],
      ["patent", "Priority date", "after", ["after", "before", "on or after", "on or before", "between"]],
      ["product", "Features", "similar to", ["similar to", "not similar to"]],
      ["product", "Name", "contains", ["contains", "does not contain", "contains any of", "does not contain any of"]],
      ["product", "Website", "is any of", ["is", "is not", "is any of", "is not any of"]],
      ["product", "Manufacturers", "do not contain any of", ["contain", "do not contain", "contain any of", "contain all of", "do not contain any of"]],
      ["paper", "Abstract", "contains", ["contains", "does not contain", "similar to", "contains any of", "contains all of", "does not contain any of", "does not contain all of"]],
      ["paper", "Venue", "contains", ["contains", "does not contain", "contains any of", "contains all of", "does not contain any of", "does not contain all of"]],
      ["paper", "Citations", "at least", ["at least", "at most", "between", "is"]],
      ["paper", "Retracted", "is", ["is", "is not", "is any of", "is not any of"]],
      ["standard", "Designation", "is", ["is", "is not", "is any of", "is not any of", "contains", "contains any of"]],
      ["standard", "Patent", "is", ["is", "is any of", "contains", "contains any of"]],
      ["standard", "Full text", "contains", ["contains", "does not contain", "contains any of", "contains all of", "does not contain any of", "does not contain all of"]],
      ["standard", "Has full text", "is", ["is", "is not", "is any of", "is not any of"]],
    ];
    for (const [kind, field, defaultOperator, operators] of cases) {
      const info = fieldInfo(kind, field);
      expect(info?.defaultOperator, `${kind} ${field}`).toBe(defaultOperator);
      expect(info?.operators, `${kind} ${field}`).toEqual(operators);
    }
    expect(QUERY_FIELDS.patent.map((i) => i.field)).toEqual(["Text", "Claims", "Status", "Territory", "Kind code", "Classifications", "Assignees", "Inventors", "Priority date", "Publication date", "Number"]);
    expect(QUERY_FIELDS.paper).toHaveLength(17);
    expect(QUERY_FIELDS.standard).toHaveLength(16);
    // Every default is one of the field's own operators.
    for (const infos of Object.values(QUERY_FIELDS)) for (const info of infos) expect(info.operators, info.field).toContain(info.defaultOperator);
  });
});

describe("one value or several", () => {
  it("turns single forms into list forms and back", () => {
    const cases: [RecordKind, string, one: string, several: string][] = [
      ["patent", "Text", "contains", "contains all of"],
      ["patent", "Text", "does not contain", "does not contain any of"],
      ["patent", "Claims", "contain", "contain all of"],
      ["patent", "Claims", "do not contain", "do not contain any of"],
      ["patent", "Classifications", "contain", "contain any of"],
      ["patent", "Assignees", "contain", "contain any of"],
      ["patent", "Status", "is", "is any of"],
      ["patent", "Territory", "is not", "is not any of"],
      ["patent", "Kind code", "is", "is any of"],
      ["patent", "Number", "is", "is any of"],
      ["product", "Manufacturers", "contain", "contain any of"],
      ["product", "Name", "contains", "contains any of"],
      ["paper", "Text", "contains", "contains all of"],
      ["paper", "Abstract", "contains", "contains all of"],
      ["paper", "Title", "contains", "contains all of"],
      ["paper", "Authors", "contains", "contains any of"],
      ["standard", "Full text", "contains", "contains all of"],
      ["standard", "Designation", "contains", "contains any of"],
      ["standard", "Organization", "is", "is any of"],
    ];
    for (const [kind, field, one, several] of cases) {
      expect(switchValueMode(kind, field, one, true), `${kind} ${field} ${one}`).toBe(several);
      expect(switchValueMode(kind, field, several, false), `${kind} ${field} ${several}`).toBe(one);
    }
  });

  it("keeps operators that fit both or have no counterpart on the field", () => {
    const cases: [RecordKind, string, string][] = [
      ["patent", "Priority date", "after"],
      ["paper", "Publication date", "between"],
      ["patent", "Claims", "similar to"],
      ["product", "Features", "not similar to"],
      ["paper", "Citations", "is"],
      ["paper", "Citations", "at least"],
    ];
    for (const [kind, field, operator] of cases)
      for (const several of [true, false]) expect(switchValueMode(kind, field, operator, several), `${kind} ${field} ${operator} ${several}`).toBe(operator);
    // "contains all of" on a list field becomes "contains" for one value and then "contains any of" for several.
    expect(switchValueMode("paper", "Venue", "contains all of", false)).toBe("contains");
    // Standard Patent offers "is any of" but neither "is not" nor "is not any of".
    expect(switchValueMode("standard", "Patent", "is", true)).toBe("is any of");
  });
});

describe("filters", () => {
  it("is active only when shown and holding a non-empty value", () => {
    const attachment = { kind: "image" as const, name: "a.png", type: "image/png", size: 3, data: "AAAA" };
    const cases: [Partial<QueryFilter>, boolean][] = [
      [{ value: ["solar"] }, true],
      [{ value: ["", "  ", "cell"] }, true],
      [{ value: [attachment] }, true],
      [{ value: [] }, false],
      [{ value: ["", " \t"] }, false],
      [{ value: ["solar"], status: "hidden" }, false],
    ];
    for (const [patch, active] of cases) expect(isActive({ ...newFilter("patent", "Text"), ...patch }), JSON.stringify(patch)).toBe(active);
  });

  it("invalidates the counts from the changed filter on, and all of them on a move", () => {
    const three = (): FilterList => ({ filters: ["Text", "Status", "Number"].map((field) => newFilter("patent", field)), counts: [1200, 300, 40] });
    const cases: [string, Parameters<typeof editFilters>[1], (number | null)[]][] = [
      ["update first", { type: "update", at: 0, filter: { value: ["x"] } }, [null, null, null]],
      ["update second", { type: "update", at: 1, filter: { operator: "is not" } }, [1200, null, null]],
      ["hide last", { type: "hide", at: 2 }, [1200, 300, null]],
      ["show second", { type: "show", at: 1 }, [1200, null, null]],
      ["delete second", { type: "delete", at: 1 }, [1200, null]],
      ["insert second", { type: "insert", at: 1, filter: newFilter("patent", "Claims") }, [1200, null, null, null]],
      ["move last to second", { type: "move", from: 2, to: 1 }, [null, null, null]],
      ["move out of range", { type: "move", from: 0, to: 5 }, [1200, 300, 40]],
      ["counted", { type: "counted", at: 2, count: 7 }, [1200, 300, 7]],
    ];
    for (const [name, edit, counts] of cases) expect(editFilters(three(), edit).counts, name).toEqual(counts);

    const moved = editFilters(three(), { type: "move", from: 2, to: 0 });
    expect(moved.filters.map((x) => x.field)).toEqual(["Number", "Text", "Status"]);
    expect(editFilters(three(), { type: "hide", at: 1 }).filters[1].status).toBe("hidden");
  });
});

describe("reading a query", () => {
  it("keeps what it can read and drops the rest", () => {
    const query = readQuery({
      object: "paper",
      limit: 500,
      sorting: { field: "cited_by_count", direction: "sideways" },
      deduplication: true,
      filters: [
        { field: "Abstract", operator: "similar to", value: ["graphene", 7, null, { kind: "image", name: "a.png", type: "image/png", size: 3, data: "AAAA" }], combination: "Or" },
        { field: "Citations", operator: "much more than", value: "100", status: "off" },
        { field: "Funder", operator: "matches", value: ["EU"] },
        { operator: "is", value: ["x"] },
        "junk",
      ],
    });
    expect(query).toEqual({
      object: "paper",
      limit: 500,
      sorting: { field: "cited_by_count", direction: "desc" },
      filters: [
        { field: "Abstract", operator: "similar to", value: ["graphene", "7", { kind: "image", name: "a.png", type: "image/png", size: 3, data: "AAAA" }], combination: "Or", status: "active" },
        { field: "Citations", operator: "at least", value: ["100"], combination: "And", status: "hidden" },
        { field: "Funder", operator: "matches", value: ["EU"], combination: "And", status: "active" },
      ],
    });
    expect(readQuery("{", "standard")).toEqual(emptyQuery("standard"));
    expect(readQuery({ object: "patent", deduplication: false, limit: -3 })).toEqual({ ...emptyQuery("patent"), deduplication: false });
    expect(readQuery({ object: "product" }).limit).toBe(10);
  });
});
