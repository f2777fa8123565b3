import { emptyHistory } from "./history";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../test/fakeStore";
import { cacheKey } from "./ids";
import { LocalData, PURGE_INTERVAL_MS } from "./localData";
import { LocalStoreClient } from "./storeClient";

const A = lid("da");
const B = lid("db");

let store: FakeStore;
let data: LocalData;
let touched: string[];
let purges: number;
let warnings: string[];

/** Lets every pending promise and microtask run. */
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  store = installFakeStore();
  store.databases = [databaseEntry(A), databaseEntry(B)];
  touched = [];
  purges = 0;
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((message: string) => void warnings.push(message));
  data = new LocalData(new LocalStoreClient(), {
    onDatabaseTouched: (db) => touched.push(db),
    history: {
      ...emptyHistory,
      getStack: async () => ({ undo: null, redo: null }),
      purge: async () => {
        purges += 1;
        if (purges === 2) throw new Error("locked");
      },
    },
  });
});

afterEach(() => {
  data.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function watch(db: string, fn: string, args: Record<string, unknown> = { database: db }) {
  const key = cacheKey(db, fn, args);
  data.register(key, { db, fn, args });
  return key;
}

describe("the cache", () => {
  it("answers the old value while one background read runs, and keeps an equal answer's object", async () => {
    await data.start();
    let pages = [{ _id: lid("p1"), name: "Intro" }];
    store.answer(A, "pages_by_db", () => pages);
    const versions: number[] = [];
    data.subscribe(() => versions.push(data.version));
    const key = watch(A, "pages:getManyByDatabase");
    const reads = () => store.queries().filter((q) => q === `${A} pages_by_db`).length;

    expect(data.read(key)).toBeUndefined();
    expect(data.read(key)).toBeUndefined();
    await settle();
    const first = data.read(key);
    expect(first).toEqual(pages);
    expect(reads()).toBe(1);
    expect(data.ids.get(lid("p1"))).toBe(A);

    store.changed({ db: A });
    expect(data.read(key)).toBe(first);
    await settle();
    expect(data.read(key)).toBe(first);
    expect(reads()).toBe(2);

    pages = [{ _id: lid("p1"), name: "Renamed" }];
    const bumps = versions.length;
    store.changed({ db: A });
    store.changed({ db: B });
    await Promise.resolve();
    expect(versions.length).toBe(bumps + 1);
    data.read(key);
    await settle();
    expect(data.read(key)).toEqual(pages);
    expect(reads()).toBe(3);
  });

  it("learns local ids through arrays and id-less objects, not inside documents", () => {
    data.learn([{ page: [{ _id: lid("x1"), items: [{ _id: lid("hidden") }] }], other: { _id: lid("no") } }, { _id: "cloud" }], A);
    expect([...data.ids.keys()]).toEqual([lid("x1")]);
  });

  it("logs a failed read, and a name without a resolver once", async () => {
    await data.start();
    store.answer(A, "pages_by_db", () => {
      throw { kind: "sqlite", message: "disk I/O error" };
    });
    data.read(watch(A, "pages:getManyByDatabase"));
    data.read(watch(A, "teams:list"));
    data.read(watch(B, "teams:list"));
    await settle();
    expect(warnings.filter((w) => w === "[local] local query failed for pages:getManyByDatabase")).toHaveLength(1);
    expect(warnings.filter((w) => w === "[local] local query failed for teams:list")).toHaveLength(1);
    expect(store.bridge.calls.some((c) => JSON.stringify(c.args).includes("teams"))).toBe(false);
  });
});

describe("changes and the registry", () => {
  it("raises a changed database's generation, touches it, and scans its trash once per 300 ms", async () => {
    await data.start();
    expect(touched.sort()).toEqual([A, B].sort());
    const scans = () => store.queries().filter((q) => q === `${A} operations_trash`).length;
    const before = scans();
    const generation = data.generation(A);
    store.changed({ db: A });
    await vi.advanceTimersByTimeAsync(200);
    store.changed({ db: A });
    expect(data.generation(A)).toBe(generation + 2);
    expect(touched.filter((d) => d === A)).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(99);
    expect(scans()).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(scans()).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(scans()).toBe(before + 1);

    const lists = () => store.bridge.namesCalled("local_db_list").length;
    const listed = lists();
    store.changed({ registry: true });
    await settle();
    expect(lists()).toBe(listed + 1);
  });

  it("drops vanished databases, renews the trashed, tells of the newly trashed and learns each live one", async () => {
    const trashedNow: string[] = [];
    data.onTrashed((db) => trashedNow.push(db));
    store.answer(B, "products_by_db", [{ _id: lid("pr") }]);
    store.answer(B, "agent_ids", [{ _id: lid("ag") }]);
    await data.start();
    expect(data.ids.get(lid("pr"))).toBe(B);
    expect(data.ids.get(lid("ag"))).toBe(B);
    const key = watch(A, "pages:getManyByDatabase");
    data.read(key);
    await settle();
    expect(data.results.has(key)).toBe(true);

    const generationB = data.generation(B);
    store.databases = [databaseEntry(B, { deletedAt: 5 })];
    const asked = store.queries().length;
    await data.refresh();
    expect(data.dropped.has(A)).toBe(true);
    expect(data.results.has(key)).toBe(false);
    data.read(key);
    expect(data.generation(B)).toBe(generationB + 1);
    expect(trashedNow).toEqual([B]);
    // Nothing is read of a trashed database or a vanished one.
    expect(store.queries().slice(asked)).toEqual([]);

    await data.refresh();
    expect(trashedNow).toEqual([B]);
    expect(data.generation(B)).toBe(generationB + 1);
  });

  it("keeps trash entries that hold trash and are not finalizing, with their agents' titles", async () => {
    store.answer(A, "operations_trash", [
      { _id: "o1", trash: { kind: "page" }, deletedAt: 3, agent: "g1" },
      { _id: "o2", trash: { kind: "page" }, deletedAt: 3, finalizingAt: 4 },
      { _id: "o3", trash: null, deletedAt: 3 },
      { _id: "o4", trash: { kind: "chart" } },
    ]);
    store.answer(A, "agents_history", (p) => (p.limit === 1000 ? [{ _id: "g1", title: "Researcher" }] : []));
    await data.start();
    expect(data.trashEntries.get(A)?.map((e) => e._id)).toEqual(["o1"]);
    expect(data.agentTitles.get("g1")).toBe("Researcher");
    expect(data.hasTrash()).toBe(true);
  });

  it("logs the failures of background work with their texts", async () => {
    store.answer(A, "operations_trash", () => {
      throw { kind: "io", message: "gone" };
    });
    await data.start();
    expect(warnings).toContain(`[local] local trash scan failed for ${A}`);
    store.bridge.answers.local_db_list = () => {
      throw { kind: "lock", message: "busy" };
    };
    await data.refresh();
    expect(warnings).toContain("[local] listDatabases failed");
  });

  it("purges the trash once after start, then every six hours, logging a failure", async () => {
    await data.start();
    expect(purges).toBe(1);
    await vi.advanceTimersByTimeAsync(PURGE_INTERVAL_MS - 1);
    expect(purges).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(purges).toBe(2);
    expect(warnings).toContain("[local] local trash purge failed");
    await vi.advanceTimersByTimeAsync(PURGE_INTERVAL_MS);
    expect(purges).toBe(3);
  });
});
