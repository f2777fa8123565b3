import { unzlibSync } from "fflate";
import { datasetKind } from "../records/kinds";
import { countryPrefix } from "../records/publication";
import type { ColumnFetcher, InsertPersistence, Manifest, ManifestEntry } from "./types";
import { warn } from "./types";

export const PRIORITY = { export: 10, rows: 20, column: 100, prefetch: 500, facet: 600 } as const;

export const INDEX_ATTEMPTS = 5;
export const CHUNK_ATTEMPTS = 3;
export const RETRY_DELAY_MS = 3_000;
export const STALE_SIGNAL_MS = 30_000;
export const DELETE_LIFETIME_MS = 120_000;

const SMALL_LIMIT = new Set([
  "abstract", "figures", "legal_events", "designated_states", "authors", "institutions", "keywords", "topics", "funders", "patents",
]);

/** The most records a dataset may have for the attribute to be loaded at all. */
export function attributeLimit(attribute: string): number {
  if (attribute === "claims") return 1_000;
  return SMALL_LIMIT.has(attribute) ? 12_000 : 50_000;
}

export function identityOf(key: string): string {
  const kind = datasetKind(key);
  return kind === "paper" ? "id" : kind === "standard" ? "standard_id" : "publication_number";
}

export type DatasetStatus = "idle" | "loading" | "ready" | "failed";

type ChunkMark = "loading" | "loaded" | "failed";

interface DatasetState {
  key: string;
  identity: string;
  manifest: Manifest | null;
  exportVersion: number;
  index: string[] | null;
  /** The index's row of each id. */
  rows: Map<string, number>;
  prev: { index: string[]; attributes: Set<string> } | null;
  values: Map<string, ColumnValues>;
  /** Columns being read again: filled aside and swapped in whole, so a value emptied in the new file does not keep its old text. */
  staging: Map<string, ColumnValues>;
  removed: Set<string>;
  inserts: Set<string>;
  deletes: Map<string, number>;
  chunks: Map<string, ChunkMark>;
  fresh: Set<string>;
  retries: Map<string, number>;
  priorities: Map<string, number>;
  pending: Map<string, Promise<void>>;
  withheld: Set<string>;
  versions: Map<string, number>;
  snapshotVersion: number;
  recordVersion: number;
  indexRetries: number;
  indexLoad: Promise<void> | null;
  error: Error | null;
  status: DatasetStatus;
  manifestStale: boolean;
  staleSignalledAt: number | null;
  expiry: Set<ReturnType<typeof setTimeout>>;
}

interface QueuedChunk {
  state: DatasetState;
  attribute: string;
  entry: ManifestEntry;
  priority: number;
  order: number;
  done: () => void;
}

/** The chunk's place in the bookkeeping: an attribute may have several files. */
const chunkId = (attribute: string, key: string) => `${attribute}\u0000${key}`;

function inflateText(bytes: Uint8Array): string {
  return new TextDecoder().decode(unzlibSync(bytes));
}


/** The lines of a file; a final line feed ends the last line rather than starting an empty one. */
export function fileLines(text: string): string[] {
  const lines = text.split("\n");
  if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}

const LF = 0x0a;
const NULL_TEXT = new TextEncoder().encode("null");

/**
 * The lines of an inflated file as the bytes of one JSON array (an empty line
 * is null), and how many lines there are; a final line feed ends the last
 * line rather than starting an empty one. Done on bytes, before decoding: one
 * parse of the whole column is far quicker than a parse per line, and the
 * bytes are cheaper to rewrite than the decoded text.
 */
function asJsonArray(raw: Uint8Array): { json: Uint8Array; lines: number } {
  if (raw.length === 0) return { json: new Uint8Array([0x5b, 0x5d]), lines: 0 };
  const end = raw[raw.length - 1] === LF ? raw.length - 1 : raw.length;
  let feeds = 0;
  let empty = 0;
  let start = 0;
  for (let at = raw.indexOf(LF); at !== -1 && at < end; at = raw.indexOf(LF, at + 1)) {
    if (at === start) empty += 1;
    feeds += 1;
    start = at + 1;
  }
  if (end === start) empty += 1;
  const json = new Uint8Array(end + 2 + empty * NULL_TEXT.length);
  json[0] = 0x5b;
  if (empty === 0) {
    json.set(raw.subarray(0, end), 1);
    for (let at = json.indexOf(LF, 1); at !== -1; at = json.indexOf(LF, at + 1)) json[at] = 0x2c;
  } else {
    let out = 1;
    let lineStart = true;
    for (let i = 0; i < end; i++) {
      const byte = raw[i];
      if (byte === LF) {
        if (lineStart) {
          json.set(NULL_TEXT, out);
          out += NULL_TEXT.length;
        }
        json[out++] = 0x2c;
        lineStart = true;
      } else {
        json[out++] = byte;
        lineStart = false;
      }
    }
    if (lineStart) json.set(NULL_TEXT, out);
  }
  json[json.length - 1] = 0x5d;
  return { json, lines: feeds + 1 };
}

