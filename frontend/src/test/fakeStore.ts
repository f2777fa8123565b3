import { installFakeBridge, type FakeBridge } from "./fakeBridge";
import { NOT_A_DOCUMENT_CALL, VersionedDocuments } from "./versionedDocuments";

type Row = Record<string, unknown>;
export type LocalAnswer = ((params: Row) => unknown) | Row | unknown[] | string | number | boolean | null;
/** How a mutation was sent besides its arguments: the undo step it joins and the agent whose change it is. */
export interface MutationCall {
  silent: boolean;
  step?: string;
  agent?: string;
}
export type MutationAnswer = ((args: Row, call: MutationCall) => unknown) | Exclude<LocalAnswer, (params: Row) => unknown>;

export interface FakeStore {
  bridge: FakeBridge;
  databases: Row[];
  folders: Row[];
  tags: Row[];
  /** Canned answers of `local_query`, by database and query name. */
  answers: Map<string, LocalAnswer>;
  answer(db: string, name: string, value: LocalAnswer): FakeStore;
  /** Answers of `local_mutate` by function name (null for any other). */
  mutations: Map<string, MutationAnswer>;
  /** The `local_mutate` calls made, as {db, fnName, args, silent, step, agent}. */
  mutated(): ({ db: string; fnName: string; args: Row } & MutationCall)[];
  /** The `local_query` calls made, as "db name". */
  queries(): string[];
  changed(payload: { db?: string; registry?: boolean }): void;
  /** The versioned documents behind "note_snapshot", "note_steps", "note_latest_version" and their submissions. */
  notes: VersionedDocuments;
}

/**
 * A back end holding local databases in memory: the registry lists, canned
 * answers per query (an empty list for any other), and "store://changed" on
 * demand. A database it does not list is refused as the store refuses it.
 */
export function installFakeStore(): FakeStore {
  const store: FakeStore = {
    bridge: installFakeBridge({
      local_db_list: () => structuredClone(store.databases),
      local_folder_list: () => structuredClone(store.folders),
      local_tag_list: () => structuredClone(store.tags),
      local_tag_create: (args) => {
        const { name, color } = args as { name: string; color: string };
        const tag = { id: lid(`tag${store.tags.length}`), name, color, databases: [], createdAt: 0, updatedAt: 0 };
        store.tags.push(tag);
        return structuredClone(tag);
      },
      local_query: (args) => {
        const { db, name, params } = args as { db: string; name: string; params: Row };
        if (!store.databases.some((d) => d.id === db)) throw { kind: "io", message: `unknown local database: ${db}` };
        const canned = store.answers.get(`${db} ${name}`);
        if (canned === undefined) {
          // A document never stored reads as any unanswered query does: an empty list, which the sync reads as nothing.
          const document = typeof params?.id === "string" && store.notes.has(params.id) ? store.notes.localQuery(name, params) : NOT_A_DOCUMENT_CALL;
          return document === NOT_A_DOCUMENT_CALL ? [] : structuredClone(document);
        }
        return structuredClone(typeof canned === "function" ? (canned as (p: Row) => unknown)(params) : canned);
      },
      local_mutate: (args) => {
        const { db, fnName, args: fnArgs, silent, step, agent } = args as { db: string; fnName: string; args: Row } & MutationCall;
        if (!store.databases.some((d) => d.id === db)) throw { kind: "io", message: `unknown local database: ${db}` };
        const canned = store.mutations.get(fnName);
        if (canned === undefined) {
          const document = store.notes.localMutate(fnName, fnArgs);
          return document === NOT_A_DOCUMENT_CALL ? null : structuredClone(document);
        }
        return structuredClone(typeof canned === "function" ? canned(fnArgs, { silent, step, agent }) : canned);
      },
    }),
    mutations: new Map(),
    notes: new VersionedDocuments(),
    mutated: () => store.bridge.namesCalled("local_mutate") as ReturnType<FakeStore["mutated"]>,
    databases: [],
    folders: [],
    tags: [],
    answers: new Map(),
    answer(db, name, value) {
      store.answers.set(`${db} ${name}`, value);
      return store;
    },
    queries: () =>
      (store.bridge.namesCalled("local_query") as { db: string; name: string }[]).map((q) => `${q.db} ${q.name}`),
    changed: (payload) => store.bridge.emit("store://changed", payload),
  };
  return store;
}

/** A registry entry of a local database. */
export function databaseEntry(id: string, extra: Row = {}): Row {
  return { id, name: `Database ${id.slice(-2)}`, createdAt: 10, updatedAt: 20, parent: null, deletedAt: null, counts: { patents: 0 }, ...extra };
}

/** A local id with a readable tail. */
export const lid = (tail: string) => `l0c${tail.padStart(29, "0")}`;

export interface FakeMediaFile {
  name: string;
  mime: string;
  bytes: Uint8Array;
  hash?: string;
}

/**
 * The media store of the fake back end: `local_media_put` (name in Base64 of
 * UTF-8), `local_media_put_keyed`, `local_media_get_bytes` (refused when
 * missing, as the store refuses it) and the "media_by_hash" query of every
 * listed database. Files are kept by database and key.
 */
export function installFakeMedia(store: FakeStore): Map<string, FakeMediaFile> {
  const files = new Map<string, FakeMediaFile>();
  let next = 1;
  const id = (db: string, key: string) => `${db} ${key}`;
  const headersOf = (options?: { headers?: Record<string, string> }) => options?.headers ?? {};
  const copy = (bytes: unknown) => new Uint8Array(bytes as Uint8Array);
  Object.assign(store.bridge.answers, {
    local_media_put: (bytes: unknown, options?: { headers?: Record<string, string> }) => {
      const { db, name, mime, hash } = headersOf(options);
      const key = lid(`m${next++}`);
      const decoded = new TextDecoder().decode(Uint8Array.from(atob(name), (c) => c.charCodeAt(0)));
      files.set(id(db, key), { name: decoded, mime, bytes: copy(bytes), ...(hash ? { hash } : {}) });
      return { key, size: (bytes as Uint8Array).length };
    },
    local_media_put_keyed: (bytes: unknown, options?: { headers?: Record<string, string> }) => {
      const { db, key } = headersOf(options);
      files.set(id(db, key), { name: key, mime: "application/json", bytes: copy(bytes) });
      return null;
    },
    local_media_get_bytes: (args: unknown) => {
      const { db, key } = args as { db: string; key: string };
      const file = files.get(id(db, key));
      if (!file) throw { kind: "io", message: `media ${key} not found` };
      // jsdom's TextEncoder answers arrays of another realm; the store client takes only its own.
      return new Uint8Array(file.bytes);
    },
    local_media_delete: (args: unknown) => {
      const { db, key } = args as { db: string; key: string };
      for (const k of [key, `${key}.layout.json`, `${key}.md.json`]) files.delete(id(db, k));
      return null;
    },
  });
  const byHash = (db: string) => (params: Row) => {
    for (const [at, file] of files)
      if (at.startsWith(`${db} `) && file.hash === params.hash) return { key: at.slice(db.length + 1), name: file.name, mime: file.mime, size: file.bytes.length, createdAt: 1 };
    return null;
  };
  const list = (db: string) => () =>
    [...files].filter(([at]) => at.startsWith(`${db} `)).map(([at, file]) => ({ key: at.slice(db.length + 1), name: file.name, mime: file.mime, createdAt: 1, size: file.bytes.length }));
  for (const database of store.databases) {
    store.answer(database.id as string, "media_by_hash", byHash(database.id as string));
    store.answer(database.id as string, "media_list", list(database.id as string));
  }
  return files;
}
