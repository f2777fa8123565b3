import { beforeEach, describe, expect, it } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../test/fakeStore";
import { LOCAL_REFUSAL } from "./errors";
import { watchImport, type ImportProgress } from "./imports";
import { LocalData } from "./localData";
import { LocalRouter } from "./router";
import { LocalStoreClient } from "./storeClient";

type Row = Record<string, unknown>;

const DB = lid("d1");

let store: FakeStore;
let router: LocalRouter;
let previews: Row[];
// The cloud search: `total` hits named by kind and position.
let total: number;

function hit(kind: string, n: number) {
  return kind === "patent" ? `US${n}` : kind === "paper" ? `W1${n}` : `std:${n}`;
}

beforeEach(async () => {
  store = installFakeStore();
  store.databases = [databaseEntry(DB)];
  store.mutations.set("records:insert", (args: Row) => ({ inserted: args.records, duplicates: [] }));
  previews = [];
  total = 0;
  const data = new LocalData(new LocalStoreClient());
  router = new LocalRouter(data, {
    write: {
      previewSearch: async (request) => {
        previews.push(request);
        const end = Math.min(request.offset + request.limit, total);
        return Array.from({ length: Math.max(0, end - request.offset) }, (_, i) => hit(request.object, request.offset + i));
      },
    },
  });
  router.attachCloud(new FakeCloud());
  await data.refresh();
});

const inserts = () => store.mutated().filter((m) => m.fnName === "records:insert");

describe("routeAction", () => {
  it.each<[string, Row, unknown]>([
    ["records:insert", { database: DB, object: "paper" }, { kind: "local", key: "" }],
    ["records:importRecords", { database: DB, object: "standard" }, { kind: "local", key: "" }],
    ["records:remove", { database: DB, object: "patent" }, { kind: "local", key: "" }],
    ["records:insert", { database: DB, object: "product" }, { kind: "reject", reason: LOCAL_REFUSAL }],
    ["agents:run", { database: DB }, { kind: "reject", reason: LOCAL_REFUSAL }],
    ["records:insert", { database: "clouddb", object: "paper" }, { kind: "cloud" }],
  ])("%s %j", (name, args, route) => {
    expect(router.routeAction(name, args)).toEqual(route);
  });
});

describe("records:insert and records:remove", () => {
  it("keeps distinct ids of the kind and answers the others as not found", async () => {
    const answer = await router.runLocalAction("records:insert", {
      database: DB,
      object: "paper",
      records: ["W11", "US1", "W11", 7, "std:1"],
      step: "s1",
    });
    expect(inserts().map((m) => [m.args, m.step])).toEqual([[{ database: DB, object: "paper", records: ["W11"] }, "s1"]]);
    expect(answer).toEqual({ inserted: ["W11"], duplicates: [], notFound: ["US1", "std:1"] });
  });

  it("inserts every patent id", async () => {
    await router.runLocalAction("records:insert", { database: DB, object: "patent", records: ["US1", "EP2", "US1"] });
    expect(inserts()[0].args.records).toEqual(["US1", "EP2"]);
  });

  it("removes through records:removeMany", async () => {
    await router.runLocalAction("records:remove", { database: DB, object: "patent", records: ["US1"], step: "s1" });
    expect(store.mutated().map((m) => [m.fnName, m.args, m.step])).toEqual([["records:removeMany", { database: DB, object: "patent", records: ["US1"] }, "s1"]]);
  });
});

