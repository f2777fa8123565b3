import { Channel, invoke, listen } from "../bridge";
import type { Answer, Args, CallArgs, CommandName } from "../commands";
import { storeError, warn } from "./errors";
import { deepEqual } from "./ids";
import { filterTrashed, isFiltered, trashedIds, type TrashedIds } from "./trashFilter";

/** How far long work of the back end has come: `done` of `total` units, and the step it is on. */
export interface StepCount {
  done: number;
  total: number;
  step: string;
}

/** The back end's news of a change: one database, the registry, or both. */
export interface StoreChanged {
  db?: string;
  registry?: boolean;
}

export interface DatabaseEntry {
  id: string;
  name: string;
  deletedAt?: number | null;
  createdAt: number;
  updatedAt: number;
  parent?: string | null;
  counts?: unknown;
  [key: string]: unknown;
}

export interface FolderEntry {
  id: string;
  name: string;
  parent?: string | null;
  createdAt: number;
  updatedAt: number;
  deletedAt?: number | null;
}

export interface TagEntry {
  id: string;
  name: string;
  color: string;
  databases: string[];
  createdAt: number;
  updatedAt: number;
}

export interface MutateOptions {
  silent?: boolean;
  step?: string;
  agent?: string;
}

async function call<K extends CommandName>(command: K, ...rest: CallArgs<K>): Promise<Answer<K>> {
  try {
    return await invoke(command, ...rest);
  } catch (error) {
    throw storeError(error);
  }
}

function base64Utf8(text: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

export function asBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  return Uint8Array.from(Array.isArray(answer) ? (answer as number[]) : []);
}

type Row = Record<string, unknown>;

/** A mutation the upkeep asks for, sent silently. */
export interface UpkeepWrite {
  fnName: string;
  args: Row;
}

/** The claim chart's computations that the client's upkeep of mapping rows needs. */
export interface StoreUpkeep {
  /** The "mapping_refs:rewrite" arguments for what "mapping_ref_docs" found: the snapshots and deltas rewritten. */
  rewriteRefs?(docs: unknown): Row;
  /** The "mapping_claims:split" arguments for what "mapping_claims_legacy" found: the claim lists per value. */
  splitClaims?(legacy: unknown): Row;
  /**
   * The writes that follow a document submitted for a values row: the new
   * counts of a claim mapping and the scores they move. `pair` reads the
   * claim rows of the same record and target.
   */
  recount?(row: Row, content: unknown, pair: () => Promise<unknown[]>): Promise<UpkeepWrite[]>;
  /** Per table, the fields the store derives from others; a change in them alone is no edit. */
  derivedFields?: Record<string, string[]>;
}

const SNAPSHOT_SUBMISSIONS = new Set(["notes:submitSnapshot", "products:submitSnapshot", "mappings:submitSnapshot"]);
// Bookkeeping that changes with every write: an edit that only moves these changed nothing.
const BOOKKEEPING = ["updated_at", "org", "database", "deletedAt", "_id", "_creationTime"];

/** A document with content: an object with a non-empty `content` list (also given as its JSON text). */
function nonEmptyDocument(content: unknown): unknown {
  let doc = content;
  if (typeof doc === "string") {
    try {
      doc = JSON.parse(doc);
    } catch {
      return null;
    }
  }
  const list = doc && typeof doc === "object" ? (doc as Row).content : undefined;
  return Array.isArray(list) && list.length > 0 ? doc : null;
}

/** The store commands of the back end, with trashed rows kept out of every local answer. */
export class LocalStoreClient {
  // Read once per database and forgotten when that database changes.
  #trashed = new Map<string, Promise<TrashedIds>>();
  // The mapping upgrade of each database, run once per page load.
  #upgrades = new Map<string, Promise<void>>();
  readonly #upkeep: StoreUpkeep;

  constructor(upkeep: StoreUpkeep = {}) {
    this.#upkeep = upkeep;
  }

