import type { CloudClient } from "../cloud/client";
import { isLocalId } from "../local/ids";

// Where versioned documents are stored. Kept apart from the editor's code, so
// that start-up can install the local source without loading the editor.

export type DocumentFamily = "notes" | "mappings" | "products";

/** The newest stored snapshot; content is null when the document does not exist yet. */
export interface StoredSnapshot {
  version: number;
  content: string | null;
}

/** Steps after a version, each with the client id that made it. */
export interface StoredSteps {
  steps: string[];
  clientIds: unknown[];
}

export type SubmitAnswer = { status: "synced" } | ({ status: "needs-rebase" } & StoredSteps);

/** Where one family of versioned documents is stored: the cloud, or a database on this computer. */
export interface SyncSource {
  getSnapshot(id: string): Promise<StoredSnapshot | null>;
  latestVersion(id: string): Promise<number | null>;
  /** Tells `onVersion` the latest version whenever it may have changed; answers the function that stops. */
  watch(id: string, onVersion: (version: number | null) => void): () => void;
  /** The steps after `version`, or null when the store no longer has them all. */
  getSteps(id: string, version: number): Promise<StoredSteps | null>;
  submitSteps(id: string, version: number, clientId: number, steps: string[]): Promise<SubmitAnswer>;
  submitSnapshot(id: string, version: number, content: string): Promise<unknown>;
}

type Row = Record<string, unknown>;

function snapshotOf(answer: unknown): StoredSnapshot | null {
  if (!answer || typeof answer !== "object") return null;
  const { content, version } = answer as Row;
  return { version: typeof version === "number" ? version : 0, content: typeof content === "string" ? content : null };
}

function stepsOf(answer: unknown): StoredSteps | null {
  if (!answer || typeof answer !== "object" || !Array.isArray((answer as Row).steps)) return null;
  const { steps, clientIds } = answer as Row;
  return { steps: steps as string[], clientIds: Array.isArray(clientIds) ? clientIds : [] };
}

const versionOf = (answer: unknown): number | null => (typeof answer === "number" ? answer : null);

/** The cloud's sync functions of a family ("notes:getSteps", …), with the share token when given. */
export function cloudSyncSource(cloud: CloudClient, family: DocumentFamily, token?: string | null): SyncSource {
  const args = (fields: Row): Row => (token ? { ...fields, token } : fields);
  return {
    getSnapshot: async (id) => snapshotOf(await cloud.query(`${family}:getSnapshot`, args({ id }))),
    latestVersion: async (id) => versionOf(await cloud.query(`${family}:latestVersion`, args({ id }))),
    watch: (id, onVersion) =>
      cloud.watch(
        `${family}:latestVersion`,
        args({ id }),
        (value) => onVersion(versionOf(value)),
        (error) => console.warn(`[sync] latest version watch failed id=${id}`, error),
      ),
    getSteps: async (id, version) => stepsOf(await cloud.query(`${family}:getSteps`, args({ id, version }))),
    submitSteps: (id, version, clientId, steps) => cloud.mutation<SubmitAnswer>(`${family}:submitSteps`, args({ id, version, clientId, steps })),
    submitSnapshot: (id, version, content) => cloud.mutation(`${family}:submitSnapshot`, args({ id, version, content })),
  };
}

/** What the local adapter needs of the local store client. */
export interface LocalDocumentStore {
  query<T = unknown>(db: string, name: string, params?: Row): Promise<T>;
  mutate<T = unknown>(db: string, fnName: string, args: Row): Promise<T>;
  onChange(listener: (change: { db?: string }) => void): () => void;
}

interface KnownVersion {
  db: string;
  id: string;
  version: number | null;
  loading: Promise<void> | null;
  listeners: Set<(version: number | null) => void>;
}

/**
 * Versioned documents of databases on this computer. The latest version of
 * each document is known once per page and shared by all its editors: a
 * change of its database re-reads it, and the page's own submissions raise
 * it, since the store announces no change for submitted steps.
 */
export class LocalSyncSources {
  readonly #store: LocalDocumentStore;
  readonly #databaseOf: (id: string) => string | null;
  readonly #known = new Map<string, KnownVersion>();
  #stopChanges: (() => void) | null = null;

