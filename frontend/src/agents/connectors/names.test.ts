// @vitest-environment node
import { describe, expect, it } from "vitest";
import { exposedName, exposeTools, SCHEMA_TOO_LARGE, SCHEMA_UNSTORABLE, storableSchema } from "./names";

describe("exposed names", () => {
  it.each([
    ["search", "github", "mcp__github__search"],
    ["read file/v2", "fs", "mcp__fs__read-file-v2"],
    ["a_very_long_tool_name_that_goes_on_and_on_for_ever", "github", "mcp__github__a_very_long_tool_name_that_goes_on_and_on_-74ab"],
  ])("%s under %s", (tool, slug, expected) => {
    expect(exposedName(slug, tool)).toBe(expected);
    expect(exposedName(slug, tool).length).toBeLessThanOrEqual(60);
  });

  it("gives a second name that sanitises alike -2, and keeps 64 tools", () => {
    const tools = exposeTools("s", [{ name: "a.b" }, { name: "a b" }, ...Array.from({ length: 70 }, (_, i) => ({ name: `t${i}` }))]);
    expect(tools.slice(0, 2).map((t) => t.exposed)).toEqual(["mcp__s__a-b", "mcp__s__a-b-2"]);
    expect(tools).toHaveLength(64);
  });

  it("bounds descriptions and replaces schemas that are too large or unstorable", () => {
    const [long, big, bad] = exposeTools("s", [
      { name: "long", description: "d".repeat(3000) },
      { name: "big", description: "Big.", inputSchema: { type: "object", properties: { x: { description: "y".repeat(17000) } } } },
      { name: "bad", description: "Bad.", inputSchema: { type: "object", properties: { $weird: {} } } },
    ]);
    expect(long.description).toHaveLength(2000);
    expect(big).toMatchObject({ inputSchema: { type: "object" }, description: `Big. ${SCHEMA_TOO_LARGE}` });
    expect(bad).toMatchObject({ inputSchema: { type: "object" }, description: `Bad. ${SCHEMA_UNSTORABLE}` });
  });

  it("inlines internal references and drops bookkeeping keys", () => {
    expect(
      storableSchema({
        $schema: "https://json-schema.org/draft/2020-12/schema",
        $defs: { id: { type: "string", $comment: "x" } },
        type: "object",
        properties: { a: { $ref: "#/$defs/id" } },
      }),
    ).toEqual({ type: "object", properties: { a: { type: "string" } } });
    expect(storableSchema({ properties: { a: { $ref: "#/properties/a" } } })).toBeNull();
    expect(storableSchema({ properties: { a: { $ref: "https://elsewhere/schema" } } })).toBeNull();
  });
});
