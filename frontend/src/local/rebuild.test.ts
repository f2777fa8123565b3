import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../test/fakeStore";
import { COLUMN_ACTIONS, FETCH_PAUSE_MS, REBUILD_DELAY_MS, RebuildScheduler, recordRebuildCalls, shortfallText, useDocumentsFetchStore, useRecordFetchStore } from "./rebuild";
import { LocalStoreClient } from "./storeClient";

type Row = Record<string, unknown>;

const A = lid("da");
const B = lid("db");
const BASE = "https://docs.example";

let store: FakeStore;
let cloud: FakeCloud;
let base: string | undefined;
let scheduler: RebuildScheduler;
let warnings: string[];

const settle = () => vi.advanceTimersByTimeAsync(0);
const rebuilds = () => store.bridge.calls.filter((c) => c.command.endsWith("_rebuild")).map((c) => [c.command, c.args]);

beforeEach(() => {
  vi.useFakeTimers();
  store = installFakeStore();
  store.databases = [databaseEntry(A), databaseEntry(B)];
  cloud = new FakeCloud();
  base = BASE;
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((message: string) => void warnings.push(message));
  scheduler = new RebuildScheduler({ client: new LocalStoreClient(), patentDocumentsBaseUrl: () => base, cloud: () => cloud });
});

