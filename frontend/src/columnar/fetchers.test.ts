import { zlibSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CloudConnectionState } from "../cloud/client";
import { FakeCloud } from "../cloud/fake";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { NativeColumnarClient, watchOfflineStart, watchRevalidation } from "./native";
import { ColumnStore } from "./store";
import type { ColumnRequest } from "./types";
import { WebColumnFetcher, webInsertPersistence } from "./web";

const request: ColumnRequest = { database: "db", exportVersion: 3, attribute: "claims", key: "k/claims", url: "https://x/c", fresh: false };
const z = (text: string) => zlibSync(new TextEncoder().encode(text));
const noPersistence = { load: async () => [], save: () => {} };
const channelOf = (args: unknown) => (args as { onEvent: { toJSON(): string } }).onEvent.toJSON();

let bridge: FakeBridge;
let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("desktop fetcher", () => {
  it("calls columnar_get_column with the six arguments and answers its bytes", async () => {
    bridge.answers.columnar_get_column = () => new Uint8Array([1, 2]).buffer;
    const answer = await new NativeColumnarClient().getColumnBytes(request);
    expect(answer).toEqual({ kind: "bytes", bytes: new Uint8Array([1, 2]) });
    expect(bridge.namesCalled("columnar_get_column")).toEqual([request]);
  });

  it.each([
    [{ kind: "empty" }, { kind: "empty" }],
    [{ kind: "urlExpired" }, { kind: "expired" }],
    [{ kind: "offline", attribute: "claims" }, { name: "OfflineError", message: "offline and no cached bytes for claims" }],
    [{ kind: "http", status: 500, message: "http 500: boom" }, { name: "Error", message: "http 500: boom" }],
  ])("maps the error %j", async (error, expected) => {
    bridge.answers.columnar_get_column = () => Promise.reject(error);
    const result = await new NativeColumnarClient().getColumnBytes(request).then(
      (answer) => answer,
      (e: Error) => ({ name: e.name, message: e.message }),
    );
    expect(result).toEqual(expected);
  });

  it("hands a database's last manifest over 2,000 ms after the last call, and follows its records", async () => {
    bridge.answers.columnar_status = () => ({ currentVersion: 2, complete: true });
    const client = new NativeColumnarClient();
    client.onManifest("l0cabc", { exportVersion: 1, entries: [] });
    client.onManifest("db", { exportVersion: 1, entries: [] });
    await vi.advanceTimersByTimeAsync(1_500);
    const last = { exportVersion: 2, entries: [{ attribute: "index", key: "k/i", url: "https://x/i" }] };
    client.onManifest("db", last);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(bridge.namesCalled("columnar_sync_manifest")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const [args] = bridge.namesCalled("columnar_sync_manifest") as Record<string, unknown>[];
    expect({ ...args, onEvent: undefined }).toEqual({ database: "db", exportVersion: 2, entries: last.entries, prefetch: ["index"], onEvent: undefined });
    const channel = bridge.channel(channelOf(args));
    channel.send({ type: "syncError", attribute: "title", kind: "http", message: "http 500: x" });
    channel.send({ type: "generationComplete", exportVersion: 2 });
    expect(warn).toHaveBeenCalledWith("columnar sync error (http)", "title", "http 500: x");
    expect(bridge.namesCalled("columnar_status")).toEqual([{ database: "db" }]);
  });

  it("logs a failed hand-off, a failed removals record and a failed status read", async () => {
    bridge.answers.columnar_sync_manifest = () => Promise.reject(new Error("x"));
    bridge.answers.store_kv_set = () => Promise.reject(new Error("x"));
    bridge.answers.columnar_status = () => Promise.reject(new Error("x"));
    const client = new NativeColumnarClient();
    client.onManifest("db", { exportVersion: 1 });
    client.onRemovals("db_paper", [["W1"]]);
    expect(await client.status("db")).toBeNull();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(bridge.namesCalled("store_kv_set")).toEqual([{ key: "cs-removed:db_paper", value: '[["W1"]]' }]);
    expect(warn.mock.calls.map(([m]) => m)).toEqual(["columnar removals persist failed", "columnar_status failed", "columnar_sync_manifest failed"]);
  });
});

describe("offline start", () => {
  it("initialises each dataset from a complete snapshot and its stored removals", async () => {
    const kv: Record<string, string> = { "cs-removed:db": '[["EP2"]]', "cs-removed:db_paper": "{not json" };
    bridge.answers.store_kv_get = (args) => kv[(args as { key: string }).key] ?? null;
    bridge.answers.columnar_status = (args) =>
      (args as { database: string }).database === "db_standard"
        ? { currentVersion: 1, complete: false }
        : { currentVersion: 4, complete: true, snapshot: { exportVersion: 4, entries: [{ attribute: "index", key: "k/index" }] } };
    bridge.answers.columnar_get_column = () => z("EP1\nEP2\n");
    const client = new NativeColumnarClient();
    const store = new ColumnStore(client, noPersistence);
    await client.offlineStart(store, "db", ["patent", "paper", "standard"]);
    await store.ensureIndex("db");
    expect(store.visibleIndex("db")).toEqual(["EP1"]);
    expect(store.removedIds("db_paper").size).toBe(0);
    expect(store.isInitialized("db_paper")).toBe(true);
    expect(store.isInitialized("db_standard")).toBe(false);
    expect(bridge.namesCalled("columnar_get_column")).toEqual([
      { database: "db", exportVersion: 4, attribute: "index", key: "k/index", fresh: false },
    ]);
  });

  it("runs at once when the client never connected, 3,000 ms after a drop otherwise", async () => {
    const listeners: ((s: CloudConnectionState) => void)[] = [];
    const cloud = Object.assign(new FakeCloud(), {
      connectionState: () => ({ isWebSocketConnected: false, hasEverConnected: false }),
      subscribeToConnectionState: (listener: (s: CloudConnectionState) => void) => {
        listeners.push(listener);
        return () => {};
      },
    });
    const start = vi.fn();
    watchOfflineStart(cloud, start);
    expect(start).toHaveBeenCalledTimes(1);
    listeners[0]({ isWebSocketConnected: true, hasEverConnected: true });
    listeners[0]({ isWebSocketConnected: false, hasEverConnected: true });
    await vi.advanceTimersByTimeAsync(2_999);
    listeners[0]({ isWebSocketConnected: true, hasEverConnected: true });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(start).toHaveBeenCalledTimes(1);
    listeners[0]({ isWebSocketConnected: false, hasEverConnected: true });
    await vi.advanceTimersByTimeAsync(3_000);
    expect(start).toHaveBeenCalledTimes(2);
  });
});

describe("revalidation", () => {
  async function opened(changed: string[]) {
    let now = 1_000_000;
    const client = new NativeColumnarClient(() => now);
    bridge.answers.columnar_get_column = (args) =>
      (args as { attribute: string }).attribute === "index" ? z("EP1\n") : z('"Expired"\n');
    bridge.answers.columnar_revalidate = async (args) => {
      const channel = bridge.channel(channelOf(args));
      for (const attribute of changed) channel.send({ type: "columnChanged", attribute });
      return { checked: 10, changed, throttled: false };
    };
    const store = new ColumnStore(client, noPersistence);
    const entries = [{ attribute: "index", key: "k/i", url: "u" }, { attribute: "status", key: "k/s", url: "u" }];
    store.initialize("db", { exportVersion: 5, entries }, 5);
    client.onManifest("db", { exportVersion: 5, entries });
    await store.ensureIndex("db");
    const shown: string[] = [];
    const notifier = { show: (n: { title: string }) => void shown.push(n.title), error: () => {} };
    return { client, store, shown, notifier, later: (ms: number) => (now += ms) };
  }

  it.each([
    [["status"], "1 column refreshed with latest data"],
    [["status", "family", "figures"], "3 columns refreshed with latest data"],
  ])("reloads %j and toasts", async (changed, toast) => {
    const { client, store, shown, notifier } = await opened(changed);
    await client.revalidate(store, "db", notifier, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual([toast]);
    expect(store.value("db", "status", "EP1")).toBe("Expired");
    const [args] = bridge.namesCalled("columnar_revalidate") as Record<string, unknown>[];
    expect([args.database, args.exportVersion, args.force]).toEqual(["db", 5, false]);
    expect(bridge.log.slice(-1)).toEqual(["columnar_status"]);
  });

  it("is skipped offline, while one runs and within 900,000 ms of the last", async () => {
    const { client, store, notifier, later } = await opened([]);
    await client.revalidate(store, "db", notifier, false);
    const first = client.revalidate(store, "db", notifier, true);
    await client.revalidate(store, "db", notifier, true);
    await first;
    later(899_999);
    await client.revalidate(store, "db", notifier, true);
    expect(bridge.namesCalled("columnar_revalidate")).toHaveLength(1);
    later(1);
    await client.revalidate(store, "db", notifier, true);
    expect(bridge.namesCalled("columnar_revalidate")).toHaveLength(2);
  });

  it("runs on open and when the window gains focus, until stopped", () => {
    const run = vi.fn();
    const stop = watchRevalidation(run);
    window.dispatchEvent(new Event("focus"));
    stop();
    window.dispatchEvent(new Event("focus"));
    expect(run).toHaveBeenCalledTimes(2);
  });

  it("logs a failure", async () => {
    const { client, store, notifier } = await opened([]);
    bridge.answers.columnar_revalidate = () => Promise.reject(new Error("x"));
    await client.revalidate(store, "db", notifier, true);
    expect(warn).toHaveBeenCalledWith("columnar_revalidate failed", expect.any(Error));
  });
});

describe("web fetcher", () => {
  it.each([
    [404, { kind: "empty" }],
    [403, { kind: "expired" }],
    [500, "Failed to fetch: 500"],
  ])("answers status %i as %j", async (status, expected) => {
    const fetcher = new WebColumnFetcher(async () => new Response(null, { status }));
    const result = await fetcher.getColumnBytes(request).catch((e: Error) => e.message);
    expect(result).toEqual(expected);
  });

  it("fetches fresh with no-store, and refuses a missing url", async () => {
    const fetchImpl = vi.fn(async () => new Response(new Uint8Array([7])));
    const fetcher = new WebColumnFetcher(fetchImpl);
    expect(await fetcher.getColumnBytes({ ...request, fresh: true })).toEqual({ kind: "bytes", bytes: new Uint8Array([7]) });
    expect(fetchImpl).toHaveBeenCalledWith("https://x/c", { cache: "no-store" });
    await expect(fetcher.getColumnBytes({ ...request, url: null })).rejects.toThrow("Missing url for column fetch");
  });

  it("keeps inserts in local storage and removes the record when empty", async () => {
    const persistence = webInsertPersistence(localStorage);
    persistence.save("db_paper", ["W1"]);
    expect(localStorage.getItem("cs-optimistic-inserts:db_paper")).toBe('["W1"]');
    expect(await persistence.load("db_paper")).toEqual(["W1"]);
    persistence.save("db_paper", []);
    expect(localStorage.getItem("cs-optimistic-inserts:db_paper")).toBeNull();
    localStorage.setItem("cs-optimistic-inserts:db", "{bad");
    expect(await persistence.load("db")).toEqual([]);
  });
});
