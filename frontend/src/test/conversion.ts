import { deflateSync } from "node:zlib";
import type { Fetcher } from "../settings/storage/cloudReader";
import type { DatabaseEntry, FolderEntry, TagEntry } from "../local/storeClient";
import type { LocalStore } from "../settings/storage/shared";

type Row = Record<string, unknown>;

export interface MemoryLocal extends LocalStore {
  /** Every write with the id it answered, if any. */
  writes: { db: string; fn: string; args: Row; answer?: string }[];
  purged: string[];
  media: { name: string; type: string; bytes: Uint8Array }[];
  failOn: Set<string>;
  /** Answers of `query` by name: a value, or a function of the parameters. */
  answers: Map<string, unknown>;
  folders: FolderEntry[];
  databases: DatabaseEntry[];
  tags: TagEntry[];
}

const DOCUMENT_WRITES = new Set(["notes:submitSnapshot", "snapshots:submit"]);

/** A store on this computer kept in memory: inserts answer fresh ids, new databases get their three table pages. */
export function memoryLocal(): MemoryLocal {
  let next = 0;
  const id = (prefix: string) => `${prefix}${++next}`;
  const tables = new Map<string, Row[]>();
  const local: MemoryLocal = {
    writes: [],
    purged: [],
    media: [],
    failOn: new Set(),
    answers: new Map(),
    folders: [],
    databases: [],
    tags: [],
    async createDatabase(name: string) {
      const db = id("ldb");
      tables.set(db, ["patent", "paper", "standard"].map((object) => ({ _id: id("lpage"), type: "table", settings: { object } })));
      return { id: db, name, createdAt: 0, updatedAt: 0 };
    },
    async query<T>(db: string, name: string, params: Row = {}): Promise<T> {
      const answer = local.answers.get(name);
      if (typeof answer === "function") return answer(params) as T;
      if (answer !== undefined) return answer as T;
      if (name === "pages_by_db") return (tables.get(db) ?? []) as T;
      return null as T;
    },
    async mutate<T>(db: string, fn: string, args: Row): Promise<T> {
      if (local.failOn.has(fn)) throw new Error(`${fn} refused`);
      // As the store: documents arrive as their JSON text.
      if (DOCUMENT_WRITES.has(fn) && typeof args.content !== "string") throw new Error("missing string arg: content");
      // As the store: a claim value comes whole, with the kind and claim of the row.
      const claimValue = args.value as Row | undefined;
      if (fn === "mappings:upsert" && "value" in args && (claimValue?.kind !== args.kind || claimValue?.claim !== args.claim))
        throw new Error(`value must be the ${String(args.kind)} mapping value of claim ${String(args.claim)}.`);
      const answer = /:(insert|upsert)$/.test(fn) ? id("l") : undefined;
      local.writes.push({ db, fn, args, answer });
      return (answer ?? null) as T;
    },
    async purgeDatabase(db: string) {
      local.purged.push(db);
      return true;
    },
    async mediaPut(_db: string, name: string, type: string, bytes: Uint8Array) {
      local.media.push({ name, type, bytes });
      return { key: id("media"), size: bytes.length };
    },
    async mediaGetBytes() {
      return new Uint8Array([1, 2, 3]);
    },
    async listTags() {
      return local.tags;
    },
    async createTag(name: string, color: string) {
      return { id: id("ltag"), name, color, databases: [], createdAt: 0, updatedAt: 0 };
    },
    async setDatabaseTags() {},
    async listFolders() {
      return local.folders;
    },
    async listDatabases() {
      return local.databases;
    },
  };
  return local;
}

/** Answers each address from the table; others are 404. A number answers that status. */
export function fakeFetch(table: Record<string, Uint8Array | string | number>): Fetcher & { urls: string[] } {
  const urls: string[] = [];
  const fetcher = async (url: string) => {
    urls.push(url);
    const body = table[url];
    if (body === undefined) return new Response(null, { status: 404 });
    if (typeof body === "number") return new Response(null, { status: body });
    return new Response(body as BodyInit, { status: 200 });
  };
  return Object.assign(fetcher, { urls });
}

/** A record index as the cloud stores it: one id a line, compressed. */
export const recordIndex = (ids: string[]) => new Uint8Array(deflateSync(ids.join("\n") + "\n"));