  constructor(store: LocalDocumentStore, databaseOf: (id: string) => string | null = () => null) {
    this.#store = store;
    this.#databaseOf = databaseOf;
  }

  /** The database holding a document: its database when that is local, else the one its local id was seen in. */
  databaseFor(database: string | null | undefined, id: string): string | null {
    if (isLocalId(database)) return database;
    return isLocalId(id) ? this.#databaseOf(id) : null;
  }

  #entry(db: string, id: string): KnownVersion {
    const key = `${db}\u0000${id}`;
    let entry = this.#known.get(key);
    if (!entry) {
      entry = { db, id, version: null, loading: null, listeners: new Set() };
      this.#known.set(key, entry);
    }
    return entry;
  }

  #load(entry: KnownVersion): Promise<void> {
    entry.loading ??= this.#read(entry);
    return entry.loading;
  }

  async #read(entry: KnownVersion): Promise<void> {
    let version: number | null;
    try {
      version = versionOf(await this.#store.query(entry.db, "note_latest_version", { id: entry.id }));
    } catch (error) {
      console.warn(`[sync] local note version load failed id=${entry.id}`, error);
      version = null;
    }
    this.#raise(entry, version);
  }

  // A version only grows; every editor of the document hears of it.
  #raise(entry: KnownVersion, version: number | null): void {
    if (version === null || (entry.version !== null && version <= entry.version)) return;
    entry.version = version;
    for (const listener of [...entry.listeners]) listener(version);
  }

  #changed(db: string | undefined): void {
    if (!db) return;
    for (const entry of this.#known.values()) {
      if (entry.db !== db) continue;
      // A document nobody has open is read again when it is next opened.
      entry.loading = entry.listeners.size === 0 ? null : this.#read(entry);
    }
  }

  /** The sync source of one local database. */
  source(db: string): SyncSource {
    return {
      getSnapshot: async (id) => snapshotOf(await this.#store.query(db, "note_snapshot", { id })),
      latestVersion: async (id) => {
        const entry = this.#entry(db, id);
        await this.#load(entry);
        return entry.version;
      },
      watch: (id, onVersion) => {
        const entry = this.#entry(db, id);
        this.#stopChanges ??= this.#store.onChange((change) => this.#changed(change.db));
        entry.listeners.add(onVersion);
        void this.#load(entry);
        return () => {
          entry.listeners.delete(onVersion);
          // Changes go unheard while nobody watches, so what is known now may go stale.
          if (entry.listeners.size === 0) entry.loading = null;
        };
      },
      getSteps: async (id, version) => stepsOf(await this.#store.query(db, "note_steps", { id, version })),
      submitSteps: async (id, version, clientId, steps) => {
        const answer = await this.#store.mutate<SubmitAnswer>(db, "notes:submitSteps", { id, version, clientId, steps });
        if (answer?.status === "synced") this.#raise(this.#entry(db, id), version + steps.length);
        return answer;
      },
      submitSnapshot: async (id, version, content) => {
        const answer = await this.#store.mutate(db, "notes:submitSnapshot", { id, version, content });
        this.#raise(this.#entry(db, id), version);
        return answer;
      },
    };
  }
}

let localSources: LocalSyncSources | null = null;

/** Installs the source of local databases' documents (done once at start-up). */
export function installLocalSyncSources(sources: LocalSyncSources | null): void {
  localSources = sources;
}

/**
 * Where a document is synced: the local store when its database, or the
 * document itself, belongs to a database on this computer, else the cloud.
 */
export function syncSourceFor(options: { cloud: CloudClient; family: DocumentFamily; database?: string | null; id: string; token?: string | null }): SyncSource {
  const { cloud, family, database, id, token } = options;
  if (isLocalId(database) || isLocalId(id)) {
    const db = localSources?.databaseFor(database, id) ?? null;
    if (!localSources || db === null) return unavailableSource(`no local database holds document ${id}`);
    return localSources.source(db);
  }
  return cloudSyncSource(cloud, family, token);
}

// A local document this page cannot reach: every read fails, so the editor reports it.
function unavailableSource(reason: string): SyncSource {
  const fail = () => Promise.reject(new Error(reason));
  return { getSnapshot: fail, latestVersion: fail, watch: () => () => {}, getSteps: fail, submitSteps: fail, submitSnapshot: fail };
}
