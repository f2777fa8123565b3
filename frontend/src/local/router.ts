import { LOCAL_REFUSAL, LocalDatabaseUnsupportedError, storeError } from "./errors";
import { cacheKey, isLocalId } from "./ids";
import { localDocuments } from "./documents";
import type { LocalData } from "./localData";
import { LocalWrites, type LocalWriteOptions, type Route, type WriteBy } from "./writes";
import type { CloudClient } from "../cloud/client";

type Args = Record<string, unknown>;

const LISTS: Record<string, string> = {
  "databases:getMany": "merge|dbmix",
  "folders:getMany": "merge|foldermix",
  "tags:getMany": "merge|tagmix",
};

export interface LocalRouterOptions {
  /** Whether sign-in has settled: signed in, and the cloud took the token. */
  signInSettled?: () => boolean;
  write?: LocalWriteOptions;
}

const NOTHING: unknown[] = [];

type Lists = Parameters<typeof localDocuments>[1];

interface MergeMemo {
  cloud: unknown;
  lists: unknown;
  result: unknown;
}

/** Decides, call by call, whether a view's query goes to the cloud, the local store, or both. */
export class LocalRouter {
  readonly data: LocalData;
  readonly assumeAuthenticated = false;
  readonly #settled: () => boolean;
  #memo = new Map<string, MergeMemo>();
  #localDocs = new Map<string, { lists: unknown; docs: unknown[] }>();
  #counter = 0;
  readonly #writes: LocalWrites;

  constructor(data: LocalData, options: LocalRouterOptions = {}) {
    this.data = data;
    this.#settled = options.signInSettled ?? (() => true);
    this.#writes = new LocalWrites(data, options.write);
  }

  /** The cloud client, for the mutations that also reach the cloud. */
  attachCloud(cloud: CloudClient): void {
    this.#writes.attachCloud(cloud);
  }

  routeMutation = (name: string, args: Args = {}): Route => this.#writes.routeMutation(name, args);
  routeAction = (name: string, args: Args = {}): Route => this.#writes.routeAction(name, args);

  runLocalMutation(name: string, args: Args = {}, by: WriteBy = {}): Promise<unknown> {
    return this.#writes.runLocalMutation(name, args, by).catch((error) => Promise.reject(storeError(error)));
  }

  runLocalAction(name: string, args: Args = {}, by: WriteBy = {}): Promise<unknown> {
    return this.#writes.runLocalAction(name, args, by).catch((error) => Promise.reject(storeError(error)));
  }

  subscribe = (listener: () => void): (() => void) => this.data.subscribe(listener);
  version = (): number => this.#counter + this.data.version;

  /** The local database a call is about, or null. */
  scope(args: Args | undefined): string | null {
    return this.data.scopeOf(args);
  }

  routeQuery(name: string, args: Args = {}): Route {
    if (name === "websets:getActiveByDatabase") return { kind: "cloud" };
    const db = this.scope(args);
    if (db !== null) return this.#local(db, name, args);
    if (name === "operations:get" && isLocalId(args.operation))
      return this.#local(this.data.databaseOf(args.operation) ?? "", name, args);
    if (name === "operations:hasTrashed") return { kind: "merge", key: "merge|trashmix" };
    const list = LISTS[name];
    if (list) return { kind: "merge", key: list };
    return { kind: "cloud" };
  }

  #local(db: string, fn: string, args: Args): Route {
    const key = cacheKey(db, fn, args);
    this.data.register(key, { db, fn, args });
    return { kind: "local", key };
  }

  readLocal(key: string): unknown {
    return this.data.read(key);
  }

  /** The answer of a merged query; undefined while there is none yet. */
  merge(name: string, local: unknown, cloud: unknown): unknown {
    if (name === "operations:hasTrashed") return cloud === true || this.data.hasTrash() ? true : cloud;
    const key = LISTS[name];
    if (!key) return cloud === undefined ? local : cloud;
    const lists = this.#lists();
    const docs = this.#documents(name, lists);
    const present = cloud !== undefined && cloud !== null && !(Array.isArray(cloud) && cloud.length === 0 && !this.#settled());
    if (present && docs.length === 0) return cloud;
    // Null is the cloud's answer that it has nothing to add (or could not be
    // asked): what is on this computer is the whole list, even when empty.
    if (!present && docs.length === 0) return cloud === null ? NOTHING : undefined;
    const memo = this.#memo.get(key);
    const cloudPart = present ? cloud : undefined;
    if (memo && memo.cloud === cloudPart && memo.lists === docs) return memo.result;
    const result = [...(present && Array.isArray(cloud) ? cloud : []), ...docs];
    this.#memo.set(key, { cloud: cloudPart, lists: docs, result });
    return result;
  }

  #lists(): Lists {
    return { databases: this.data.databases, folders: this.data.folders, tags: this.data.tags };
  }

  // The same documents while the registry lists are the same arrays.
  #documents(name: string, lists: Lists): unknown[] {
    const memo = this.#localDocs.get(name);
    const inputs = memo?.lists as Lists | undefined;
    if (memo && inputs && inputs.databases === lists.databases && inputs.folders === lists.folders && inputs.tags === lists.tags)
      return memo.docs;
    const docs = localDocuments(name, lists);
    this.#localDocs.set(name, { lists, docs });
    return docs;
  }

  /** One local answer for an imperative query call. */
  async runLocalQuery(name: string, args: Args = {}): Promise<unknown> {
    const route = this.routeQuery(name, args);
    if (route.kind !== "local") throw new LocalDatabaseUnsupportedError(LOCAL_REFUSAL);
    const spec = this.data.specs.get(route.key)!;
    try {
      return await this.data.queryOnce(spec.db, name, args);
    } catch (error) {
      throw storeError(error);
    }
  }
}
