import { Channel, invoke } from "../bridge";
import type { CloudClient } from "../cloud/client";
import { isLocalId } from "../local/ids";
import { asBytes, type NativeOptimisticStore } from "../local/storeClient";
import type { Notifier } from "../notify";
import { datasetKey } from "../records/kinds";
import type { GlobalKind } from "../records/kinds";
import { columnarRemovalsKey } from "../settings/keys";
import type { ColumnStore } from "./store";
import { OfflineError, warn, type ColumnAnswer, type ColumnFetcher, type ColumnRequest, type InsertPersistence, type Manifest } from "./types";

export const MANIFEST_DEBOUNCE_MS = 2_000;
export const REVALIDATE_INTERVAL_MS = 900_000;
export const OFFLINE_START_DELAY_MS = 3_000;

export interface ColumnarStatus {
  currentVersion: number | null;
  complete: boolean;
  snapshot?: { exportVersion: number; entries: { attribute: string; key: string }[] };
}

type SyncRecord =
  | { type: "generationComplete"; exportVersion: number }
  | { type: "syncError"; attribute?: string; kind: string; message: string }
  | { type: "columnChanged"; attribute: string }
  | { type: string };

/** What the back end's columnar error says, whatever shape it came in. */
function fetchError(error: unknown): { kind?: string; message: string; attribute?: string } {
  if (error && typeof error === "object") {
    const e = error as Record<string, unknown>;
    return {
      kind: typeof e.kind === "string" ? e.kind : undefined,
      message: typeof e.message === "string" ? e.message : String(error),
      attribute: typeof e.attribute === "string" ? e.attribute : undefined,
    };
  }
  return { message: String(error) };
}

/** Column files through the back end's cache, which keeps them across restarts and offline. */
export class NativeColumnarClient implements ColumnFetcher {
  readonly concurrency = Infinity;
  readonly needsUrl = false;
  #pending = new Map<string, { timer: ReturnType<typeof setTimeout>; manifest: Manifest }>();
  #versions = new Map<string, number>();
  #lastRevalidated = new Map<string, number>();
  #revalidating = new Set<string>();
  readonly now: () => number;

  constructor(now: () => number = Date.now) {
    this.now = now;
  }

  async getColumnBytes(request: ColumnRequest): Promise<ColumnAnswer> {
    const { url, ...rest } = request;
    const args = url === null ? rest : { ...rest, url };
    try {
      return { kind: "bytes", bytes: asBytes(await invoke("columnar_get_column", args)) };
    } catch (raw) {
      const error = fetchError(raw);
      if (error.kind === "empty") return { kind: "empty" };
      if (error.kind === "urlExpired") return { kind: "expired" };
      if (error.kind === "offline") throw new OfflineError(`offline and no cached bytes for ${request.attribute}`);
      throw new Error(error.message);
    }
  }

