// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { PmNode } from "../../patent/mapping/types";
import { LOCAL_FUNCTIONS, type LocalCalls } from "./localFunctions";

const text = (t: string, marks?: PmNode["marks"]): PmNode => (marks ? { type: "text", text: t, marks } : { type: "text", text: t });
const CHART: PmNode = {
  type: "doc",
  content: [
    {
      type: "claimColumn",
      content: [
        { type: "claimElement", attrs: { rowId: "r1" }, content: [text("a "), text("spring", [{ type: "interpretation", attrs: { parts: ["a coil"] } }]), text(" as in "), text("claim 1", [{ type: "claimReference", attrs: { claims: [1] } }])] },
        { type: "claimElement", attrs: { rowId: "r2" }, content: [text("a housing")] },
      ],
    },
    {
      type: "mappingColumn",
      content: [
        {
          type: "mappingElement",
          attrs: { rowId: "r1", status: "yes" },
          content: [{ type: "paragraph", content: [text("The "), text("coil", [{ type: "bold" }]), text(" at "), text("x", [{ type: "claimRef", attrs: { patent: "EP1234567", claim: 2, text: "A clip" } }])] }],
        },
      ],
    },
  ],
};

function calls(answers: Record<string, (args: Record<string, unknown>) => unknown>): LocalCalls & { asked: string[] } {
  const asked: string[] = [];
  return {
    asked,
    query: async (name, args) => (asked.push(name), answers[name]?.(args) ?? null),
    mutation: async () => null,
    store: async () => null,
    lists: () => ({ databases: [], folders: [], tags: [] }),
  };
}

describe("reading a claim chart from a script on a device-local database", () => {
  it("gives each claim's rows as claim pieces and tagged text, and a claim without a chart document as no rows", async () => {
    const c = calls({
      "mappings:getMany": () => [
        { _id: "v1", claim: 1, value: { claim: 1, matched: 1, total: 1 } },
        { _id: "v2", claim: 2, value: { claim: 2 } },
      ],
      "mappings:getSnapshot": (a) => (a.id === "v1" ? { version: 3, content: JSON.stringify(CHART) } : null),
    });
    const answer = await LOCAL_FUNCTIONS.getMapping!.run({ database: "l0cdb", patent: "EP1234567", target: "l0cproduct" }, c);
    expect(answer).toEqual({
      patent: "EP1234567",
      target: "l0cproduct",
      claims: [
        {
          claim: 1,
          value: { claim: 1, matched: 1, total: 1 },
          rows: [
            {
              row: "r1",
              claim: ["a ", { text: "spring", interpretation: ["a coil"] }, " as in ", { text: "claim 1", claims: [1] }],
              status: "yes",
              cells: [{ status: "yes", text: 'The <b>coil</b> at <cite patent="EP1234567" claim="2" text="A clip"/>' }],
            },
          ],
        },
        { claim: 2, value: { claim: 2 }, rows: [] },
      ],
    });
  });
});

describe("searching a stored file's text from a script on a device-local database", () => {
  const sidecar = { pages: [{ page: 1, markdown: "# Gear report\n\nThe planetary stage holds three gears." }, { page: 2, markdown: "Planetary gears wear slowly." }] };
  const withMedia = (stored: Record<string, unknown>) => ({
    ...calls({}),
    media: async (_db: string, key: string) => (key in stored ? new TextEncoder().encode(JSON.stringify(stored[key])) : null),
  });

  it("finds the lines of its markdown that hold the query, with their pages, whatever the case", async () => {
    const answer = await LOCAL_FUNCTIONS.searchFile!.run({ database: "l0cdb", file: "m1", query: "PLANETARY" }, withMedia({ "m1.md.json": sidecar }));
    expect(answer).toEqual({ file: "m1", query: "PLANETARY", total: 2, matches: [{ page: 1, text: "The planetary stage holds three gears." }, { page: 2, text: "Planetary gears wear slowly." }] });
  });

  it.each([
    ["a file whose text is not read yet", { file: "m2", query: "gear" }, /has no text yet/],
    ["an empty query", { file: "m1", query: " " }, /query must be a non-empty text/],
  ])("refuses %s", async (_name, args, error) => {
    await expect(LOCAL_FUNCTIONS.searchFile!.run({ database: "l0cdb", ...args }, withMedia({ "m1.md.json": sidecar }))).rejects.toThrow(error);
  });
});
