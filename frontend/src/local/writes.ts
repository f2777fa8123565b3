import type { CloudClient } from "../cloud/client";
import { hasKindShape } from "../records";
import { CLOUD_CONVERSATION, LOCAL_REFUSAL, LocalDatabaseUnsupportedError, MIXED_FOLDERS, MIXED_TAGS, TRASHED_DATABASE, UNROUTABLE_ACTION, UNROUTABLE_MUTATION, warn } from "./errors";
import { importRecords, reportImport, type PreviewSearch, type RecordKind } from "./imports";
import { isLocalId, strings } from "./ids";
import type { LocalData } from "./localData";
import { DOCUMENT_MUTATIONS } from "./localMutate";
import { localMappingWriter, type MappingWriter } from "../patent/mapping/localWriter";
import { cloudPreviewIds } from "../search/preview";

type Row = Record<string, unknown>;
type Args = Record<string, unknown>;

/** What the write side takes from the views and modules beside it. */
export interface LocalWriteOptions {
  /** Whether new databases are stored on this computer; until the settings decide, they are not. */
  storesLocally?: () => boolean;
  /** The active organisation's id, or null. */
  activeOrg?: () => string | null;
  /** Whether `id` has the form of a record of `kind`; the record kinds' own shapes unless a test says otherwise. */
  isKindId?: (kind: "paper" | "standard", id: string) => boolean;
  /** The writer of local mappings; the claim chart's own unless a test gives another. */
  mappings?: MappingWriter;
  /** Starts a cloud web search whose items are copied into the local database. */
  websetsStart?: (db: string, args: Args) => Promise<unknown>;
  /** The search's preview pages; the cloud's preview functions unless a test gives another. */
  previewSearch?: PreviewSearch;
  /** The filters of a search query that the user sees (hidden ones left out). */
  visibleFilters?: (query: Row) => unknown[];
}

const LOCALLY_SUPPORTED = new Set<string>([
  ...DOCUMENT_MUTATIONS,
  "agents:insert",
  "agents:append",
  "agents:updateOrder",
  "notes:insert",
  "databases:remove",
  "databases:removeMany",
  "databases:move",
  "databases:tag",
  "operations:undo",
  "operations:redo",
  "operations:retire",
  "operations:restore",
  "operations:purge",
  "mappings:insert",
  "websets:start",
]);

/** Who makes a write: the agent whose change it is, when an agent's. */
export interface WriteBy {
  agent?: string;
}

/** Where a call goes: the cloud, the local store, both merged, or nowhere with the reason. */
export type Route =
  | { kind: "cloud" }
  | { kind: "local"; key: string }
  | { kind: "merge"; key: string }
  | { kind: "reject"; reason: string };

const RECORD_KINDS = new Set(["patent", "paper", "standard"]);
const LOCAL_ACTIONS = new Set(["records:insert", "records:remove", "records:importRecords"]);
const unavailable = (what: string) => async (): Promise<never> => {
  throw new Error(`${what} is not available here`);
};

function ids(args: Args, fields: string[], skip?: string): string[] {
  const out: string[] = [];
  for (const field of fields)
    for (const value of Array.isArray(args[field]) ? (args[field] as unknown[]) : [args[field]])
      if (typeof value === "string" && value !== skip) out.push(value);
  return out;
}

/** Local when every id is local, refused when only some are, undecided (null) when none are. */
function allOrNone(named: string[], mixed: string): Route | null {
  const local = named.filter(isLocalId).length;
  if (local === 0) return null;
  return local === named.length ? { kind: "local", key: "" } : { kind: "reject", reason: mixed };
}

const isTrashOperation = (name: string, args: Args) =>
  ((name === "operations:restore" || name === "operations:purge") && isLocalId(args.operation)) || name === "operations:purgeMany";

/** The writing half of the router: mutations and actions of local databases. */
export class LocalWrites {
  readonly #data: LocalData;
  readonly #options: LocalWriteOptions;
  #cloud: CloudClient | null = null;

  constructor(data: LocalData, options: LocalWriteOptions = {}) {
    this.#data = data;
    this.#options = options;
  }

  attachCloud(cloud: CloudClient): void {
    this.#cloud = cloud;
  }

  #cloudClient(): CloudClient {
    if (!this.#cloud) throw new Error("the cloud client is not ready");
    return this.#cloud;
  }

