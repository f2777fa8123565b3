import { duplicateAttributeName } from "../records";
import { NO_RESOLVER, warn } from "./errors";
import { emptyHistory, type LocalHistory } from "./history";
import { mutateLocal, type AttributeNameCheck } from "./localMutate";
import { deepEqual, isLocalId } from "./ids";
import { RESOLVERS } from "./resolvers";
import type { DatabaseEntry, FolderEntry, LocalStoreClient, StoreChanged, TagEntry } from "./storeClient";

type Row = Record<string, unknown>;
type Args = Record<string, unknown>;

/** One trash entry inside a live local database, as "operations_trash" answers it. */
export interface TrashEntry {
  _id: string;
  trash: Row;
  deletedAt: number;
  agent?: string;
  [key: string]: unknown;
}

interface Spec {
  db: string;
  fn: string;
  args: Args;
}

export const TRASH_SCAN_DELAY_MS = 300;
export const PURGE_INTERVAL_MS = 21_600_000;

export interface LocalDataOptions {
  history?: LocalHistory;
  /** A database whose contents changed: its column files want rebuilding. */
  onDatabaseTouched?: (db: string) => void;
  /** Checks an attribute name of `object` against the database's other attributes: the refusal's message, or null. */
  validateAttributeName?: AttributeNameCheck;
  /** A number in [0, 1), for the occasional trim of the undo history. */
  random?: () => number;
}

const trashed = (entry: { deletedAt?: number | null } | undefined) => entry?.deletedAt !== undefined && entry?.deletedAt !== null;

/**
 * The page's index of local data: the registry lists, the record ids seen in
 * results, the cached query results with their generations, and the trash.
 */
export class LocalData {
  readonly client: LocalStoreClient;
  history: LocalHistory;
  readonly #touched: (db: string) => void;
  readonly validateAttributeName: AttributeNameCheck;
  readonly random: () => number;

  infos = new Map<string, DatabaseEntry>();
  databases: DatabaseEntry[] = [];
  folders: FolderEntry[] = [];
  tags: TagEntry[] = [];
  /** Every local record id seen in a result, to its database. */
  ids = new Map<string, string>();
  results = new Map<string, unknown>();
  stamps = new Map<string, number>();
  /** The text of the last failed read of a key that has no result yet; cleared when a read succeeds. */
  failures = new Map<string, string>();
  generations = new Map<string, number>();
  dropped = new Set<string>();
  specs = new Map<string, Spec>();
  inflight = new Set<string>();
  trashEntries = new Map<string, TrashEntry[]>();
  agentTitles = new Map<string, string>();

  #version = 0;
  #bumpQueued = false;
  #listeners = new Set<() => void>();
  #trashedListeners = new Set<(db: string) => void>();
  #scanTimers = new Map<string, ReturnType<typeof setTimeout>>();
  #purgeTimer: ReturnType<typeof setInterval> | undefined;
  #stopChanges: (() => void) | null = null;
  #started = false;
  #unresolvedLogged = new Set<string>();

  constructor(client: LocalStoreClient, options: LocalDataOptions = {}) {
    this.client = client;
    this.history = options.history ?? emptyHistory;
    this.#touched = options.onDatabaseTouched ?? (() => {});
    this.validateAttributeName = options.validateAttributeName ?? duplicateAttributeName;
    this.random = options.random ?? Math.random;
  }

  /** Runs a cloud mutation name on local data: the registry, the trash or a database's documents. */
  mutate(name: string, args: Args, silent = false, agent?: string): Promise<unknown> {
    return mutateLocal(this, name, args, silent, agent);
  }

  get version(): number {
    return this.#version;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => void this.#listeners.delete(listener);
  }

  /** Listens for databases that went to the trash (their running agents stop there). */
  onTrashed(listener: (db: string) => void): () => void {
    this.#trashedListeners.add(listener);
    return () => void this.#trashedListeners.delete(listener);
  }

