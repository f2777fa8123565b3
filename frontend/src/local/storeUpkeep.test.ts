import { beforeEach, describe, expect, it, vi } from "vitest";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../test/fakeStore";
import { LocalStoreClient, type StoreUpkeep } from "./storeClient";

type Row = Record<string, unknown>;

const DB = lid("d1");

let store: FakeStore;
let warnings: string[];

beforeEach(() => {
  store = installFakeStore();
  store.databases = [databaseEntry(DB)];
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((message: string) => void warnings.push(message));
});

/** The query and mutation names sent, in order (the trash filter's own reads left out). */
const sent = () =>
  store.bridge.calls
    .filter((c) => c.command === "local_query" || c.command === "local_mutate")
    .map((c) => String((c.args as Row).name ?? (c.args as Row).fnName))
    .filter((name) => name !== "trashed_ids");

describe("the mapping upgrade", () => {
  const upkeep: StoreUpkeep = {
    rewriteRefs: (docs) => ({ snapshots: (docs as Row).snapshots, deltas: [] }),
    splitClaims: (legacy) => ({ values: { v1: legacy } }),
  };

  it("rewrites old references and splits claim lists once per database, before the first call", async () => {
    store.answer(DB, "mapping_ref_docs", { snapshots: [{ key: "k" }] }).answer(DB, "database_get", { metadata: {} }).answer(DB, "mapping_claims_legacy", [{ id: "v1" }]);
    const client = new LocalStoreClient(upkeep);
    await Promise.all([client.query(DB, "pages_by_db"), client.mutate(DB, "pages:rename", { page: "p" })]);
    await client.query(DB, "pages_by_db");
    expect(sent()).toEqual(["mapping_ref_docs", "mapping_refs:rewrite", "database_get", "mapping_claims_legacy", "mapping_claims:split", "pages_by_db", "pages:rename", "pages_by_db"]);
    const writes = store.mutated().slice(0, 2);
    expect(writes.map((w) => [w.args, w.silent])).toEqual([
      [{ snapshots: [{ key: "k" }], deltas: [] }, true],
      [{ values: { v1: [{ id: "v1" }] } }, true],
    ]);
  });

  it("skips what is done already, and runs again after the database is purged", async () => {
    store.answer(DB, "mapping_ref_docs", null).answer(DB, "database_get", { metadata: { mapping_claim_values: true } });
    const client = new LocalStoreClient(upkeep);
    await client.query(DB, "pages_by_db");
    await client.purgeDatabase(DB);
    await client.query(DB, "pages_by_db");
    expect(sent()).toEqual(["mapping_ref_docs", "database_get", "pages_by_db", "mapping_ref_docs", "database_get", "pages_by_db"]);
  });

  it("logs a failure and lets the calls through", async () => {
    store.answer(DB, "mapping_ref_docs", { snapshots: [] });
    store.mutations.set("mapping_refs:rewrite", () => {
      throw { kind: "io", message: "disk full" };
    });
    const client = new LocalStoreClient(upkeep);
    expect(await client.query(DB, "pages_by_db")).toEqual([]);
    expect(warnings).toContain(`[local] mapping upgrade failed for ${DB}`);
  });
});

describe("ghost operations", () => {
  const image = (before: Row | null, after: Row) => ({ table: "pages", id: "p", before, after });
  const client = () => new LocalStoreClient({ derivedFields: { pages: ["order"] } });

  it.each<[string, Row[], boolean]>([
    ["only bookkeeping and derived fields moved", [image({ name: "A", updated_at: 1, org: "o", order: 1 }, { name: "A", updated_at: 2, org: "p", order: 2 })], true],
    ["a field changed", [image({ name: "A", updated_at: 1 }, { name: "B", updated_at: 2 })], false],
    ["a row was created", [image(null, { name: "A" })], false],
    ["one of two images changed", [image({ name: "A" }, { name: "A" }), image({ name: "A" }, { name: "C" })], false],
  ])("%s: retired %s", async (_, images, retired) => {
    store.answer(DB, "operations_last", { _id: "op1", step: "s1", images });
    await client().mutate(DB, "pages:rename", { page: "p" }, { step: "s1" });
    const retire = store.mutated().filter((m) => m.fnName === "operations:retire");
    expect(retire.map((m) => [m.args, m.silent])).toEqual(retired ? [[{ operations: ["op1"] }, true]] : []);
  });

  it("checks only stepped mutations outside the operations module, and logs a failure", async () => {
    await client().mutate(DB, "pages:rename", {});
    await client().mutate(DB, "operations:undo", {}, { step: "s1" });
    expect(sent()).toEqual(["pages:rename", "operations:undo"]);
    store.answer(DB, "operations_last", () => {
      throw { kind: "io", message: "locked" };
    });
    await client().mutate(DB, "pages:rename", {}, { step: "s2" });
    expect(warnings).toContain("[local] ghost operation check failed for pages:rename");
  });
});

