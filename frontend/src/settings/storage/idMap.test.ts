// @vitest-environment node
import { describe, expect, it } from "vitest";
import { IdMap } from "./idMap";

const ids = new IdMap();
for (const [from, to] of [
  ["db1", "DB1"],
  ["page1", "PAGE1"],
  ["attr1", "ATTR1"],
  ["prod1", "PROD1"],
  ["value1", "VALUE1"],
])
  ids.set(from, to);

describe("id map", () => {
  it.each([
    { name: "a mapped text", value: "attr1", expected: "ATTR1" },
    { name: "an unmapped text", value: "attr2", expected: "attr2" },
    { name: "a text only containing an id", value: "see attr1", expected: "see attr1" },
    { name: "settings naming ids at depth", value: { sort: [{ attribute: "attr1" }], page: "page1" }, expected: { sort: [{ attribute: "ATTR1" }], page: "PAGE1" } },
    { name: "a configuration keeping other values", value: { options: [{ id: "o1", n: 3, on: true, none: null }] }, expected: { options: [{ id: "o1", n: 3, on: true, none: null }] } },
    { name: "a value list", value: ["prod1", "value1", 7], expected: ["PROD1", "VALUE1", 7] },
    { name: "a document", value: { type: "doc", content: [{ type: "mention", attrs: { id: "prod1" } }] }, expected: { type: "doc", content: [{ type: "mention", attrs: { id: "PROD1" } }] } },
    { name: "a history entry", value: { resource_id: "db1", metadata: { page: "page1" } }, expected: { resource_id: "DB1", metadata: { page: "PAGE1" } } },
  ])("replaces $name", ({ value, expected }) => {
    expect(ids.remap(value)).toEqual(expected);
  });

  it("leaves the source untouched", () => {
    const source = { page: "page1" };
    ids.remap(source);
    expect(source).toEqual({ page: "page1" });
  });
});