  // Many changes in one turn of the event loop make one notification.
  #bump(): void {
    if (this.#bumpQueued) return;
    this.#bumpQueued = true;
    queueMicrotask(() => {
      this.#bumpQueued = false;
      this.#version += 1;
      for (const listener of [...this.#listeners]) listener();
    });
  }

  generation(db: string): number {
    return this.generations.get(db) ?? 0;
  }

  #raise(db: string): void {
    this.generations.set(db, this.generation(db) + 1);
  }

  async start(): Promise<void> {
    if (this.#started) return;
    this.#started = true;
    this.#stopChanges = this.client.onChange((change) => this.#changed(change));
    const first = this.refresh();
    void this.#purge();
    this.#purgeTimer = setInterval(() => void this.#purge(), PURGE_INTERVAL_MS);
    await first;
    for (const entry of this.databases) if (!trashed(entry)) this.#touched(entry.id);
  }

  stop(): void {
    this.#stopChanges?.();
    this.#stopChanges = null;
    clearInterval(this.#purgeTimer);
    for (const timer of this.#scanTimers.values()) clearTimeout(timer);
    this.#scanTimers.clear();
    this.#started = false;
  }

  #changed(change: StoreChanged): void {
    const db = change.db;
    if (db) {
      this.#raise(db);
      this.#touched(db);
      this.#bump();
      if (!this.#scanTimers.has(db))
        this.#scanTimers.set(
          db,
          setTimeout(() => {
            this.#scanTimers.delete(db);
            void this.scanTrash(db);
          }, TRASH_SCAN_DELAY_MS),
        );
    }
    if (change.registry) void this.refresh();
  }

  async #purge(): Promise<void> {
    try {
      await this.history.purge();
    } catch (error) {
      warn("local trash purge failed", error);
    }
  }

  /** Reads the registry lists again and brings everything that hangs on them up to date. */
  async refresh(): Promise<void> {
    let lists: [DatabaseEntry[], FolderEntry[], TagEntry[]];
    try {
      lists = await Promise.all([this.client.listDatabases(), this.client.listFolders(), this.client.listTags()]);
    } catch (error) {
      warn("listDatabases failed", error);
      return;
    }
    const [databases, folders, tags] = lists.map((l) => (Array.isArray(l) ? l : [])) as typeof lists;
    const before = this.infos;
    const now = new Map(databases.map((d) => [d.id, d] as const));
    for (const id of before.keys()) if (!now.has(id)) this.#drop(id);
    const newlyTrashed: string[] = [];
    for (const [id, entry] of now) {
      const old = before.get(id);
      if (old && trashed(old) !== trashed(entry)) {
        this.#raise(id);
        if (trashed(entry)) newlyTrashed.push(id);
      }
      this.dropped.delete(id);
    }
    this.infos = now;
    let changed = false;
    if (!deepEqual(this.databases, databases)) (this.databases = databases), (changed = true);
    if (!deepEqual(this.folders, folders)) (this.folders = folders), (changed = true);
    if (!deepEqual(this.tags, tags)) (this.tags = tags), (changed = true);
    if (changed || newlyTrashed.length > 0) {
      this.#raise("");
      this.#bump();
    }
    for (const id of newlyTrashed) for (const listener of [...this.#trashedListeners]) listener(id);
    await Promise.all(
      databases
        .filter((d) => !trashed(d))
        .map(async (d) => {
          await Promise.all(["products_by_db", "agent_ids"].map((name) => this.#learnFrom(d.id, name)));
          await this.scanTrash(d.id);
        }),
    );
  }

  async #learnFrom(db: string, name: string): Promise<void> {
    try {
      this.learn(await this.client.query(db, name, {}), db);
    } catch (error) {
      warn(`local query failed for ${name}`, error);
    }
  }

  #drop(db: string): void {
    this.dropped.add(db);
    for (const [key, spec] of this.specs)
      if (spec.db === db) {
        this.results.delete(key);
        this.stamps.delete(key);
      }
    this.trashEntries.delete(db);
    this.#bump();
  }

  /** Records the database of every local `_id` in a result. */
  learn(value: unknown, db: string): void {
    if (Array.isArray(value)) {
      for (const item of value) this.learn(item, db);
      return;
    }
    if (value === null || typeof value !== "object") return;
    const id = (value as Row)._id;
    if (id !== undefined) {
      if (isLocalId(id)) this.ids.set(id, db);
      return;
    }
    for (const field of Object.values(value)) if (Array.isArray(field)) this.learn(field, db);
  }

  async scanTrash(db: string): Promise<void> {
    try {
      const answer = await this.client.query<Row[]>(db, "operations_trash", {});
      const entries = (Array.isArray(answer) ? answer : []).filter(
        (e) => e && e.trash && e.deletedAt !== undefined && e.deletedAt !== null && (e.finalizingAt === undefined || e.finalizingAt === null),
      ) as TrashEntry[];
      if (deepEqual(this.trashEntries.get(db) ?? [], entries) && this.trashEntries.has(db)) return;
      if (entries.some((e) => typeof e.agent === "string")) {
        const agents = await this.client.query<Row[]>(db, "agents_history", { limit: 1000 });
        for (const agent of Array.isArray(agents) ? agents : [])
          if (typeof agent._id === "string" && typeof agent.title === "string") this.agentTitles.set(agent._id, agent.title);
      }
      this.trashEntries.set(db, entries);
      this.#raise("");
      this.#bump();
    } catch (error) {
      warn(`local trash scan failed for ${db}`, error);
    }
  }

  /** Whether anything local is in the trash. */
  hasTrash(): boolean {
    if (this.databases.some(trashed) || this.folders.some(trashed)) return true;
    for (const [db, entries] of this.trashEntries) if (entries.length > 0 && !trashed(this.infos.get(db))) return true;
    return false;
  }

  isTrashed(db: string): boolean {
    return trashed(this.infos.get(db));
  }

  /** The database a local id belongs to: a database itself, a record seen in a result, or "db:operation". */
  databaseOf(value: unknown): string | null {
    if (typeof value !== "string") return null;
    if (this.infos.has(value)) return value;
    const seen = this.ids.get(value);
    if (seen !== undefined) return seen;
    const colon = value.lastIndexOf(":");
    if (colon <= 0) return null;
    const head = value.slice(0, colon);
    return this.infos.has(head) ? head : (this.ids.get(head) ?? null);
  }

  /**
   * The local database a call is about: its `database` when local, else the
   * first argument value (or array item) whose database is known; or null.
   */
  scopeOf(args: Args | undefined): string | null {
    if (!args) return null;
    if (isLocalId(args.database)) return args.database;
    for (const value of Object.values(args)) {
      for (const item of Array.isArray(value) ? value : [value]) {
        const db = this.databaseOf(item);
        if (db !== null) return db;
      }
    }
    return null;
  }

  register(key: string, spec: Spec): void {
    if (!this.specs.has(key)) this.specs.set(key, spec);
  }

  /** Why `key` has no result: the text of its failed read, or null. */
  failureOf(key: string): string | null {
    return this.failures.get(key) ?? null;
  }

  /** Reads a failed key again (a failed read is otherwise repeated only once its database changes). */
  retry(key: string): void {
    const spec = this.specs.get(key);
    if (!spec || this.inflight.has(key)) return;
    void this.#fetch(key, spec);
  }

  /** The cached result of `key` (undefined until first read); a stale one is read again in the background. */
  read(key: string): unknown {
    const spec = this.specs.get(key);
    if (!spec) return undefined;
    const stale = this.stamps.get(key) !== this.generation(spec.db);
    if (stale && !this.inflight.has(key) && !this.dropped.has(spec.db)) void this.#fetch(key, spec);
    return this.results.get(key);
  }

  async #fetch(key: string, spec: Spec): Promise<void> {
    this.inflight.add(key);
    const generation = this.generation(spec.db);
    let changed = false;
    try {
      const value = await this.queryOnce(spec.db, spec.fn, spec.args);
      this.learn(value, spec.db);
      if (this.failures.delete(key)) changed = true;
      if (!this.results.has(key) || !deepEqual(this.results.get(key), value)) {
        this.results.set(key, value);
        changed = true;
      }
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      // A view with nothing to show says why; one showing an older answer keeps it.
      if (!this.results.has(key) && this.failures.get(key) !== message) {
        this.failures.set(key, message);
        changed = true;
      }
      if (!message.startsWith(NO_RESOLVER)) warn(`local query failed for ${spec.fn}`, error);
      else if (!this.#unresolvedLogged.has(spec.fn)) {
        this.#unresolvedLogged.add(spec.fn);
        warn(`local query failed for ${spec.fn}`, error);
      }
    } finally {
      this.inflight.delete(key);
    }
    // A failed read is not repeated until the database changes again.
    if (!this.dropped.has(spec.db)) this.stamps.set(key, generation);
    if (changed || this.generation(spec.db) !== generation) this.#bump();
  }

  /** One answer of a cloud query name for a local database. */
  async queryOnce(db: string, fn: string, args: Args): Promise<unknown> {
    if (this.isTrashed(db)) {
      if (fn === "databases:get") return null;
      if (fn === "operations:getStack") return { undo: null, redo: null };
    }
    const resolver = RESOLVERS[fn];
    if (!resolver) throw new Error(NO_RESOLVER + fn);
    return resolver({
      db,
      args,
      query: (name, params = {}) => this.client.query(db, name, params),
      stack: () => this.history.getStack(db),
      trashEntry: (operation) => this.trashEntry(operation),
      trashedDatabase: (id) => {
        const entry = this.infos.get(id);
        if (!entry || !trashed(entry)) return null;
        return { _id: entry.id, name: entry.name, deletedAt: entry.deletedAt, canRestore: true, operation: entry.id };
      },
    });
  }

  /** The trash entry of a local database, folder or operation ("db:operation"), or null. */
  trashEntry(operation: unknown): unknown {
    if (typeof operation !== "string") return null;
    const database = this.infos.get(operation);
    if (database) return trashed(database) ? { _id: operation, kind: "database", deletedAt: database.deletedAt, members: [operation] } : null;
    const folder = this.folders.find((f) => f.id === operation);
    if (folder) {
      if (!trashed(folder)) return null;
      const at = folder.deletedAt;
      const members = [
        ...this.folders.filter((f) => f.deletedAt === at).map((f) => f.id),
        ...this.databases.filter((d) => d.deletedAt === at).map((d) => d.id),
      ];
      return { _id: operation, kind: "folder", deletedAt: at, members };
    }
    const colon = operation.lastIndexOf(":");
    if (colon <= 0) return null;
    const db = operation.slice(0, colon);
    const entry = this.trashEntries.get(db)?.find((e) => e._id === operation.slice(colon + 1));
    if (!entry) return null;
    const { databases: _d, folder: _f, names: _n, kind, ...lists } = entry.trash as Row;
    const members = Object.values(lists).flatMap((v) => (Array.isArray(v) ? v : []));
    return { ...entry, _id: operation, kind, database: db, members };
  }
}
