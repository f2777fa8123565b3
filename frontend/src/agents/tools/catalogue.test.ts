// @vitest-environment node
import { describe, expect, it } from "vitest";
import { CATALOGUE, mcpForm, toolNames } from "./catalogue";

describe("the tool catalogue", () => {
  it("gives a subagent its nine tools and a root everything but token", () => {
    expect(toolNames("child").sort()).toEqual(["ask", "browse", "execute", "fetch", "learn", "memorize", "notify", "search", "wait"]);
    const root = toolNames("root");
    expect(root).not.toContain("token");
    expect(root).toEqual(expect.arrayContaining(["agents", "todos", "monitor", "open", "schedule", "show"]));
    expect(root).toHaveLength(Object.keys(CATALOGUE).length - 1);
  });

  it.each([
    ["execute", { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: false }, 100_000],
    ["fetch", { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: true }, undefined],
    ["memorize", { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: false }, undefined],
    ["browse", { readOnlyHint: false, destructiveHint: true, openWorldHint: true }, 150_000],
    ["token", { readOnlyHint: true, destructiveHint: false }, undefined],
  ])("%s has its annotations in MCP form", (name, annotations, max) => {
    const form = mcpForm(name, CATALOGUE[name]!);
    expect(form).toMatchObject({ name, title: CATALOGUE[name]!.title, annotations: { title: CATALOGUE[name]!.title, ...annotations } });
    expect(form._meta).toEqual(max ? { "anthropic/maxResultSizeChars": max } : undefined);
    expect(form.inputSchema).toMatchObject({ type: "object", additionalProperties: false });
  });
});
