import { emptyHistory } from "./history";
import { beforeEach, describe, expect, it } from "vitest";
import { databaseEntry, installFakeStore, lid, type FakeStore, type LocalAnswer } from "../test/fakeStore";
import { LocalData } from "./localData";
import { RESOLVERS } from "./resolvers";
import { LocalStoreClient } from "./storeClient";

const DB = lid("d1");
const BIN = lid("d2");

let store: FakeStore;
let data: LocalData;

beforeEach(async () => {
  store = installFakeStore();
  store.databases = [databaseEntry(DB, { name: "Alpha" }), databaseEntry(BIN, { name: "Binned", deletedAt: 77 })];
  data = new LocalData(new LocalStoreClient(), {
    history: { ...emptyHistory, getStack: async (db) => ({ undo: { step: `top of ${db}` }, redo: null }), purge: async () => {} },
  });
  await data.refresh();
});

type Row = Record<string, unknown>;
const m = (id: string, attribute: string, claim: number, extra: Row = {}) => ({
  _id: id,
  record: "EP1",
  attribute,
  _creationTime: 100 - claim,
  value: { kind: "patent", claim },
  ...extra,
});

// Each row: the cloud call, the canned local answers, the expected answer and
// the local queries asked with their parameters.
const table: [string, Row, Record<string, unknown>, unknown, [string, Row][]?][] = [
  ["databases:get", {}, { database_get: { _id: DB } }, { _id: DB }, [["database_get", {}]]],
  ["pages:get", { page: "p1" }, { page_get: { _id: "p1" } }, { _id: "p1" }, [["page_get", { page: "p1" }]]],
  ["pages:getManyByDatabase", {}, { pages_by_db: [{ _id: "p1" }] }, [{ _id: "p1" }], [["pages_by_db", {}]]],
  ["charts:get", { database: DB, chart: "c2" }, { charts_all: [{ _id: "c1" }, { _id: "c2" }] }, { _id: "c2" }],
  ["charts:get", { database: undefined, chart: "c2" }, { charts_all: [{ _id: "c2" }] }, null, []],
  ["charts:getManyByPage", { page: "p1" }, { charts_by_page: [{ _id: "c1", page: "p1" }] }, [{ _id: "c1", page: "p1" }], [["charts_by_page", { page: "p1" }]]],
  ["attributes:getManyByDatabaseAndObject", { object: "patent" }, { attributes_by_db_object: [{ _id: "a1" }] }, [{ _id: "a1" }], [["attributes_by_db_object", { object: "patent" }]]],
  ["values:getManyByAttribute", { attribute: "a1" }, { values_by_attribute: [{ _id: "v1", attribute: "a1" }] }, [{ _id: "v1", attribute: "a1" }], [["values_by_attribute", { attribute: "a1" }]]],
  ["values:getByRecordAndAttribute", { record: "EP1", attribute: "a1" }, { values_by_record_attrs: [{ _id: "v1", attribute: "a1" }] }, { _id: "v1", attribute: "a1" }, [["values_by_record_attrs", { record: "EP1", attributes: ["a1"] }]]],
  ["values:get", { value: "v1" }, { value_get: { _id: "v1", attribute: "a1" } }, { _id: "v1", attribute: "a1" }, [["value_get", { value: "v1" }]]],
  ["values:getManyByRecord", { record: "EP1" }, { values_by_record: [] }, [], [["values_by_record", { record: "EP1" }]]],
  ["values:getManyByRecordAndAttributes", { record: "EP1", attributes: ["a1"] }, {}, [], [["values_by_record_attrs", { record: "EP1", attributes: ["a1"] }]]],
  ["files:get", { key: "k1" }, { media_attachment: { key: "k1" } }, { key: "k1" }, [["media_attachment", { key: "k1" }]]],
  ["files:getMany", { keys: ["k1"] }, {}, [], [["media_attachments", { keys: ["k1"] }]]],
  ["files:getNames", { keys: ["k1"] }, { media_names: { k1: "a.pdf" } }, { k1: "a.pdf" }, [["media_names", { keys: ["k1"] }]]],
  ["files:getManyByDatabase", { kind: "image", offset: 0, limit: 10 }, {}, [], [["media_gallery", { kind: "image", offset: 0, limit: 10 }]]],
  ["products:get", { product: "x" }, { product_get: { _id: "x" } }, { _id: "x" }, [["product_get", { product: "x" }]]],
  ["products:getManyByDatabase", {}, {}, [], [["products_by_db", {}]]],
  ["products:searchByDatabase", { search: "x" }, {}, [], [["products_search", { query: "x" }]]],
  ["products:getSnapshot", { id: "n" }, { note_snapshot: { version: 3 } }, { version: 3 }, [["note_snapshot", { id: "n" }]]],
  ["notes:getSnapshot", { id: "n" }, { note_snapshot: null }, null, [["note_snapshot", { id: "n" }]]],
  ["mappings:getSnapshot", { id: "n" }, {}, [], [["note_snapshot", { id: "n" }]]],
  ["products:latestVersion", { id: "n" }, { note_latest_version: 4 }, 4, [["note_latest_version", { id: "n" }]]],
  ["notes:latestVersion", { id: "n" }, { note_latest_version: null }, null, [["note_latest_version", { id: "n" }]]],
  ["mappings:latestVersion", { id: "n" }, { note_latest_version: 1 }, 1, [["note_latest_version", { id: "n" }]]],
  [
    "notes:getMeta",
    { note: "v1" },
    {
      value_get: { _id: "v1", record: "pr1", attribute: "a1" },
      attributes_by_db: [{ _id: "a1", name: "Notes", type: "note" }],
      product_get: { _id: "pr1", name: "Widget" },
    },
    { _id: "v1", record: "pr1", recordName: "Widget", attribute: { _id: "a1", name: "Notes" } },
  ],
  ["notes:getMeta", { note: "v1" }, { value_get: null }, null],
  [
    "mappings:getManyByKind",
    { kind: "product" },
    { mappings_all: [m("m1", "a", 1, { value: { kind: "product", claim: 1 } }), m("m2", "a", 2)] },
    { page: [m("m1", "a", 1, { value: { kind: "product", claim: 1 } })], isDone: true, continueCursor: "" },
  ],
  [
    "mappings:get",
    { patent: "EP1", target: "T", claim: 2 },
    { mapping_claims: [m("m1", "T", 1), m("m2", "T", 2)] },
    { _id: "m2", claim: 2, value: { kind: "patent", claim: 2 } },
    [["mapping_claims", { record: "EP1", attribute: "T" }]],
  ],
  [
    "mappings:getMany",
    { patent: "EP1", target: "T" },
    { mapping_claims: [m("m3", "T", 3), m("m1", "T", 1)] },
    [
      { _id: "m1", claim: 1, value: { kind: "patent", claim: 1 } },
      { _id: "m3", claim: 3, value: { kind: "patent", claim: 3 } },
    ],
  ],
  [
    "mappings:getManyByClaim",
    { patent: "EP1", claim: 1 },
    { mappings_by_record: [m("new", "T2", 1, { _creationTime: 9 }), m("old", "T1", 1, { _creationTime: 2 }), m("other", "T1", 2)] },
    [
      { patent: "EP1", target: "T1", kind: "patent", claims: [{ _id: "old", claim: 1, value: { kind: "patent", claim: 1 } }] },
      { patent: "EP1", target: "T2", kind: "patent", claims: [{ _id: "new", claim: 1, value: { kind: "patent", claim: 1 } }] },
    ],
  ],
  ["mappings:getTargetsBySubject", { patent: "EP1" }, { mappings_by_record: [m("a", "T1", 1), m("b", "T2", 1), m("c", "T1", 2)] }, ["T1", "T2"]],
  [
    "mappings:getManyBySubject",
    { patent: "EP1" },
    { mappings_by_record: [m("b", "T1", 2), m("c", "T2", 1), m("a", "T1", 1)] },
    [
      { patent: "EP1", target: "T2", kind: "patent", claims: [{ _id: "c", claim: 1, value: { kind: "patent", claim: 1 } }] },
      {
        patent: "EP1",
        target: "T1",
        kind: "patent",
        claims: [
          { _id: "a", claim: 1, value: { kind: "patent", claim: 1 } },
          { _id: "b", claim: 2, value: { kind: "patent", claim: 2 } },
        ],
      },
    ],
  ],
  [
    "mappings:getManyByTarget",
    { target: "T" },
    { mappings_by_attribute: [m("b", "T", 2, { record: "EP2" }), m("a", "T", 1)] },
    [
      { patent: "EP1", target: "T", kind: "patent", claims: [{ _id: "a", claim: 1, value: { kind: "patent", claim: 1 } }] },
      { patent: "EP2", target: "T", kind: "patent", claims: [{ _id: "b", claim: 2, value: { kind: "patent", claim: 2 } }] },
    ],
    [["mappings_by_attribute", { attribute: "T" }]],
  ],
  ["messages:getMany", { agent: "g" }, {}, [], [["agent_messages", { agent: "g" }]]],
  ["agents:get", { agent: "g" }, { agent_context: { _id: "g" } }, { _id: "g" }, [["agent_context", { agent: "g" }]]],
  [
    "agents:getManyByDatabase",
    { limit: 5 },
    { agents_history: [{ _id: "g1", status: "failed", order: 2 }, { _id: "g2", status: "running", order: "x" }, { _id: "g3" }] },
    [
      { _id: "g1", state: "failed", order: 2 },
      { _id: "g2", state: "completed" },
      { _id: "g3", state: "completed" },
    ],
    [["agents_history", { limit: 5 }]],
  ],
  ["exports:getManifest", {}, { manifest: { exportVersion: 1 } }, { exportVersion: 1 }, [["manifest", {}]]],
  ["exports:getManifest", { object: "paper" }, { manifest: { exportVersion: 2 } }, { exportVersion: 2 }, [["manifest", { object: "paper" }]]],
  ["exports:getRemovals", {}, { manifest: { exportVersion: 1 } }, { removed: [] }],
  ["exports:getRemovals", {}, { manifest: { removed: [["EP1"]] } }, { removed: [["EP1"]] }],
  ["operations:getStack", {}, {}, { undo: { step: `top of ${DB}` }, redo: null }, []],
  ["operations:get", { operation: `${DB}:op1` }, {}, { _id: `${DB}:op1`, kind: "page", database: DB, members: ["p1"], trash: { kind: "page", pages: ["p1"], names: ["Intro"] }, deletedAt: 5 }, []],
  ["operations:get", { operation: `${DB}:nope` }, {}, null, []],
  ["databases:getTrashed", { database: DB }, {}, null, []],
  ["images:getUrl", { key: "k" }, { media_data_url: "data:image/png;base64,AA==" }, "data:image/png;base64,AA==", [["media_data_url", { key: "k" }]]],
  ["events:getManyByDatabase", {}, {}, [], [["events_by_db", {}]]],
  ["replays:getManyByProduct", { product: "x" }, {}, [], []],
  ["usages:getManyByProduct", { product: "x" }, {}, [], []],
  ["notes:getVersions", { id: "n" }, {}, [], []],
  ["products:getVersions", { id: "x" }, {}, [], []],
  ["mappings:getVersions", { id: "m" }, {}, [], []],
  ["agents:getChildren", { agent: "g" }, {}, [], []],
];

