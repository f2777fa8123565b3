import { create } from "zustand";
import { Channel, followCalls, invoke } from "../bridge";
import type { CloudClient } from "../cloud/client";
import { warn } from "./errors";
import type { LocalStoreClient, StepCount } from "./storeClient";

type Row = Record<string, unknown>;
type LiteratureKind = "paper" | "standard";

export const REBUILD_DELAY_MS = 800;
export const FETCH_PAUSE_MS = 60_000;
const FETCH_BATCH = 100;
const KINDS: LiteratureKind[] = ["paper", "standard"];

/** The cloud actions that answer the column documents of papers and of standards by id. */
export const COLUMN_ACTIONS: Record<LiteratureKind, string> = { paper: "papers:getColumns", standard: "standards:getColumns" };

export interface RebuildOptions {
  client: LocalStoreClient;
  /** Where patent documents are fetched from; without it nothing is rebuilt. */
  patentDocumentsBaseUrl: () => string | undefined;
  cloud: () => CloudClient | null;
}

/** The column documents of an answer, by id: a list of {id, doc} (or documents with `_id`), or an object by id. */
function documentsById(answer: unknown): Map<string, unknown> {
  const out = new Map<string, unknown>();
  if (Array.isArray(answer)) {
    for (const item of answer as Row[]) {
      if (!item || typeof item !== "object") continue;
      const id = item.id ?? item._id;
      if (typeof id === "string") out.set(id, "doc" in item ? item.doc : item);
    }
  } else if (answer && typeof answer === "object") {
    for (const [id, doc] of Object.entries(answer)) out.set(id, doc);
  }
  return out;
}

/** Patent documents a database still lacks after its last rebuild: how many, or that the rebuild failed. */
export type DocumentsShortfall = { pending: number } | { failed: true };

interface DocumentsFetchState {
  shortfalls: Readonly<Record<string, DocumentsShortfall>>;
  set(db: string, shortfall: DocumentsShortfall | null): void;
}

/** What the last rebuild of each local database could not fetch, for the views that show its patents. */
export const useDocumentsFetchStore = create<DocumentsFetchState>((set) => ({
  shortfalls: {},
  set: (db, shortfall) =>
    set((state) => {
      const next = { ...state.shortfalls };
      if (shortfall) next[db] = shortfall;
      else delete next[db];
      return { shortfalls: next };
    }),
}));

// The back end's rebuilds in flight, followed from the start, so that a table shown after one began sees it too.
export const patentRebuildCalls = followCalls("local_export_rebuild");
export const recordRebuildCalls = followCalls("local_records_rebuild");

/**
 * How many of the records pending a rebuild have their cloud columns (or, for patents, their documents) fetched so
 * far; a patent rebuild's step is "columns" once it writes the table's columns from them.
 */
export interface FetchCount {
  done: number;
  total: number;
  step?: string;
}

interface RecordFetchState {
  /** By database and kind, joined by ":"; only while that fetch runs. */
  counts: Readonly<Record<string, FetchCount>>;
  set(db: string, kind: LiteratureKind | "patent", count: FetchCount | null): void;
}

/**
 * The fetches before a rebuild: the cloud columns of papers and standards, which this page makes in batches, and
 * the patent documents the back end fetches, as it reports them.
 */
export const useRecordFetchStore = create<RecordFetchState>((set) => ({
  counts: {},
  set: (db, kind, count) =>
    set((state) => {
      const key = `${db}:${kind}`;
      if (count === null && !(key in state.counts)) return state;
      const next = { ...state.counts };
      if (count) next[key] = count;
      else delete next[key];
      return { counts: next };
    }),
}));

/** What a view says of a shortfall. */
export function shortfallText(shortfall: DocumentsShortfall): string {
  if ("failed" in shortfall) return "The patent documents of this database could not be loaded from the corpus.";
  const n = shortfall.pending;
  return `${n} patent document${n === 1 ? "" : "s"} could not be loaded from the corpus, so ${n === 1 ? "its row shows" : "their rows show"} no details yet.`;
}

