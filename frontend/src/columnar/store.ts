import { ColumnValues, fileLines, inflateText, readColumnFile } from "./columnFile";
import { attributeLimit, chunkId, isPresentIn, nextState, pruneMarks, visibleIds, type DatasetState, type DatasetStatus } from "./dataset";
import { countFacets } from "./facets";
import type { ColumnFetcher, InsertPersistence, Manifest, ManifestEntry } from "./types";
import { warn } from "./types";

export const PRIORITY = { export: 10, rows: 20, column: 100, prefetch: 500, facet: 600 } as const;

export const INDEX_ATTEMPTS = 5;
export const CHUNK_ATTEMPTS = 3;
export const RETRY_DELAY_MS = 3_000;
export const STALE_SIGNAL_MS = 30_000;
export const DELETE_LIFETIME_MS = 120_000;

interface QueuedChunk {
  state: DatasetState;
  attribute: string;
  entry: ManifestEntry;
  priority: number;
  order: number;
  done: () => void;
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
    const state = nextState(key, manifest, exportVersion, removed, old);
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
    return state ? visibleIds(state) : [];
  }

  isPresent(key: string, id: string): boolean {
    const state = this.#states.get(key);
    return state ? isPresentIn(state, id) : false;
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
    if (pruneMarks(state, () => this.now(), DELETE_LIFETIME_MS)) this.#persist(state);
  }

  // ---- facets ----

  /** How many visible records hold each value of a filterable attribute. */
  facetCounts(key: string, attribute: string): Map<string, number> {
    return countFacets(attribute, this.visibleIndex(key), this.values(key, attribute === "country" ? "publication_number" : attribute));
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