/**
 * One attribute's values in a dataset: an array aligned with the index and
 * the index's row of each id, so that a column file is taken in as the one
 * array it parses to rather than by one map insertion per record (which costs
 * more than the parse). A cell that is null or undefined holds no value; ids
 * the index lacks (an optimistic insert given a value) are kept apart.
 */
export class ColumnValues implements ReadonlyMap<string, unknown> {
  #rows: ReadonlyMap<string, number>;
  #index: readonly string[];
  #cells: unknown[];
  #others = new Map<string, unknown>();
  #size = -1;

  constructor(rows: ReadonlyMap<string, number>, index: readonly string[], cells: unknown[] = []) {
    this.#rows = rows;
    this.#index = index;
    this.#cells = cells;
  }

  get size(): number {
    if (this.#size < 0) {
      let n = this.#others.size;
      for (let r = 0; r < this.#index.length; r++) if (this.#cells[r] != null) n += 1;
      this.#size = n;
    }
    return this.#size;
  }

  get(id: string): unknown {
    const row = this.#rows.get(id);
    if (row === undefined) return this.#others.get(id);
    const value = this.#cells[row];
    return value == null ? undefined : value;
  }

  has(id: string): boolean {
    return this.get(id) !== undefined;
  }

  set(id: string, value: unknown): this {
    const row = this.#rows.get(id);
    if (row !== undefined) this.#cells[row] = value;
    else if (value == null) this.#others.delete(id);
    else this.#others.set(id, value);
    this.#size = -1;
    return this;
  }

  /** Takes in a file's row-aligned values; an empty cell leaves what is held. */
  fill(cells: unknown[]): void {
    this.#size = -1;
    if (this.#cells.length === 0 && cells.length >= this.#index.length) {
      this.#cells = cells;
      return;
    }
    for (let r = 0; r < this.#index.length; r++) if (cells[r] != null) this.#cells[r] = cells[r];
  }

  /** The same values over another index; an id it lacks is dropped. */
  rebase(rows: ReadonlyMap<string, number>, index: readonly string[]): ColumnValues {
    const next = new ColumnValues(rows, index, new Array(index.length));
    for (const [id, value] of this) if (rows.has(id)) next.set(id, value);
    return next;
  }

  *entries(): MapIterator<[string, unknown]> {
    for (let r = 0; r < this.#index.length; r++) {
      const value = this.#cells[r];
      if (value != null) yield [this.#index[r], value];
    }
    yield* this.#others;
  }

  *keys(): MapIterator<string> {
    for (const [id] of this.entries()) yield id;
  }

  *values(): MapIterator<unknown> {
    for (const [, value] of this.entries()) yield value;
  }

  [Symbol.iterator](): MapIterator<[string, unknown]> {
    return this.entries();
  }

  forEach(callback: (value: unknown, id: string, map: ReadonlyMap<string, unknown>) => void, thisArg?: unknown): void {
    for (const [id, value] of this.entries()) callback.call(thisArg, value, id, this);
  }
}

/**
 * Reads an NDJSON column aligned with the index into `values` (line i is
 * record i, an empty line no value). False when the file has fewer lines than
 * the index: a file not yet consistent, or cut off. Empty lines count, so a
 * sparse column is complete.
 */
export function readColumnFile(bytes: Uint8Array, index: readonly string[], values: ColumnValues): boolean {
  const raw = unzlibSync(bytes);
  const { json, lines: lineCount } = asJsonArray(raw);
  if (lineCount < index.length) return false;
  // A file with a bad line gives another count and is read line by line, losing only that line.
  let parsed: unknown = null;
  try {
    parsed = JSON.parse(new TextDecoder().decode(json));
  } catch {
    parsed = null;
  }
  if (Array.isArray(parsed) && parsed.length === lineCount) {
    values.fill(parsed);
    return true;
  }
  const lines = fileLines(new TextDecoder().decode(raw));
  const cells = new Array<unknown>(index.length);
  for (let i = 0; i < index.length; i++) {
    const line = lines[i];
    if (line === "") continue;
    try {
      cells[i] = JSON.parse(line);
    } catch {
      warn("Failed to parse NDJSON line:", line.slice(0, 200));
    }
  }
  values.fill(cells);
  return true;
}

/**
 * One in-memory store of column data for every open dataset: the index
 * first, columns on demand by priority, optimistic marks until the export
 * catches up.
 */
export class ColumnStore {
  #states = new Map<string, DatasetState>();
  #early = new Map<string, Map<string, { priority: number; waiters: (() => void)[] }>>();
  #queue: QueuedChunk[] = [];
  #active = new Set<QueuedChunk>();
  #order = 0;
  #running = 0;
  #listeners = new Set<() => void>();
  #staleListeners = new Set<(key: string) => void>();
  #notifyScheduled = false;
  readonly fetcher: ColumnFetcher;
  readonly persistence: InsertPersistence;
  readonly now: () => number;

  constructor(fetcher: ColumnFetcher, persistence: InsertPersistence, now: () => number = Date.now) {
    this.fetcher = fetcher;
    this.persistence = persistence;
    this.now = now;
  }

  // ---- initialise ----

  initialize(key: string, manifest: Manifest, exportVersion: number, removals: string[][] = []): void {
    const old = this.#states.get(key);
    const removed = new Set(removals.flat().filter((id): id is string => typeof id === "string"));
    if (old && old.exportVersion === exportVersion) {
      old.removed = removed;
      const changed = old.manifest !== manifest;
      const hadFailures = [...old.chunks.values()].includes("failed");
      if (changed && (hadFailures || old.manifestStale || old.indexRetries > 0)) {
        const named = new Set((manifest.entries ?? []).map((e) => e.attribute));
        for (const [id, mark] of old.chunks) {
          if (mark !== "failed") continue;
          const attribute = id.slice(0, id.indexOf("\u0000"));
          old.chunks.delete(id);
          old.retries.delete(id);
          if (named.has(attribute)) this.#raise(old, attribute);
        }
        old.manifestStale = false;
        old.manifest = manifest;
        if (old.index === null && old.status === "failed") {
          old.indexRetries = 0;
          old.error = null;
          old.status = "idle";
          old.indexLoad = null;
          void this.ensureIndex(key);
        } else if (old.index === null) {
          // A retrying index load reads the new manifest at its next attempt.
          old.indexRetries = 0;
        }
      } else {
        old.manifest = manifest;
      }
      this.#prune(old);
      old.recordVersion += 1;
      this.#notify();
      return;
    }
    const state: DatasetState = {
      key,
      identity: identityOf(key),
      manifest,
      exportVersion,
      index: null,
      rows: new Map(),
      prev: null,
      values: old ? old.values : new Map(),
      staging: new Map(),
      removed,
      inserts: old ? old.inserts : new Set(),
      deletes: old ? old.deletes : new Map(),
      chunks: new Map([...(old?.chunks ?? [])].filter(([, mark]) => mark === "loaded")),
      fresh: new Set(),
      retries: new Map(),
      priorities: old ? old.priorities : new Map(),
      pending: new Map(),
      withheld: old ? old.withheld : new Set(),
      versions: old ? old.versions : new Map(),
      snapshotVersion: (old?.snapshotVersion ?? 0) + 1,
      recordVersion: (old?.recordVersion ?? 0) + 1,
      indexRetries: 0,
      indexLoad: null,
      error: null,
      status: "idle",
      manifestStale: false,
      staleSignalledAt: old?.staleSignalledAt ?? null,
      expiry: old ? old.expiry : new Set(),
    };
    const prevIndex = old ? (old.index ?? old.prev?.index ?? null) : null;
    if (old && prevIndex) {
      const loaded = new Set<string>();
      for (const attribute of old.values.keys()) if (attribute !== old.identity && this.#settled(old, attribute)) loaded.add(attribute);
      state.prev = { index: prevIndex, attributes: loaded };
    }
    // Loads under way for the replaced state start again for the new one.
    const unfinished = old ? [...old.pending.keys()] : [];
    if (old) this.#dropQueued(old);
    this.#states.set(key, state);
    if (!old) {
      this.persistence.load(key).then(
        (ids) => {
          if (this.#states.get(key) !== state || ids.length === 0) return;
          for (const id of ids) if (typeof id === "string") state.inserts.add(id);
          state.recordVersion += 1;
          this.#notify();
        },
        (error) => warn("optimistic inserts load failed", error),
      );
    }
    this.fetcher.onRemovals?.(key, removals);
    if (prevIndex || exportVersion === 0) void this.ensureIndex(key);
    for (const attribute of unfinished) void this.load(key, attribute, state.priorities.get(attribute) ?? PRIORITY.prefetch);
    const early = this.#early.get(key);
    this.#early.delete(key);
    for (const [attribute, { priority, waiters }] of early ?? []) {
      void this.load(key, attribute, priority).then(() => waiters.forEach((w) => w()));
    }
    this.#notify();
  }

  clear(key: string): void {
    const state = this.#states.get(key);
    if (!state) return;
    this.#states.delete(key);
    for (const timer of state.expiry) clearTimeout(timer);
    state.expiry.clear();
    this.#dropQueued(state);
    this.#notify();
  }

  #dropQueued(state: DatasetState) {
    const mine = [...this.#queue, ...this.#active].filter((q) => q.state === state);
    this.#queue = this.#queue.filter((q) => q.state !== state);
    for (const q of mine) q.done();
  }

  // ---- index ----

  ensureIndex(key: string): Promise<void> {
    const state = this.#states.get(key);
    if (!state) return Promise.resolve();
    if (state.index !== null || state.status === "failed") return Promise.resolve();
    state.indexLoad ??= this.#loadIndex(state);
    return state.indexLoad;
  }

  async #loadIndex(state: DatasetState): Promise<void> {
    state.status = "loading";
    this.#notify();
    if (state.exportVersion === 0) {
      this.#applyIndex(state, []);
      return;
    }
    for (;;) {
      const entry = state.manifest?.entries?.find((e) => e.attribute === "index");
      if (!entry || (this.fetcher.needsUrl && !entry.url)) {
        state.status = "idle";
        state.indexLoad = null;
        return;
      }
      let failure: Error;
      try {
        const answer = await this.fetcher.getColumnBytes(this.#request(state, entry, false));
        if (this.#states.get(state.key) !== state) return;
        if (answer.kind === "bytes") {
          this.#applyIndex(state, fileLines(inflateText(answer.bytes)).filter((line) => line !== ""));
          return;
        }
        if (answer.kind === "expired") this.#markStale(state);
        failure = new Error(answer.kind === "empty" ? "index column is empty" : "index column address expired");
      } catch (error) {
        if (this.#states.get(state.key) !== state) return;
        failure = error instanceof Error ? error : new Error(String(error));
      }
      state.indexRetries += 1;
      if (state.indexRetries >= INDEX_ATTEMPTS) {
        state.error = failure;
        state.status = "failed";
        this.#notify();
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, RETRY_DELAY_MS));
      if (this.#states.get(state.key) !== state) return;
    }
  }

  #applyIndex(state: DatasetState, index: string[]) {
    state.index = index;
    state.rows = new Map(index.map((id, row) => [id, row]));
    state.status = "ready";
    state.error = null;
    for (const [attribute, values] of state.values) {
      if (attribute !== state.identity) state.values.set(attribute, values.rebase(state.rows, index));
    }
    state.values.set(state.identity, new ColumnValues(state.rows, index, [...index]));
    const again = new Set<string>(state.prev?.attributes ?? []);
    for (const attribute of state.withheld) if (index.length <= attributeLimit(attribute)) again.add(attribute);
    for (const attribute of again) {
      state.withheld.delete(attribute);
      void this.load(state.key, attribute, Math.min(state.priorities.get(attribute) ?? PRIORITY.column, PRIORITY.column));
    }
    this.#prune(state);
    state.recordVersion += 1;
    this.#raise(state, state.identity);
    this.#dropPrevIfSettled(state);
    this.#notify();
  }

  // ---- attributes ----

  /** Loads every chunk of an attribute; settles once each is loaded or has failed. */
  load(key: string, attribute: string, priority: number = PRIORITY.prefetch): Promise<void> {
    const state = this.#states.get(key);
    if (!state) {
      const early = this.#early.get(key) ?? new Map();
      this.#early.set(key, early);
      const asked = early.get(attribute) ?? { priority, waiters: [] };
      asked.priority = Math.min(asked.priority, priority);
      early.set(attribute, asked);
      return new Promise((resolve) => asked.waiters.push(resolve));
    }
    if (attribute === state.identity || attribute === "index") return this.ensureIndex(key);
    const lowest = Math.min(state.priorities.get(attribute) ?? priority, priority);
    state.priorities.set(attribute, lowest);
    for (const q of this.#queue) if (q.state === state && q.attribute === attribute) q.priority = Math.min(q.priority, lowest);
    const pending = state.pending.get(attribute);
    if (pending) return pending;
    const run = this.#loadAttribute(state, attribute).finally(() => {
      if (state.pending.get(attribute) === run) state.pending.delete(attribute);
    });
    state.pending.set(attribute, run);
    return run;
  }

  /** Forgets what is loaded of an attribute and loads it again. */
  reload(key: string, attribute: string, priority: number = PRIORITY.column): Promise<void> {
    const state = this.#states.get(key);
    if (!state) return Promise.resolve();
    for (const id of [...state.chunks.keys()]) if (id.startsWith(`${attribute}\u0000`)) state.chunks.delete(id);
    for (const id of [...state.retries.keys()]) if (id.startsWith(`${attribute}\u0000`)) state.retries.delete(id);
    state.pending.delete(attribute);
    if (state.index) state.staging.set(attribute, this.#emptyColumn(state));
    return this.load(key, attribute, priority);
  }

  async #loadAttribute(state: DatasetState, attribute: string): Promise<void> {
    await this.ensureIndex(state.key);
    if (this.#states.get(state.key) !== state || !state.index || state.index.length === 0) return;
    if (state.index.length > attributeLimit(attribute)) {
      state.withheld.add(attribute);
      state.values.set(attribute, this.#emptyColumn(state));
      this.#raise(state, attribute);
      this.#dropPrevIfSettled(state);
      this.#notify();
      return;
    }
    const entries = (state.manifest?.entries ?? []).filter((e) => e.attribute === attribute);
    const waits: Promise<void>[] = [];
    for (const entry of entries) {
      const id = chunkId(attribute, entry.key);
      if (state.chunks.has(id)) continue;
      waits.push(this.#enqueue(state, attribute, entry));
    }
    await Promise.all(waits);
    if (this.#states.get(state.key) !== state) return;
    const staged = state.staging.get(attribute);
    if (staged) {
      state.staging.delete(attribute);
      // A reload that lost a file keeps the column it had rather than showing half of a new one.
      if (entries.every((e) => state.chunks.get(chunkId(attribute, e.key)) === "loaded")) state.values.set(attribute, staged);
    }
    if (!state.values.has(attribute)) state.values.set(attribute, this.#emptyColumn(state));
    this.#raise(state, attribute);
    this.#dropPrevIfSettled(state);
    this.#notify();
  }

  #enqueue(state: DatasetState, attribute: string, entry: ManifestEntry): Promise<void> {
    state.chunks.set(chunkId(attribute, entry.key), "loading");
    return new Promise((done) => {
      this.#queue.push({
        state,
        attribute,
        entry,
        priority: state.priorities.get(attribute) ?? PRIORITY.prefetch,
        order: this.#order++,
        done,
      });
      this.#pump();
    });
  }

  #pump() {
    while (this.#running < this.fetcher.concurrency && this.#queue.length > 0) {
      let best = 0;
      for (let i = 1; i < this.#queue.length; i++) {
        const a = this.#queue[i], b = this.#queue[best];
        if (a.priority < b.priority || (a.priority === b.priority && a.order < b.order)) best = i;
      }
      const [job] = this.#queue.splice(best, 1);
      this.#running += 1;
      this.#active.add(job);
      void this.#runChunk(job).finally(() => {
        this.#active.delete(job);
        this.#running -= 1;
        this.#pump();
      });
    }
  }

  async #runChunk(job: QueuedChunk): Promise<void> {
    const { state, attribute, entry } = job;
    const id = chunkId(attribute, entry.key);
    let retry = false;
    try {
      const answer = await this.fetcher.getColumnBytes(this.#request(state, entry, state.fresh.has(id)));
      if (this.#states.get(state.key) !== state) return job.done();
      if (answer.kind === "bytes") {
        const staged = state.staging.get(attribute);
        const values = staged ?? state.values.get(attribute) ?? this.#emptyColumn(state);
        if (!readColumnFile(answer.bytes, state.index ?? [], values)) {
          state.fresh.add(id);
          retry = true;
        } else {
          if (!staged) state.values.set(attribute, values);
          state.chunks.set(id, "loaded");
          state.fresh.delete(id);
          state.recordVersion += 1;
          return job.done();
        }
      } else {
        if (answer.kind === "expired") this.#markStale(state);
        retry = true;
      }
    } catch (error) {
      if (this.#states.get(state.key) !== state) return job.done();
      warn(`column load failed: ${attribute}`, error);
      retry = true;
    }
    if (!retry) return job.done();
    const attempts = (state.retries.get(id) ?? 0) + 1;
    state.retries.set(id, attempts);
    if (attempts >= CHUNK_ATTEMPTS) {
      state.chunks.set(id, "failed");
      return job.done();
    }
    setTimeout(() => {
      if (this.#states.get(state.key) !== state) return job.done();
      this.#queue.push({ ...job, order: this.#order++ });
      this.#pump();
    }, RETRY_DELAY_MS);
  }

  #emptyColumn(state: DatasetState): ColumnValues {
    return new ColumnValues(state.rows, state.index ?? []);
  }

  #request(state: DatasetState, entry: ManifestEntry, fresh: boolean) {
    return {
      database: state.key,
      exportVersion: state.exportVersion,
      attribute: entry.attribute,
      key: entry.key,
      url: entry.url ?? null,
      fresh,
    };
  }

  #settled(state: DatasetState, attribute: string): boolean {
    if (state.withheld.has(attribute)) return true;
    const entries = (state.manifest?.entries ?? []).filter((e) => e.attribute === attribute);
    return entries.every((e) => {
      const mark = state.chunks.get(chunkId(attribute, e.key));
      return mark === "loaded" || mark === "failed";
    });
  }

  #dropPrevIfSettled(state: DatasetState) {
    if (!state.prev || state.index === null) return;
    for (const attribute of state.prev.attributes) if (!this.#settled(state, attribute)) return;
    state.prev = null;
  }

  #raise(state: DatasetState, attribute: string) {
    state.versions.set(attribute, (state.versions.get(attribute) ?? 0) + 1);
  }

  #markStale(state: DatasetState) {
    state.manifestStale = true;
    const now = this.now();
    if (state.staleSignalledAt !== null && now - state.staleSignalledAt < STALE_SIGNAL_MS) return;
    state.staleSignalledAt = now;
    for (const listener of this.#staleListeners) listener(state.key);
  }

  // ---- reading ----

  status(key: string): DatasetStatus {
    return this.#states.get(key)?.status ?? "idle";
  }

  error(key: string): Error | null {
    return this.#states.get(key)?.error ?? null;
  }

  versions(key: string): { snapshot: number; record: number; attribute: (name: string) => number } {
    const state = this.#states.get(key);
    return {
      snapshot: state?.snapshotVersion ?? 0,
      record: state?.recordVersion ?? 0,
      attribute: (name) => state?.versions.get(name) ?? 0,
    };
  }

  isInitialized(key: string): boolean {
    return this.#states.has(key);
  }

  manifest(key: string): Manifest | null {
    return this.#states.get(key)?.manifest ?? null;
  }

  exportVersion(key: string): number | null {
    return this.#states.get(key)?.exportVersion ?? null;
  }

  isWithheld(key: string, attribute: string): boolean {
    return this.#states.get(key)?.withheld.has(attribute) ?? false;
  }

  value(key: string, attribute: string, id: string): unknown {
    return this.#states.get(key)?.values.get(attribute)?.get(id);
  }

  values(key: string, attribute: string): ReadonlyMap<string, unknown> {
    return this.#states.get(key)?.values.get(attribute) ?? new Map();
  }

  visibleIndex(key: string): string[] {
    const state = this.#states.get(key);
    if (!state) return [];
    const base = state.prev?.index ?? state.index ?? [];
    const seen = new Set<string>();
    const out: string[] = [];
    for (const id of base) {
      if (seen.has(id) || state.deletes.has(id)) continue;
      if (state.removed.has(id) && !state.inserts.has(id)) continue;
      seen.add(id);
      out.push(id);
    }
    for (const id of state.inserts) if (!seen.has(id) && !state.deletes.has(id)) out.push(id);
    return out;
  }

  isPresent(key: string, id: string): boolean {
    const state = this.#states.get(key);
    if (!state) return false;
    if (state.inserts.has(id)) return true;
    if (state.deletes.has(id) || state.removed.has(id)) return false;
    return state.rows.has(id);
  }

  isRemoved(key: string, id: string): boolean {
    return this.#states.get(key)?.removed.has(id) ?? false;
  }

  removedIds(key: string): ReadonlySet<string> {
    return this.#states.get(key)?.removed ?? new Set();
  }

  // ---- optimistic marks ----

  markInserted(key: string, id: string): void {
    const state = this.#states.get(key);
    if (!state) return;
    state.deletes.delete(id);
    state.inserts.add(id);
    this.#persist(state);
    this.#changed(state);
  }

  undoInsert(key: string, id: string): void {
    const state = this.#states.get(key);
    if (!state || !state.inserts.delete(id)) return;
    this.#persist(state);
    this.#changed(state);
  }

  markDeleted(key: string, id: string): void {
    const state = this.#states.get(key);
    if (!state) return;
    state.deletes.set(id, this.now());
    if (state.inserts.delete(id)) this.#persist(state);
    const timer = setTimeout(() => {
      state.expiry.delete(timer);
      if (this.#states.get(key) !== state) return;
      this.#prune(state);
      this.#changed(state);
    }, DELETE_LIFETIME_MS);
    state.expiry.add(timer);
    this.#changed(state);
  }

  undoDelete(key: string, id: string): void {
    const state = this.#states.get(key);
    if (!state || !state.deletes.delete(id)) return;
    this.#changed(state);
  }

  #persist(state: DatasetState) {
    this.persistence.save(state.key, [...state.inserts]);
  }

  #changed(state: DatasetState) {
    state.recordVersion += 1;
    this.#notify();
  }

  #prune(state: DatasetState) {
    if (state.index === null) return;
    let insertsChanged = false;
    for (const id of [...state.inserts]) {
      if (state.rows.has(id) && !state.removed.has(id)) {
        state.inserts.delete(id);
        insertsChanged = true;
      }
    }
    if (insertsChanged) this.#persist(state);
    const now = this.now();
    for (const [id, at] of [...state.deletes]) {
      if (state.removed.has(id) || now - at >= DELETE_LIFETIME_MS || !state.rows.has(id)) state.deletes.delete(id);
    }
  }

  // ---- facets ----

  /** How many visible records hold each value of a filterable attribute. */
  facetCounts(key: string, attribute: string): Map<string, number> {
    const counts = new Map<string, number>();
    const bump = (value: string) => counts.set(value, (counts.get(value) ?? 0) + 1);
    const source = attribute === "country" ? "publication_number" : attribute;
    const values = this.values(key, source);
    for (const id of this.visibleIndex(key)) {
      const value = values.get(id);
      if (attribute === "country") {
        const country = typeof value === "string" ? countryPrefix(value) : null;
        if (country) bump(country);
      } else if (attribute === "family") {
        if (!Array.isArray(value)) continue;
        for (const member of value) {
          const { country, publication_number: number, status } = (
            typeof member === "string" ? { publication_number: member } : member && typeof member === "object" ? member : {}
          ) as Record<string, unknown>;
          const place = typeof country === "string" ? country : typeof number === "string" ? countryPrefix(number) : null;
          if (place) bump(`${place} (${typeof status === "string" && status ? status : "Unknown"})`);
        }
      } else if (Array.isArray(value)) {
        for (const item of new Set(value)) if (typeof item === "string") bump(item);
      } else if (typeof value === "string" && value !== "") {
        bump(value);
      }
    }
    return counts;
  }

  // ---- signals ----

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Called with a dataset key when its manifest needs fetching afresh. */
  onStaleManifest(listener: (key: string) => void): () => void {
    this.#staleListeners.add(listener);
    return () => this.#staleListeners.delete(listener);
  }

  #notify() {
    if (this.#notifyScheduled) return;
    this.#notifyScheduled = true;
    const fire = () => {
      this.#notifyScheduled = false;
      for (const listener of [...this.#listeners]) listener();
    };
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(fire);
    else setTimeout(fire, 16);
  }
}