  routeMutation(name: string, args: Args = {}): Route {
    if (isTrashOperation(name, args)) return { kind: "local", key: "" };
    if (name.startsWith("folders:")) {
      const route = allOrNone(ids(args, ["folder", "destination", "folders"], "library"), MIXED_FOLDERS);
      if (route) return route;
    }
    if (name.startsWith("tags:")) {
      const route = allOrNone(ids(args, ["tag", "databases"]), MIXED_TAGS);
      if (route) return route;
    }
    if (this.#data.scopeOf(args) !== null)
      return LOCALLY_SUPPORTED.has(name) ? { kind: "local", key: "" } : { kind: "reject", reason: LOCAL_REFUSAL };
    if (name === "databases:insert" && (this.#options.storesLocally?.() ?? false)) return { kind: "local", key: "" };
    if (name === "agents:insert" || name === "agents:append") return { kind: "reject", reason: CLOUD_CONVERSATION };
    return { kind: "cloud" };
  }

  async runLocalMutation(name: string, args: Args = {}, by: WriteBy = {}): Promise<unknown> {
    const data = this.#data;
    if (name === "operations:purgeMany") {
      const answer = await data.mutate(name, args);
      await this.#cloudClient().mutation("operations:purgeMany", {});
      return answer;
    }
    if (isTrashOperation(name, args)) return data.mutate(name, args);
    // Called directly, a mixed call is refused here too: half of it must not apply.
    const registry = name.startsWith("folders:")
      ? allOrNone(ids(args, ["folder", "destination", "folders"], "library"), MIXED_FOLDERS)
      : name.startsWith("tags:")
        ? allOrNone(ids(args, ["tag", "databases"]), MIXED_TAGS)
        : null;
    if (registry?.kind === "reject") throw new LocalDatabaseUnsupportedError(registry.reason);
    if (registry) return data.mutate(name, args);
    if (name === "databases:insert") return this.#createDatabase(args);
    const db = data.scopeOf(args);
    if (db === null) throw new Error(UNROUTABLE_MUTATION + name);
    if (name === "mappings:insert" || name === "mappings:remove" || name === "websets:start") {
      if (data.isTrashed(db)) throw new Error(TRASHED_DATABASE);
      if (name === "websets:start") return (this.#options.websetsStart ?? unavailable("web search"))(db, args);
      const writer = this.#options.mappings ?? localMappingWriter(data);
      return name === "mappings:insert" ? writer.insert(db, args, by.agent) : writer.remove(db, args, by.agent);
    }
    return data.mutate(name, args, false, by.agent);
  }

  async #createDatabase(args: Args): Promise<unknown> {
    const data = this.#data;
    const client = data.client;
    const entry = await client.createDatabase(typeof args.name === "string" ? args.name : "", this.#options.activeOrg?.() ?? "");
    const id = entry.id;
    if (isLocalId(args.destination)) {
      try {
        await client.moveDatabase(id, args.destination);
      } catch (error) {
        warn("local database placement failed", error);
      }
    }
    await data.refresh();
    const icon = typeof args.emoji === "string" && args.emoji !== "" ? { type: "emoji", value: args.emoji } : args.icon;
    if (icon !== undefined && icon !== null) await client.mutate(id, "databases:customize", { database: id, icon });
    if (Array.isArray(args.tags)) {
      await client.setDatabaseTags(id, strings(args.tags));
      await data.refresh();
    }
    return (await client.query(id, "database_get", {})) ?? { _id: id };
  }

  routeAction(name: string, args: Args = {}): Route {
    if (this.#data.scopeOf(args) === null) return { kind: "cloud" };
    if (LOCAL_ACTIONS.has(name) && RECORD_KINDS.has(args.object as string)) return { kind: "local", key: "" };
    return { kind: "reject", reason: LOCAL_REFUSAL };
  }

  async runLocalAction(name: string, args: Args = {}, by: WriteBy = {}): Promise<unknown> {
    const db = this.#data.scopeOf(args);
    const kind = args.object as RecordKind;
    if (db === null || !RECORD_KINDS.has(kind) || !LOCAL_ACTIONS.has(name)) throw new Error(UNROUTABLE_ACTION + name);
    const step = args.step;
    if (name === "records:remove")
      return this.#data.mutate("records:removeMany", { database: db, object: kind, records: args.records, step }, false, by.agent);
    if (name === "records:insert") {
      const unique = [...new Set(strings(args.records))];
      const ofKind = kind === "patent" ? unique : unique.filter((id) => this.#isKindId(kind, id));
      const notFound = unique.filter((id) => !ofKind.includes(id));
      const answer = await this.#data.mutate("records:insert", { database: db, object: kind, records: ofKind, step }, false, by.agent);
      return { ...(answer && typeof answer === "object" ? answer : {}), notFound };
    }
    return importRecords(
      {
        insert: (records, silent, imported) =>
          this.#data.mutate("records:insert", { database: db, object: kind, records, step, ...(imported ? { imported } : {}) }, silent, by.agent),
        preview: this.#options.previewSearch ?? ((request) => cloudPreviewIds(this.#cloudClient(), request)),
        visibleFilters: this.#options.visibleFilters ?? defaultVisibleFilters,
        isKindId: (k, id) => this.#isKindId(k, id),
        progress: typeof step === "string" ? (progress) => reportImport(step, progress) : undefined,
      },
      kind,
      args,
    );
  }

  #isKindId(kind: "paper" | "standard", id: string): boolean {
    return (this.#options.isKindId ?? hasKindShape)(kind, id);
  }
}

function defaultVisibleFilters(query: Row): unknown[] {
  const hidden = (f: unknown) => !!f && typeof f === "object" && ((f as Row).hidden === true || (f as Row).status === "hidden");
  return Array.isArray(query.filters) ? query.filters.filter((f) => !hidden(f)) : [];
}
