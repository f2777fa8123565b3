// @vitest-environment node
import { describe, expect, it } from "vitest";
import { checkDisplayable, checkSortable, classifyColumn, filterTypeOf, validateFilter, type ColumnContext } from ".";

const context: ColumnContext = { attributes: [{ _id: "attr_score", type: "number" }, { _id: "attr_tags", type: "multi_select" }, { _id: "attr_note", type: "note" }], isKnownProduct: (id) => id === "prod1" };

describe("table columns", () => {
  it("classifies column ids by table kind", () => {
    const cases: [kind: "patent" | "product" | "paper", id: string, what: string | null][] = [
      ["patent", "EP1234567-claim-1-combined", "claim"],
      ["product", "EP1234567-claim-1-combined", null],
      ["product", "EP1234567-claim-12", "claim"],
      ["patent", "EP1234567-claim-01", null],
      ["patent", "EP1234567-claim-10000", null],
      ["patent", "mapping", "mapping"],
      ["patent", "publication_number", "identity"],
      ["patent", "country", "field"],
      ["product", "country", null],
      ["product", "websites", "field"],
      ["paper", "fwci", "field"],
      ["paper", "attr_score", "attribute"],
      ["product", "EP1234567", "chart"],
      ["patent", "prod1", "chart"],
      ["patent", "W123+prod1", "chart"],
      ["product", "W123", null],
      ["patent", "nothing", null],
    ];
    for (const [kind, id, what] of cases) expect(classifyColumn(kind, id, context)?.kind ?? null, `${kind} ${id}`).toBe(what);
  });

  it("gives each column its filter type", () => {
    const cases: [kind: "patent" | "product" | "paper" | "standard", id: string, type: string | null][] = [
      ["patent", "status", "option"],
      ["patent", "cpc", "multiOption"],
      ["patent", "grant_date", "date"],
      ["patent", "claims", "text"],
      ["patent", "designated_states", null],
      ["patent", "EP1-claim-3", "option"],
      ["product", "name", "text"],
      ["product", "websites", "text"],
      ["paper", "cited_by_count", "number"],
      ["paper", "is_oa", "option"],
      ["standard", "authors", "multiOption"],
      ["standard", "abstract", "text"],
      ["patent", "attr_score", "number"],
      ["patent", "attr_tags", "multiOption"],
      ["patent", "attr_note", "text"],
    ];
    for (const [kind, id, type] of cases) expect(filterTypeOf(kind, id, context), `${kind} ${id}`).toBe(type);
  });

  it("refuses the identity, mapping and unknown columns for display, and unsortable ones", () => {
    const identity = checkDisplayable("patent", "publication_number", context);
    expect(identity).toEqual({ ok: false, error: '"publication_number" is the row identity and is already on every row of a patent table, so it cannot be added as a column.' });
    expect(checkDisplayable("patent", "mapping", context).ok).toBe(false);
    const unknown = checkDisplayable("product", "title", context);
    expect(unknown.ok === false && unknown.error).toMatch(/^Column "title" cannot be displayed on a product table, so nothing was saved\. Displayable columns are: websites, files/);
    expect(checkDisplayable("patent", "EP1-claim-2", context).ok).toBe(true);
    expect(checkSortable("patent", "mapping", context).ok).toBe(true);
    const json = checkSortable("patent", "figures", context);
    expect(json.ok === false && json.error).toMatch(/^A patent table cannot be sorted by "figures", so nothing was saved\./);
  });
});

describe("filter validation", () => {
  const filter = (columnId: unknown, type: unknown, operator: unknown, values: unknown = ["x"]) => ({ columnId, type, operator, values });
  it("answers the first rule a filter breaks", () => {
    const cases: [unknown, string][] = [
      [null, "Each filter must be an object { columnId, type, operator, values }."],
      [filter("title", "text", "contains", "x"), "Each filter must be an object { columnId, type, operator, values }."],
      [filter("title", "txt", "contains"), 'Invalid filter type "txt". Expected one of: text, option, multiOption, date, number'],
      [filter("status", "text", "nope"), 'Filter on "status" must be type option (is, is any of, is not, is none of), not text'],
      [filter("status", "option", "contains"), 'Invalid operator "contains" for a option filter on "status". Expected one of: is, is any of, is not, is none of'],
      [filter("attr_score", "number", "is", ["3", " "]), 'Filter on "attr_score" is a number filter, so its values must be numbers.'],
      [filter("attr_score", "number", "is", [Infinity]), 'Filter on "attr_score" is a number filter, so its values must be numbers.'],
    ];
    for (const [given, message] of cases) expect(validateFilter("patent", given, context)).toEqual({ ok: false, error: message });
  });

  it("maps natural operator forms before checking and converts the values", () => {
    const cases: [type: string, column: string, given: string, canonical: string][] = [
      ["text", "title", "contain", "contains"],
      ["text", "title", "Doesn't contain", "does not contain"],
      ["option", "status", "isn't", "is not"],
      ["option", "status", "are not", "is not"],
      ["multiOption", "cpc", "does not contain any of", "exclude if any of"],
      ["multiOption", "cpc", "don't include", "exclude"],
      ["number", "attr_score", ">=", "is greater than or equal to"],
      ["date", "grant_date", "before", "is before"],
    ];
    for (const [type, column, given, canonical] of cases) {
      const checked = validateFilter("patent", filter(column, type, given, type === "number" ? ["2"] : ["a"]), context);
      expect(checked.ok && checked.value.operator, given).toBe(canonical);
    }
    const numbers = validateFilter("patent", filter("attr_score", "number", "is between", ["1", 2.5]), context);
    expect(numbers.ok && numbers.value.values).toEqual([1, 2.5]);
    const texts = validateFilter("patent", filter("title", "text", "is", [5, true]), context);
    expect(texts.ok && texts.value.values).toEqual(["5", "true"]);
  });
});
