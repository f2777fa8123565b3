// @vitest-environment node
import { describe, expect, it } from "vitest";
import { coerceSelectValue, duplicateAttributeName, mergeOptions, optionColor, type AttributeOption } from ".";

const options: AttributeOption[] = [
  { id: "high", label: "high", color: "#8B8B8B" },
  { id: "old", label: "Old", color: "#9E9E9E", droppedAt: 5 },
];
const select = { name: "Priority", type: "select", config: { options } };
const multi = { name: "Tags", type: "multi_select", config: { options } };

describe("select values", () => {
  it("re-uses live options by id or label and adds new ones with derived ids and colours", () => {
    expect(coerceSelectValue(select, " High ")).toEqual({ ok: true, value: { value: "high" } });
    const added = coerceSelectValue(select, "Very high");
    // One live option before it: the second palette colour.
    expect(added).toEqual({ ok: true, value: { value: "very-high", options: [...options, { id: "very-high", label: "Very high", color: "#9E9E9E" }] } });
    const grown = coerceSelectValue(multi, ["!!!", "high", "High", "old", "Old"]);
    expect(grown.ok && grown.value.value).toEqual(["option-3", "high", "old-2"]);
    expect(grown.ok && grown.value.options?.map((o) => [o.id, o.color])).toEqual([["high", "#8B8B8B"], ["old", "#9E9E9E"], ["option-3", "#9E9E9E"], ["old-2", "#795548"]]);
  });

  it("refuses lists on single selects and values that are not text", () => {
    const cases: [typeof select, unknown, string][] = [
      [select, ["a", "b"], 'Attribute "Priority" expects an option id or label.'],
      [select, 4, 'Attribute "Priority" expects an option id or label.'],
      [multi, [1], 'Attribute "Tags" expects an array of option ids or labels.'],
    ];
    for (const [attribute, value, error] of cases) expect(coerceSelectValue(attribute, value)).toEqual({ ok: false, error });
    expect(coerceSelectValue(select, null)).toEqual({ ok: true, value: { value: null } });
  });

  it("reads colours by name or palette hex, else by index modulo 10", () => {
    const cases: [unknown, number, string][] = [["red", 0, "#F44336"], ["#2196f3", 0, "#2196F3"], ["teal", 12, "#795548"], [undefined, 9, "#F44336"]];
    for (const [given, index, hex] of cases) expect(optionColor(given, index)).toBe(hex);
  });

  it("merges a supplied option list over the live options", () => {
    const merged = mergeOptions(options, [{ label: "HIGH" }, { id: "x", label: "X", color: "green" }, { label: "X" }, { label: "Old" }]);
    expect(merged).toEqual([
      { id: "high", label: "HIGH", color: "#8B8B8B" },
      { id: "x", label: "X", color: "#4CAF50" },
      { id: "x-2", label: "X", color: "#795548" },
      { id: "old", label: "Old", color: "#FF9800" },
    ]);
  });
});

describe("attribute names", () => {
  const existing = [{ _id: "a1", name: "Status", object: "patent" }, { _id: "a2", name: "Owner" }];
  it("refuses a name taken for the same kind or where either has no kind", () => {
    const cases: [string, string | undefined, string | null][] = [
      [" status ", "patent", 'Attribute " status " already exists for patents (a1). Write to it instead of creating another.'],
      ["Status", "paper", null],
      ["Status", undefined, 'Attribute "Status" already exists for patents and products (a1). Write to it instead of creating another.'],
      ["OWNER", "paper", 'Attribute "OWNER" already exists for patents and products (a2). Write to it instead of creating another.'],
      ["Other", "patent", null],
    ];
    for (const [name, object, message] of cases) expect(duplicateAttributeName(name, object, existing), name).toBe(message);
  });
});