/**
 * Rebuilds the column files of local databases a while after they last
 * changed: the patent export, then the papers and standards whose cloud
 * columns are fetched first.
 */
export class RebuildScheduler {
  readonly #options: RebuildOptions;
  #timers = new Map<string, ReturnType<typeof setTimeout>>();
  #running = new Set<string>();
  #pausedUntil = 0;

  constructor(options: RebuildOptions) {
    this.#options = options;
  }

  /** A database changed: its rebuild runs once the changes have stopped for a while. */
  touch = (db: string): void => {
    clearTimeout(this.#timers.get(db));
    this.#timers.set(
      db,
      setTimeout(() => {
        this.#timers.delete(db);
        void this.#rebuild(db);
      }, REBUILD_DELAY_MS),
    );
  };

  stop(): void {
    for (const timer of this.#timers.values()) clearTimeout(timer);
    this.#timers.clear();
  }

  async #rebuild(db: string): Promise<void> {
    if (this.#running.has(db)) {
      this.touch(db);
      return;
    }
    const base = this.#options.patentDocumentsBaseUrl();
    if (!base) return;
    this.#running.add(db);
    try {
      const fetches = useRecordFetchStore.getState();
      const progress = new Channel<StepCount>(({ done, total, step }) => fetches.set(db, "patent", { done, total, step }));
      try {
        const answer = await invoke("local_export_rebuild", { db, patentDocumentsBaseUrl: base, onProgress: progress });
        const count = (value: unknown) => (typeof value === "number" && value > 0 ? value : 0);
        // Documents still to fetch and documents that came but could not be read both leave their rows blank.
        const pending = count(answer?.pending) + count(answer?.unreadable);
        useDocumentsFetchStore.getState().set(db, pending > 0 ? { pending } : null);
      } catch (error) {
        warn("local export rebuild failed", error);
        useDocumentsFetchStore.getState().set(db, { failed: true });
      } finally {
        progress.close();
        fetches.set(db, "patent", null);
      }
      const counts = useRecordFetchStore.getState();
      for (const kind of KINDS) {
        if (Date.now() < this.#pausedUntil) return;
        try {
          if (!(await this.#cachePending(db, kind))) return;
          const rebuilt = invoke("local_records_rebuild", { db, kind });
          // The command's call shows the rebuild from here on: the counts go as it starts, in the same turn.
          counts.set(db, kind, null);
          await rebuilt.catch((error: unknown) => warn("local record rebuild failed", error));
        } finally {
          counts.set(db, kind, null);
        }
      }
    } finally {
      this.#running.delete(db);
    }
  }

  // Stores the cloud's columns of the records still pending; false when fetching had to pause.
  async #cachePending(db: string, kind: LiteratureKind): Promise<boolean> {
    const client = this.#options.client;
    let pending: unknown;
    try {
      pending = await client.query(db, "records_pending", { object: kind });
    } catch (error) {
      warn("local record rebuild failed", error);
      return true;
    }
    const ids = Array.isArray(pending) ? pending.filter((id): id is string => typeof id === "string") : [];
    if (ids.length === 0) return true;
    const rows: { id: string; doc: unknown }[] = [];
    const counts = useRecordFetchStore.getState();
    try {
      const cloud = this.#options.cloud();
      if (!cloud) throw new Error("the cloud client is not ready");
      counts.set(db, kind, { done: 0, total: ids.length });
      for (let i = 0; i < ids.length; i += FETCH_BATCH) {
        const batch = ids.slice(i, i + FETCH_BATCH);
        const docs = documentsById(await cloud.action(COLUMN_ACTIONS[kind], { ids: batch }));
        for (const id of batch) rows.push({ id, doc: docs.get(id) ?? null });
        counts.set(db, kind, { done: rows.length, total: ids.length });
      }
    } catch (error) {
      this.#pausedUntil = Date.now() + FETCH_PAUSE_MS;
      warn("local record fetch paused", error);
      return false;
    }
    try {
      await client.mutate(db, "records:cache", { object: kind, rows }, { silent: true });
    } catch (error) {
      warn("local record rebuild failed", error);
    }
    return true;
  }
}
