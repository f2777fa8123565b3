import { beforeEach, describe, expect, it, vi } from "vitest";
import { LocalStoreClient } from "../../local/storeClient";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../../test/fakeStore";
import { mappingUpkeep, rewriteRefs, splitClaims } from "./upkeep";
import type { PmNode, RowStatus } from "./types";

type Row = Record<string, unknown>;
const DB = lid("d1");

const ref = (attrs: Row) => ({ type: "text", text: "row", marks: [{ type: "mappingRef", attrs }] });
const note = (...content: unknown[]) => ({ type: "doc", content: [{ type: "paragraph", content }] });
const chart = (...statuses: RowStatus[]): PmNode => ({
  type: "doc",
  content: [
    { type: "claimColumn", content: statuses.map((_, i) => ({ type: "claimElement", attrs: { rowId: `r${i}` }, content: [{ type: "text", text: `part ${i}` }] })) },
    { type: "mappingColumn", content: statuses.map((status, i) => ({ type: "mappingElement", attrs: { rowId: `r${i}`, status } })) },
  ],
});

describe("rewriting mapping references", () => {
  it("adds the target's kind and sends only what changed", () => {
    const docs = {
      snapshots: [
        { key: "n1", version: 3, content: JSON.stringify(note(ref({ patent: "EP1", target: "EP2+EP3", claim: 1 }), ref({ patent: "EP1", product: "l0cp", claim: 2 }))) },
        { key: "n2", version: 1, content: JSON.stringify(note(ref({ patent: "EP1", target: "W12", kind: "paper", claim: 1 }), ref({ mapping: "v1", rowId: null, label: "EP1 claim 2" }))) },
        { key: "n3", version: 1, content: "{not json mappingRef" },
      ],
      deltas: [
        { key: "n1", version: 4, steps: [{ stepType: "addMark", mark: { type: "mappingRef", attrs: { target: "etsi:79236", claim: 1 } } }] },
        { key: "n2", version: 2, steps: [{ stepType: "replace", slice: { content: [{ type: "text", text: "mappingRef" }] } }] },
      ],
    };
    expect(rewriteRefs(docs)).toEqual({
      snapshots: [
        {
          key: "n1",
          version: 3,
          content: JSON.stringify(note(ref({ patent: "EP1", target: "EP2+EP3", claim: 1, kind: "patent" }), ref({ patent: "EP1", claim: 2, target: "l0cp", kind: "product" }))),
        },
      ],
      deltas: [{ key: "n1", version: 4, steps: [{ stepType: "addMark", mark: { type: "mappingRef", attrs: { target: "etsi:79236", claim: 1, kind: "standard" } } }] }],
    });
    expect(rewriteRefs(null)).toEqual({ snapshots: [], deltas: [] });
  });
});

describe("splitting legacy claim lists", () => {
  it("takes counts from a usable summary, else from the chart, and scores the pair", () => {
    const legacy = [
      {
        id: "L1",
        kind: "patent",
        claims: [
          { claim: 1, summary: { score: 0.9, matched: 2, total: 4, references: [[3]] }, content: JSON.stringify(chart("no")) },
          { claim: 2, summary: { score: 0.1, matched: 0, total: 3, failed: true, dependsOn: [1] }, content: JSON.stringify(chart("yes", "omit")) },
          { claim: 3, summary: null, content: JSON.stringify(chart("yes", "probably-yes", "no", "no")) },
          { claim: 4, summary: { score: "high" }, content: null },
        ],
      },
      { id: "L2", kind: "product", claims: [] },
      { kind: "patent", claims: [] },
    ];
    expect(splitClaims(legacy)).toEqual({
      values: {
        L1: [
          { kind: "patent", claim: 1, matched: 2, total: 4, references: [[3]], score: 0.5 },
          { kind: "patent", claim: 2, dependsOn: [1], matched: 1, total: 1, references: [], score: 1 },
          { kind: "patent", claim: 3, matched: 2, total: 4, references: [], score: 0.5 },
          { kind: "patent", claim: 4, references: [] },
        ],
        L2: [],
      },
    });
  });
});

describe("the store client with the claim chart's upkeep", () => {
  let store: FakeStore;
  let warnings: string[];
  beforeEach(() => {
    store = installFakeStore();
    store.databases = [databaseEntry(DB)];
    warnings = [];
    vi.spyOn(console, "warn").mockImplementation((message: string) => void warnings.push(message));
  });
  const writes = () => store.mutated().filter((m) => m.fnName.startsWith("mapping")).map((m) => [m.fnName, m.args, m.silent]);

  it("upgrades a legacy database before its first query", async () => {
    store
      .answer(DB, "mapping_ref_docs", { snapshots: [], deltas: [] })
      .answer(DB, "database_get", { metadata: {} })
      .answer(DB, "mapping_claims_legacy", [{ id: "L1", kind: "patent", claims: [{ claim: 1, summary: null, content: JSON.stringify(chart("yes", "no")) }] }]);
    await new LocalStoreClient(mappingUpkeep).query(DB, "pages_by_db");
    expect(writes()).toEqual([
      ["mapping_refs:rewrite", { snapshots: [], deltas: [] }, true],
      ["mapping_claims:split", { values: { L1: [{ kind: "patent", claim: 1, references: [], matched: 1, total: 2, score: 0.5 }] } }, true],
    ]);
  });

  it("writes new counts and the scores they move after a chart is submitted, and nothing when they hold", async () => {
    const v1 = { _id: "v1", record: "EP1", attribute: "EP9", value: { kind: "patent", claim: 1, matched: 0, total: 2, references: [], score: 0 } };
    const v2 = { _id: "v2", record: "EP1", attribute: "EP9", value: { kind: "patent", claim: 2, matched: 1, total: 1, references: [[1]], score: 0.25 } };
    store.answer(DB, "mapping_ref_docs", null).answer(DB, "database_get", { metadata: { mapping_claim_values: true } });
    store.answer(DB, "value_get", v1).answer(DB, "mapping_claims", [v1, v2]);
    const client = new LocalStoreClient(mappingUpkeep);
    await client.mutate(DB, "mappings:submitSnapshot", { id: "v1", version: 1, content: JSON.stringify(chart("yes", "no")) });
    expect(writes()).toEqual([
      ["mappings:submitSnapshot", { id: "v1", version: 1, content: JSON.stringify(chart("yes", "no")) }, false],
      ["mappings:value", { id: "v1", value: { kind: "patent", claim: 1, references: [], matched: 1, total: 2, score: 0.5 } }, true],
      ["mappings:score", { id: "v2", score: 2 / 3 }, true],
    ]);
    store.answer(DB, "value_get", { ...v1, value: { ...v1.value, matched: 1, total: 2, score: 0.5 } });
    await client.mutate(DB, "mappings:submitSnapshot", { id: "v1", version: 2, content: JSON.stringify(chart("yes", "no")) });
    expect(writes().map(([name]) => name)).toEqual(["mappings:submitSnapshot", "mappings:value", "mappings:score", "mappings:submitSnapshot"]);
    expect(warnings).toEqual([]);
  });
});