  #upgraded(db: string): Promise<void> {
    let upgrade = this.#upgrades.get(db);
    if (!upgrade) {
      upgrade = this.#upgrade(db);
      this.#upgrades.set(db, upgrade);
    }
    return upgrade;
  }

  // Brings mapping rows written by older versions to today's shape before anything reads them.
  async #upgrade(db: string): Promise<void> {
    const { rewriteRefs, splitClaims } = this.#upkeep;
    if (!rewriteRefs && !splitClaims) return;
    const read = (name: string) => call("local_query", { db, name, params: {} });
    const write = (fnName: string, args: Row) => call("local_mutate", { db, fnName, args, silent: true });
    try {
      if (rewriteRefs) {
        const docs = await read("mapping_ref_docs");
        if (docs !== null && docs !== undefined) await write("mapping_refs:rewrite", rewriteRefs(docs));
      }
      if (splitClaims) {
        const info = (await read("database_get")) as Row | null;
        if ((info?.metadata as Row | undefined)?.mapping_claim_values !== true)
          await write("mapping_claims:split", splitClaims(await read("mapping_claims_legacy")));
      }
    } catch (error) {
      warn(`mapping upgrade failed for ${db}`, error);
    } finally {
      this.forgetTrash(db);
    }
  }

  async query<T = unknown>(db: string, name: string, params: Record<string, unknown> = {}): Promise<T> {
    await this.#upgraded(db);
    if (name === "value_by_record_attr") {
      const rows = await this.query<unknown[]>(db, "values_by_record_attrs", { record: params.record, attributes: [params.attribute] });
      return (rows?.[0] ?? null) as T;
    }
    if (name === "mapping_claim") {
      const rows = await this.query<Record<string, unknown>[]>(db, "mapping_claims", { record: params.record, attribute: params.attribute });
      const claim = params.claim;
      return ((rows ?? []).find((row) => (row?.value as { claim?: unknown } | undefined)?.claim === claim) ?? null) as T;
    }
    const answer = await call("local_query", { db, name, params });
    if (!isFiltered(name)) return answer as T;
    return filterTrashed(name, answer, await this.#trashedIds(db)) as T;
  }

  #trashedIds(db: string): Promise<TrashedIds> {
    let ids = this.#trashed.get(db);
    if (!ids) {
      ids = call("local_query", { db, name: "trashed_ids", params: {} }).then(trashedIds);
      ids.catch(() => this.#trashed.get(db) === ids && this.#trashed.delete(db));
      this.#trashed.set(db, ids);
    }
    return ids;
  }

  /** Forgets what was read of the trash: of one database, or of all. */
  forgetTrash(db?: string): void {
    if (db === undefined) this.#trashed.clear();
    else this.#trashed.delete(db);
  }

  async #changing<K extends CommandName>(command: K, ...rest: CallArgs<K>): Promise<Answer<K>> {
    try {
      return await call(command, ...rest);
    } finally {
      this.forgetTrash();
    }
  }

  async mutate<T = unknown>(db: string, fnName: string, args: Record<string, unknown>, options: MutateOptions = {}): Promise<T> {
    await this.#upgraded(db);
    const body: Args<"local_mutate"> = { db, fnName, args, silent: options.silent ?? false };
    if (options.step !== undefined) body.step = options.step;
    if (options.agent !== undefined) body.agent = options.agent;
    const answer = (await this.#changing("local_mutate", body)) as T;
    if (options.step !== undefined && !fnName.startsWith("operations:")) await this.#retireGhost(db, fnName, options.step);
    if (answer === null && SNAPSHOT_SUBMISSIONS.has(fnName) && typeof args.id === "string") await this.#recount(db, args.id, args.content);
    return answer;
  }

  // A step whose every change touched only bookkeeping is no step: it would make an undo that does nothing.
  async #retireGhost(db: string, fnName: string, step: string): Promise<void> {
    try {
      const operation = (await call("local_query", { db, name: "operations_last", params: { step } })) as Row | null;
      if (!operation || typeof operation._id !== "string") return;
      const images = Array.isArray(operation.images) ? (operation.images as Row[]) : [];
      if (images.length === 0 || !images.every((image) => this.#unchanged(image))) return;
      await this.#changing("local_mutate", { db, fnName: "operations:retire", args: { operations: [operation._id] }, silent: true });
    } catch (error) {
      warn(`ghost operation check failed for ${fnName}`, error);
    }
  }

  #unchanged(image: Row): boolean {
    const ignored = new Set([...BOOKKEEPING, ...(this.#upkeep.derivedFields?.[String(image.table)] ?? [])]);
    const strip = (doc: unknown) =>
      doc && typeof doc === "object" && !Array.isArray(doc) ? Object.fromEntries(Object.entries(doc).filter(([key]) => !ignored.has(key))) : doc;
    return image.before !== null && image.before !== undefined && deepEqual(strip(image.before), strip(image.after));
  }

  async #recount(db: string, id: string, content: unknown): Promise<void> {
    const recount = this.#upkeep.recount;
    if (!recount) return;
    // Read only for a claim chart's row: a note's text (a megabyte, it may be) is not parsed again here.
    const row = await this.#claimRow(db, id).catch((error) => void warn(`claim counts failed for ${id}`, error));
    const doc = row ? nonEmptyDocument(content) : null;
    if (!row || doc === null) return;
    await this.#recountRow(db, row, doc, recount).catch((error) => warn(`claim counts failed for ${id}`, error));
  }

  /**
   * A mapping's document decides how many of its claim's elements match: brings the stored counts of values
   * row `id`, and the scores of the claim rows beside it, in line with its document (read by `doc` only for a
   * claim's row) through `recount`. Rejects when a read or a write fails.
   */
  async recountMapping(db: string, id: string, doc: () => Promise<unknown>, recount: NonNullable<StoreUpkeep["recount"]>): Promise<void> {
    const row = await this.#claimRow(db, id);
    if (row) await this.#recountRow(db, row, await doc(), recount);
  }

  // The values row of a claim chart, or null for any other document.
  async #claimRow(db: string, id: string): Promise<Row | null> {
    const row = await this.query<Row | null>(db, "value_get", { value: id });
    const value = row?.value as Row | undefined;
    return row && value && typeof value === "object" && value.claim !== undefined ? row : null;
  }

  async #recountRow(db: string, row: Row, doc: unknown, recount: NonNullable<StoreUpkeep["recount"]>): Promise<void> {
    const pair = () => this.query<unknown[]>(db, "mapping_claims", { record: row.record, attribute: row.attribute });
    for (const write of await recount(row, doc, pair)) await this.mutate(db, write.fnName, write.args, { silent: true });
  }

  listDatabases = () => call("local_db_list");
  createDatabase = (name: string, org: string) => this.#changing("local_db_create", { name, org });
  trashDatabase = (id: string) => this.#changing("local_db_trash", { id });
  restoreDatabase = (id: string) => this.#changing("local_db_restore", { id });
  purgeDatabase = (id: string, fence?: number) => {
    this.#upgrades.delete(id);
    return this.#changing("local_db_purge", fence === undefined ? { id } : { id, fence });
  };
  moveDatabase = (id: string, parent?: string | null) =>
    this.#changing("local_db_move", parent === undefined || parent === null ? { id } : { id, parent });

  listFolders = () => call("local_folder_list");
  createFolder = (name: string, parent?: string | null) => this.#changing("local_folder_create", { name, parent: parent ?? null });
  renameFolder = (id: string, name: string) => this.#changing("local_folder_rename", { id, name });
  moveFolder = (id: string, parent?: string | null) => this.#changing("local_folder_move", { id, parent: parent ?? null });
  trashFolder = (id: string) => this.#changing("local_folder_trash", { id });
  restoreFolder = (id: string) => this.#changing("local_folder_restore", { id });
  purgeFolder = (id: string, fence?: number) => this.#changing("local_folder_purge", fence === undefined ? { id } : { id, fence });

  listTags = () => call("local_tag_list");
  createTag = (name: string, color: string) => this.#changing("local_tag_create", { name, color });
  updateTag = (id: string, change: { name?: string | null; color?: string | null }) =>
    this.#changing("local_tag_update", { id, name: change.name ?? null, color: change.color ?? null });
  deleteTag = (id: string) => this.#changing("local_tag_delete", { id });
  setDatabaseTags = (database: string, tags: string[]) => this.#changing("local_database_set_tags", { database, tags });

  /** The archive of a database, written after its mapping rows reached today's shape. */
  exportDatabase = async (id: string) => {
    await this.#upgraded(id);
    return asBytes(await call("local_db_export_bundle", { id }));
  };
  /**
   * Asks where to save the archive of a database and has the back end write it there as it is made: the archive
   * never crosses into the page. True once written, false when the dialog was cancelled.
   */
  exportDatabaseToFile = async (id: string, fileName: string) => {
    await this.#upgraded(id);
    return call("local_db_export_save", { id, fileName });
  };
  importDatabase = (bytes: Uint8Array) => this.#changing("local_db_import_bundle", { bytes: Array.from(bytes) });
  /**
   * Asks for an archive in the open dialog and imports it: {id, name}, or null when cancelled. The progress, once a
   * file is chosen, counts the import's steps: "reading", each table by name, "files", then "done".
   */
  importDatabasePicked = async (onProgress?: (step: StepCount) => void) => {
    const channel = onProgress ? new Channel<StepCount>(onProgress) : null;
    try {
      return await this.#changing("local_db_import_pick", channel ? { onProgress: channel } : {});
    } finally {
      channel?.close();
    }
  };

  mediaPut(db: string, name: string, mime: string, bytes: Uint8Array, hash?: string | null) {
    const headers: Record<string, string> = { db, name: base64Utf8(name), mime };
    if (hash) headers.hash = hash;
    return call("local_media_put", bytes, { headers });
  }
  mediaPutKeyed = (db: string, key: string, bytes: Uint8Array) => call("local_media_put_keyed", bytes, { headers: { db, key } });
  /** The stored bytes, or null when they cannot be read. */
  mediaGetBytes = async (db: string, key: string): Promise<Uint8Array | null> => {
    try {
      return asBytes(await invoke("local_media_get_bytes", { db, key }));
    } catch {
      return null;
    }
  };
  mediaList = (db: string) => this.query<unknown[]>(db, "media_list", {});
  mediaFile = async (db: string, key: string) => (await call("local_media_file", { db, key })).path;
  /** Takes a file out of the database with its layout and markdown; there is no undo. */
  mediaDelete = (db: string, key: string) => call("local_media_delete", { db, key });

  /** Follows "store://changed"; answers the function that stops following it. */
  onChange(listener: (change: StoreChanged) => void): () => void {
    let stop: (() => Promise<void>) | null = null;
    let stopped = false;
    void listen<StoreChanged>("store://changed", ({ payload }) => {
      if (stopped) return;
      if (payload?.db) this.forgetTrash(payload.db);
      listener(payload ?? {});
    }).then(
      (unlisten) => {
        stop = unlisten;
        if (stopped) void unlisten().catch(() => {});
      },
      (error) => warn("store change listening failed", error),
    );
    return () => {
      stopped = true;
      void stop?.().catch(() => {});
    };
  }
}

/** The pending optimistic inserts of each database, kept by the back end across restarts. */
export class NativeOptimisticStore {
  async load(database: string): Promise<string[]> {
    const answer = await call("optimistic_get", { database });
    return answer?.inserts ?? [];
  }

  save(database: string, { inserts }: { inserts: string[] }): void {
    invoke("optimistic_set", { database, inserts }).catch((error) => warn("optimistic persist failed", error));
  }
}