describe("the local routing table", () => {
  it("has a row for every name it answers", () => {
    expect(new Set(table.map(([name]) => name))).toEqual(new Set(Object.keys(RESOLVERS)));
  });

  it.each(table)("%s %j", async (name, args, canned, expected, asked) => {
    for (const [query, answer] of Object.entries(canned)) store.answer(DB, query, answer as LocalAnswer);
    store.answer(DB, "operations_trash", [{ _id: "op1", trash: { kind: "page", pages: ["p1"], names: ["Intro"] }, deletedAt: 5 }]);
    await data.scanTrash(DB);
    const before = store.bridge.calls.length;
    await expect(data.queryOnce(DB, name, { database: DB, ...args })).resolves.toEqual(expected);
    if (asked) {
      const queries = store.bridge.calls
        .slice(before)
        .filter((c) => c.command === "local_query")
        .map((c) => c.args as { name: string; params: Row })
        .filter((q) => q.name !== "trashed_ids");
      expect(queries.map((q) => [q.name, q.params])).toEqual(asked);
    }
  });

  it("answers a trashed database's record and stack as gone, and lists it as trashed", async () => {
    store.answer(BIN, "database_get", { _id: BIN });
    await expect(data.queryOnce(BIN, "databases:get", { database: BIN })).resolves.toBeNull();
    await expect(data.queryOnce(BIN, "operations:getStack", { database: BIN })).resolves.toEqual({ undo: null, redo: null });
    await expect(data.queryOnce(BIN, "databases:getTrashed", { database: BIN })).resolves.toEqual({
      _id: BIN,
      name: "Binned",
      deletedAt: 77,
      canRestore: true,
      operation: BIN,
    });
  });
});