describe("records:importRecords", () => {
  const filters = [{ attribute: "Title", operator: "contains", value: "gear" }, { attribute: "Year", hidden: true }];
  const visible = [filters[0]];
  const run = (object: string, extra: Row) => router.runLocalAction("records:importRecords", { database: DB, object, ...extra });

  it("imports an included selection of papers without searching", async () => {
    const answer = await run("paper", { selection: { mode: "include", records: ["W11", "W11", "US1", "W12"] } });
    expect(previews).toEqual([]);
    expect(inserts().map((m) => m.args.records)).toEqual([["W11", "W12"]]);
    expect(answer).toMatchObject({ requested: 16_000, inserted: 2 });
  });

  it("refuses papers by a query with no visible filter", async () => {
    await expect(run("paper", { query: { filters: [filters[1]] } })).rejects.toThrow("Query has no active filters.");
  });

  it("pages standards 100 at a time, skips excluded ids, and inserts in chunks of 500, only the last loud", async () => {
    total = 2_000;
    const answer = await run("standard", {
      query: { filters, limit: 900, sorting: { field: "date" } },
      selection: { mode: "exclude", records: ["std:0", "std:5"] },
    });
    expect(previews.map((p) => p.offset)).toEqual([0, 100, 200, 300, 400, 500, 600, 700, 800, 900]);
    expect(previews[0]).toEqual({ object: "standard", filters: visible, sorting: { field: "date" }, offset: 0, limit: 100 });
    const chunks = inserts();
    expect(chunks.map((m) => (m.args.records as string[]).length)).toEqual([500, 400]);
    expect(chunks.map((m) => m.silent)).toEqual([true, false]);
    expect((chunks[0].args.records as string[]).slice(0, 5)).toEqual(["std:1", "std:2", "std:3", "std:4", "std:6"]);
    expect(chunks[0].args.imported).toBeUndefined();
    expect(chunks[1].args.imported).toEqual({ count: 900, object: "standard", filters: visible, limit: 900, sorting: { field: "date" } });
    expect(answer).toMatchObject({ requested: 900, inserted: 900 });
  });

  it("says so when the search's depth gives fewer papers than asked for", async () => {
    total = 50_000;
    const answer = await run("paper", { query: { filters }, recordCount: 20_000 });
    expect(previews.at(-1)?.offset).toBe(9_900);
    expect(inserts().at(-1)?.args.imported).toMatchObject({ count: 10_000, limit: 16_000 });
    expect(answer).toMatchObject({ requested: 16_000, inserted: 10_000 });
  });

  it.each<[string, string]>([
    ["include", "is any of"],
    ["exclude", "is not any of"],
  ])("imports patents by the filters and a Number filter for a %s selection, 2,000 at a time", async (mode, operator) => {
    total = 4_500;
    const answer = await run("patent", { filters, limit: 200_000, selection: { mode, records: ["US1"] } });
    const sent = [...visible, { combination: "And", field: "Number", operator, value: ["US1"] }];
    expect(previews.map((p) => [p.offset, p.limit])).toEqual([
      [0, 2000],
      [2000, 2000],
      [4000, 2000],
    ]);
    expect(previews[0].filters).toEqual(sent);
    expect(inserts().length).toBe(9);
    expect(answer).toMatchObject({ requested: 100_000, inserted: 4_500 });
  });

  it("reports each page found and each chunk added to the watchers of its step, and to no one after", async () => {
    total = 2_500;
    const seen: ImportProgress[] = [];
    const stop = watchImport("s1", (p) => seen.push(p));
    const other: ImportProgress[] = [];
    watchImport("s2", (p) => other.push(p));
    await run("patent", { filters, recordCount: 1_200, step: "s1" });
    expect(seen.map((p) => [p.phase, p.done, p.total])).toEqual([
      ["finding", 1_200, 1_200],
      ["adding", 0, 1_200],
      ["adding", 500, 1_200],
      ["adding", 1_000, 1_200],
      ["adding", 1_200, 1_200],
    ]);
    expect(other).toEqual([]);
    stop();
    await run("patent", { filters, recordCount: 10, step: "s1" });
    expect(seen.length).toBe(5);
  });

  it("stops at the record count", async () => {
    total = 10_000;
    await run("patent", { filters, recordCount: 2_500 });
    expect(previews.length).toBe(2);
    expect(inserts().flatMap((m) => m.args.records as string[]).length).toBe(2_500);
  });
});