describe("claim counts", () => {
  const doc = { type: "doc", content: [{ type: "paragraph" }] };
  const writes = [
    { fnName: "mappings:value", args: { id: "v1", value: { claim: 1, matched: 1, total: 2 } } },
    { fnName: "mappings:score", args: { id: "v2", score: 0.5 } },
  ];
  let seen: { row: Row; content: unknown; pair: unknown[] }[];
  const client = () =>
    new LocalStoreClient({
      recount: async (row, content, pair) => {
        seen.push({ row, content, pair: await pair() });
        return writes;
      },
    });
  beforeEach(() => {
    seen = [];
    store.answer(DB, "mapping_claims", (params) => [{ _id: "v2", asked: params }]);
  });

  it.each<[string, Row | null, unknown, boolean]>([
    ["a mapping", { _id: "v1", record: "EP1", attribute: "EP2", value: { claim: 1 } }, JSON.stringify(doc), true],
    ["a note row", { _id: "v1", value: { text: "x" } }, JSON.stringify(doc), false],
    ["an empty document", { _id: "v1", value: { claim: 1 } }, JSON.stringify({ type: "doc", content: [] }), false],
    ["a text that is no document", { _id: "v1", record: "EP1", attribute: "EP2", value: { claim: 1 } }, "{", false],
  ])("%s: written %s", async (_, row, content, written) => {
    store.answer(DB, "value_get", row);
    await client().mutate(DB, "mappings:submitSnapshot", { id: "v1", content });
    const sentWrites = store.mutated().filter((m) => m.fnName !== "mappings:submitSnapshot");
    expect(sentWrites.map((m) => [m.fnName, m.args, m.silent])).toEqual(written ? writes.map((w) => [w.fnName, w.args, true]) : []);
    if (written) expect(seen.map((s) => [s.content, s.pair])).toEqual([[doc, [{ _id: "v2", asked: { record: "EP1", attribute: "EP2" } }]]]);
  });

  it("parses a snapshot's text only for a claim chart's row, not a note's", async () => {
    const parse = vi.spyOn(JSON, "parse");
    const content = JSON.stringify(doc);
    const parsed = () => parse.mock.calls.filter(([text]) => text === content).length;
    store.answer(DB, "value_get", { _id: "v1", value: { text: "x" } });
    await client().mutate(DB, "notes:submitSnapshot", { id: "v1", content });
    expect(parsed()).toBe(0);
    store.answer(DB, "value_get", { _id: "v1", record: "EP1", attribute: "EP2", value: { claim: 1 } });
    await client().mutate(DB, "mappings:submitSnapshot", { id: "v1", content });
    expect(parsed()).toBe(1);
  });

  it("counts nothing when the submission answered, and logs a failure", async () => {
    store.mutations.set("notes:submitSnapshot", { rebase: true });
    store.answer(DB, "value_get", { _id: "v1", value: { claim: 1, score: 0 } });
    await client().mutate(DB, "notes:submitSnapshot", { id: "v1", content: JSON.stringify(doc) });
    expect(store.mutated().map((m) => m.fnName)).toEqual(["notes:submitSnapshot"]);
    store.mutations.set("notes:submitSnapshot", null);
    store.mutations.set("mappings:value", () => {
      throw { kind: "io", message: "locked" };
    });
    await client().mutate(DB, "notes:submitSnapshot", { id: "v1", content: JSON.stringify(doc) });
    expect(warnings).toContain("[local] claim counts failed for v1");
  });
});