afterEach(() => {
  scheduler.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("rebuild scheduling", () => {
  it("rebuilds 800 ms after the last touch, one timer per database", async () => {
    scheduler.touch(A);
    await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS - 100);
    scheduler.touch(A);
    scheduler.touch(B);
    await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS - 1);
    expect(rebuilds()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    for (const db of [A, B])
      expect(rebuilds().filter(([, args]) => (args as Row).db === db)).toEqual([
        ["local_export_rebuild", { db, patentDocumentsBaseUrl: BASE, onProgress: expect.anything() }],
        ["local_records_rebuild", { db, kind: "paper" }],
        ["local_records_rebuild", { db, kind: "standard" }],
      ]);
  });

  it("does nothing without a documents address", async () => {
    base = undefined;
    scheduler.touch(A);
    await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS);
    expect(store.bridge.calls).toEqual([]);
  });

  it("reschedules a rebuild that finds one running for the same database", async () => {
    let finish!: () => void;
    store.bridge.answers.local_export_rebuild = () => new Promise<void>((resolve) => (finish = resolve));
    scheduler.touch(A);
    await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS);
    scheduler.touch(A);
    await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS);
    expect(rebuilds().filter(([c]) => c === "local_export_rebuild").length).toBe(1);
    store.bridge.answers.local_export_rebuild = () => null;
    finish();
    await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS);
    expect(rebuilds().filter(([c]) => c === "local_export_rebuild").length).toBe(2);
  });

  it("caches the cloud's columns of pending papers 100 at a time, missing ones as null, before their rebuild", async () => {
    const pending = Array.from({ length: 150 }, (_, i) => `10.1/${i}`);
    store.answer(A, "records_pending", (params: Row) => (params.object === "paper" ? pending : []));
    cloud.on(COLUMN_ACTIONS.paper, (args: Row) => (args.ids as string[]).filter((id) => id !== "10.1/3").map((id) => ({ id, doc: { title: id } })));
    store.bridge.answers.local_export_rebuild = () => Promise.reject({ kind: "io", message: "offline" });
    scheduler.touch(A);
    await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS);
    expect(cloud.calls.map((c) => [c.kind, c.name, (c.args.ids as string[]).length])).toEqual([
      ["action", COLUMN_ACTIONS.paper, 100],
      ["action", COLUMN_ACTIONS.paper, 50],
    ]);
    const [cache] = store.mutated();
    expect(cache.fnName).toBe("records:cache");
    expect(cache.silent).toBe(true);
    expect(cache.args.object).toBe("paper");
    const rows = cache.args.rows as { id: string; doc: unknown }[];
    expect(rows.length).toBe(150);
    expect(rows.slice(2, 4)).toEqual([
      { id: "10.1/2", doc: { title: "10.1/2" } },
      { id: "10.1/3", doc: null },
    ]);
    expect(store.bridge.log.filter((c) => c === "local_mutate" || c === "local_records_rebuild")).toEqual([
      "local_mutate",
      "local_records_rebuild",
      "local_records_rebuild",
    ]);
    expect(warnings).toContain("[local] local export rebuild failed");
  });

  it("counts the records whose columns it has fetched, until the rebuild command takes over or the fetch fails", async () => {
    const pending = Array.from({ length: 250 }, (_, i) => `10.1/${i}`);
    store.answer(A, "records_pending", (params: Row) => (params.object === "paper" ? pending : ["s/1"]));
    const batches: (() => void)[] = [];
    cloud.on(COLUMN_ACTIONS.paper, (args: Row) => new Promise((resolve) => batches.push(() => resolve((args.ids as string[]).map((id) => ({ id, doc: {} }))))));
    cloud.on(COLUMN_ACTIONS.standard, () => {
      throw new Error("503");
    });
    // What a view sees at each change: the counts, and whether the command's call is in flight.
    const seen: string[] = [];
    const look = () => {
      const count = useRecordFetchStore.getState().counts[`${A}:paper`];
      const rebuilding = recordRebuildCalls.calls().some((args) => (args as Row).db === A);
      seen.push(`${count ? `${count.done}/${count.total}` : "-"}${rebuilding ? " rebuilding" : ""}`);
    };
    const stops = [useRecordFetchStore.subscribe(look), recordRebuildCalls.subscribe(look)];
    try {
      scheduler.touch(A);
      await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS);
      for (let i = 0; i < 3; i++) {
        await vi.waitFor(() => expect(batches.length).toBe(i + 1));
        batches[i]();
      }
      await vi.waitFor(() => expect(warnings).toContain("[local] local record fetch paused"));
    } finally {
      stops.forEach((stop) => stop());
    }
    // Never a moment without either, so the bar stays up from the first batch to the command's answer.
    expect(seen.filter((s, i) => s !== seen[i - 1])).toEqual(["0/250", "100/250", "200/250", "250/250", "250/250 rebuilding", "- rebuilding", "-"]);
    expect(useRecordFetchStore.getState().counts).toEqual({});
  });

  it("counts the patent documents the back end fetches until its rebuild answers, and nothing after", async () => {
    let finish!: () => void;
    let send!: (record: unknown) => void;
    store.bridge.answers.local_export_rebuild = (args) => {
      send = store.bridge.channel(JSON.parse(JSON.stringify((args as Row).onProgress))).send;
      return new Promise<unknown>((resolve) => (finish = () => resolve({ pending: 0 })));
    };
    const count = () => useRecordFetchStore.getState().counts[`${A}:patent`];
    scheduler.touch(A);
    await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS);
    await vi.waitFor(() => expect(send).toBeTypeOf("function"));
    send({ done: 2, total: 5, step: "documents" });
    expect(count()).toEqual({ done: 2, total: 5, step: "documents" });
    send({ done: 9, total: 9, step: "columns" });
    expect(count()).toEqual({ done: 9, total: 9, step: "columns" });
    finish();
    await vi.waitFor(() => expect(count()).toBeUndefined());
    // A record that comes after the answer finds the channel closed.
    send({ done: 1, total: 5, step: "documents" });
    expect(count()).toBeUndefined();
  });

  it("pauses fetching for every database for a minute after a failed fetch", async () => {
    store.answer(A, "records_pending", ["10.1/a"]).answer(B, "records_pending", (params: Row) => (params.object === "paper" ? ["10.1/b"] : []));
    cloud.on(COLUMN_ACTIONS.paper, () => {
      throw new Error("503");
    });
    scheduler.touch(A);
    await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS);
    expect(warnings).toContain("[local] local record fetch paused");
    scheduler.touch(B);
    await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS);
    expect(cloud.calls.length).toBe(1);
    expect(rebuilds().filter(([c]) => c === "local_records_rebuild")).toEqual([]);
    await vi.advanceTimersByTimeAsync(FETCH_PAUSE_MS);
    cloud.on(COLUMN_ACTIONS.paper, () => []);
    scheduler.touch(B);
    await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS);
    await settle();
    expect(cloud.calls.length).toBe(2);
    expect(rebuilds().filter(([c]) => c === "local_records_rebuild").length).toBe(2);
  });

  it("logs a failed record rebuild and goes on to the next kind", async () => {
    store.bridge.answers.local_records_rebuild = (args) =>
      (args as Row).kind === "paper" ? Promise.reject({ kind: "io", message: "locked" }) : true;
    scheduler.touch(A);
    await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS);
    expect(warnings).toContain("[local] local record rebuild failed");
    expect(rebuilds().filter(([c]) => c === "local_records_rebuild").length).toBe(2);
  });

  it("keeps what each database's last rebuild could not fetch, until a rebuild fetches everything", async () => {
    // Each answer is made when asked for: a rejection made ahead would sit unhandled until its turn.
    const answers: (() => unknown)[] = [
      () => ({ rebuilt: false, fetched: 0, pending: 1, unreadable: 1 }),
      () => Promise.reject({ kind: "io", message: "disk full" }),
      () => ({ rebuilt: true, fetched: 2, pending: 0 }),
    ];
    const seen: unknown[] = [];
    store.bridge.answers.local_export_rebuild = () => answers.shift()!();
    for (let i = 0; i < 3; i++) {
      scheduler.touch(A);
      await vi.advanceTimersByTimeAsync(REBUILD_DELAY_MS);
      seen.push(useDocumentsFetchStore.getState().shortfalls[A] ?? null);
    }
    expect(seen).toEqual([{ pending: 2 }, { failed: true }, null]);
    expect([{ pending: 1 }, { pending: 2 }, { failed: true } as const].map(shortfallText)).toEqual([
      "1 patent document could not be loaded from the corpus, so its row shows no details yet.",
      "2 patent documents could not be loaded from the corpus, so their rows show no details yet.",
      "The patent documents of this database could not be loaded from the corpus.",
    ]);
  });
});