  onManifest(database: string, manifest: Manifest): void {
    if (isLocalId(database)) return;
    const version = manifest.exportVersion ?? 0;
    if (version >= (this.#versions.get(database) ?? -Infinity)) this.#versions.set(database, version);
    const pending = this.#pending.get(database);
    if (pending) clearTimeout(pending.timer);
    const timer = setTimeout(() => {
      this.#pending.delete(database);
      this.#sync(database, manifest);
    }, MANIFEST_DEBOUNCE_MS);
    this.#pending.set(database, { timer, manifest });
  }

  #sync(database: string, manifest: Manifest) {
    const onEvent = new Channel<SyncRecord>((record) => {
      if (record.type === "generationComplete") void this.status(database);
      else if (record.type === "syncError") {
        const { kind, attribute, message } = record as Extract<SyncRecord, { type: "syncError" }>;
        warn(`columnar sync error (${kind})`, attribute, message);
      }
    });
    invoke("columnar_sync_manifest", {
      database,
      exportVersion: manifest.exportVersion ?? 0,
      entries: manifest.entries ?? [],
      prefetch: ["index"],
      onEvent,
    }).catch((error) => warn("columnar_sync_manifest failed", error));
  }

  onRemovals(key: string, removed: string[][]): void {
    if (isLocalId(key)) return;
    invoke("store_kv_set", { key: columnarRemovalsKey(key), value: JSON.stringify(removed) }).catch((error) =>
      warn("columnar removals persist failed", error),
    );
  }

  /** The cache's record of a database; null when it cannot be read. */
  async status(database: string): Promise<ColumnarStatus | null> {
    try {
      const status = await invoke("columnar_status", { database });
      if (status && typeof status.currentVersion === "number") this.#versions.set(database, status.currentVersion);
      return status ?? null;
    } catch (error) {
      warn("columnar_status failed", error);
      return null;
    }
  }

  /** The removal lists kept for a dataset; a missing or unreadable record is none. */
  async storedRemovals(key: string): Promise<string[][]> {
    try {
      const text = await invoke("store_kv_get", { key: columnarRemovalsKey(key) });
      const lists: unknown = text ? JSON.parse(text) : [];
      if (!Array.isArray(lists)) return [];
      return lists.filter(Array.isArray).map((list: unknown[]) => list.filter((id): id is string => typeof id === "string"));
    } catch {
      return [];
    }
  }

  /** Starts each not yet initialised dataset of a database from the cache's last complete generation. */
  async offlineStart(store: ColumnStore, database: string, kinds: readonly GlobalKind[]): Promise<void> {
    for (const kind of kinds) {
      const key = datasetKey(database, kind);
      if (store.isInitialized(key)) continue;
      const status = await this.status(key);
      const snapshot = status?.snapshot;
      if (!status?.complete || !snapshot || store.isInitialized(key)) continue;
      const removed = await this.storedRemovals(key);
      if (store.isInitialized(key)) continue;
      const entries = snapshot.entries.map(({ attribute, key: file }) => ({ attribute, key: file }));
      store.initialize(key, { exportVersion: snapshot.exportVersion, entries }, snapshot.exportVersion, removed);
    }
  }

  /** Asks the cache whether a dataset's changeable columns are still current and reloads those that changed. */
  async revalidate(store: ColumnStore, key: string, notifier: Notifier, online: boolean): Promise<void> {
    const manifest = store.manifest(key);
    if (!online || this.#revalidating.has(key) || !manifest) return;
    const last = this.#lastRevalidated.get(key);
    if (last !== undefined && this.now() - last < REVALIDATE_INTERVAL_MS) return;
    let version = this.#versions.get(key);
    if (version === undefined) {
      const status = await this.status(key);
      version = status?.currentVersion ?? undefined;
    }
    if (version === undefined || this.#revalidating.has(key)) return;
    this.#revalidating.add(key);
    this.#lastRevalidated.set(key, this.now());
    try {
      const onEvent = new Channel<SyncRecord>((record) => {
        if (record.type === "columnChanged") void store.reload(key, (record as { attribute: string }).attribute);
      });
      const result = await invoke("columnar_revalidate", {
        database: key,
        exportVersion: version,
        entries: manifest.entries ?? [],
        force: false,
        onEvent,
      });
      const changed = Array.isArray(result?.changed) ? result.changed.length : 0;
      if (changed > 0) {
        notifier.show({
          id: `columnar-refreshed-${key}`,
          title: changed === 1 ? "1 column refreshed with latest data" : `${changed} columns refreshed with latest data`,
          duration: 4_000,
        });
      }
      await this.status(key);
    } catch (error) {
      warn("columnar_revalidate failed", error);
    } finally {
      this.#revalidating.delete(key);
    }
  }
}

/** Desktop: the back end keeps each dataset's pending inserts. */
export function nativeInsertPersistence(store: NativeOptimisticStore): InsertPersistence {
  return { load: (key) => store.load(key), save: (key, inserts) => store.save(key, { inserts }) };
}

/**
 * Runs the offline start when the cloud is out of reach: at once when the
 * client never connected, 3,000 ms after the connection drops otherwise
 * (a reconnection in between cancels it). Answers the function that stops watching.
 */
export function watchOfflineStart(cloud: CloudClient, start: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let connected = cloud.connectionState().isWebSocketConnected;
  let wasOnline = cloud.connectionState().hasEverConnected;
  if (!connected && !wasOnline) start();
  const stop = cloud.subscribeToConnectionState((state) => {
    if (state.isWebSocketConnected) {
      connected = true;
      wasOnline = true;
      if (timer) clearTimeout(timer);
      timer = null;
      return;
    }
    if (!connected) return;
    connected = false;
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      start();
    }, wasOnline ? OFFLINE_START_DELAY_MS : 0);
  });
  return () => {
    if (timer) clearTimeout(timer);
    stop();
  };
}

/** Calls `run` now and whenever the window gains focus, or becomes visible when focus events are unavailable. */
export function watchRevalidation(run: () => void): () => void {
  run();
  const focusable = "onfocus" in window;
  const onVisible = () => {
    if (document.visibilityState === "visible") run();
  };
  if (focusable) window.addEventListener("focus", run);
  else document.addEventListener("visibilitychange", onVisible);
  return () => {
    window.removeEventListener("focus", run);
    document.removeEventListener("visibilitychange", onVisible);
  };
}
