import { DATABASE_MOVE, FOLDER_IN_SHARED, FOLDER_MOVE, NO_SCOPE, TRASHED_DATABASE, warn } from "./errors";
import type { LocalHistory } from "./history";
import { isLocalId, strings } from "./ids";
import type { LocalStoreClient, TagEntry } from "./storeClient";

type Row = Record<string, unknown>;
type Args = Record<string, unknown>;

export type AttributeNameCheck = (name: string, object: unknown, others: { _id: string; name?: unknown; object?: unknown }[]) => string | null;

/** What a mutation reads and writes of the page's local data. */
export interface MutationTarget {
  readonly client: LocalStoreClient;
  readonly history: LocalHistory;
  readonly tags: TagEntry[];
  /** Every local record id seen in a result, to its database. */
  readonly ids: Map<string, string>;
  readonly validateAttributeName: AttributeNameCheck;
  readonly random: () => number;
  refresh(): Promise<void>;
  scopeOf(args: Args | undefined): string | null;
  isTrashed(db: string): boolean;
}

/** The mutations of a database's own documents: a local database runs them all, and their changes join the caller's undo step. */
export const DOCUMENT_MUTATIONS = [
  "databases:rename",
  "databases:customize",
  "pages:insert",
  "pages:rename",
  "pages:move",
  "pages:update",
  "pages:customize",
  "pages:remove",
  "charts:insert",
  "charts:update",
  "charts:move",
  "charts:resize",
  "charts:remove",
  "attributes:insert",
  "attributes:update",
  "attributes:remove",
  "values:update",
  "products:insert",
  "products:rename",
  "products:update",
  "products:remove",
  "products:removeMany",
  "records:insert",
  "records:removeMany",
  "mappings:remove",
  "notes:submitSnapshot",
  "products:submitSnapshot",
  "mappings:submitSnapshot",
] as const;

// Besides those, the store functions that the mapping writer and the snapshot upkeep run inside a step.
const STEP_NAMES = new Set<string>([...DOCUMENT_MUTATIONS, "mappings:upsert", "snapshots:submit"]);

const TRIM_ONE_IN = 16;
const PLURALS: Record<string, string> = { paper: "Papers", standard: "Standards" };

const rows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]) : []);
const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
// The store keeps a table page's kind in its settings; rows written elsewhere may carry it on the page.
const tableOf = (page: Row) => page.object ?? (page.settings as Row | undefined)?.object;
const isTop = (destination: unknown) => destination === undefined || destination === null || destination === "library";

/** The ids a call names: its single field when given, else its list field. */
function named(args: Args, single: string, many: string): string[] {
  const one = args[single];
  return typeof one === "string" ? [one] : strings(args[many]);
}

/** Runs one mutation of the local data; `agent` names the agent whose change it is, for the undo stack and the trash. */
export async function mutateLocal(data: MutationTarget, name: string, args: Args, silent: boolean, agent?: string): Promise<unknown> {
  const client = data.client;

  if (name === "operations:restore" || name === "operations:purge" || name === "operations:purgeMany") {
    const answer = await data.history.trash(name, args);
    await data.refresh();
    return answer;
  }

  if (name.startsWith("folders:")) return folderMutation(data, name, args);
  if (name.startsWith("tags:") || name === "databases:tag") return tagMutation(data, name, args);

  const db = data.scopeOf(args);
  if (db === null) throw new Error(NO_SCOPE + name);

  if (name === "databases:remove" || name === "databases:removeMany") {
    const ids = named(args, "database", "databases").filter(isLocalId);
    for (const id of ids) await client.trashDatabase(id);
    await data.refresh();
    return typeof args.database === "string" ? args.database : undefined;
  }

  if (data.isTrashed(db)) {
    if (name === "operations:undo" || name === "operations:redo") return { status: "gone", next: null };
    if (name === "operations:retire") return null;
    throw new Error(TRASHED_DATABASE);
  }

  if (name === "operations:undo" || name === "operations:redo" || name === "operations:retire")
    return data.history.step(name, db, args);

  if (name === "databases:move") {
    const destination = args.destination;
    if (!isTop(destination) && !isLocalId(destination)) throw new Error(DATABASE_MOVE);
    await client.moveDatabase(typeof args.database === "string" ? args.database : db, isTop(destination) ? null : (destination as string));
    await data.refresh();
    return null;
  }

  return documentMutation(data, db, name, args, silent, agent);
}

async function folderMutation(data: MutationTarget, name: string, args: Args): Promise<unknown> {
  const client = data.client;
  const destination = args.destination;
  switch (name) {
    case "folders:insert": {
      if (!isTop(destination) && !isLocalId(destination)) throw new Error(FOLDER_IN_SHARED);
      const folder = await client.createFolder(text(args.name) ?? "", isTop(destination) ? null : (destination as string));
      await data.refresh();
      return folder.id;
    }
    case "folders:rename":
      await client.renameFolder(args.folder as string, text(args.name) ?? "");
      await data.refresh();
      return null;
    case "folders:move": {
      if (!isTop(destination) && !isLocalId(destination)) throw new Error(FOLDER_MOVE);
      for (const id of named(args, "folder", "folders")) await client.moveFolder(id, isTop(destination) ? null : (destination as string));
      await data.refresh();
      return null;
    }
    case "folders:remove":
    case "folders:removeMany": {
      const ids = named(args, "folder", "folders").filter(isLocalId);
      for (const id of ids) await client.trashFolder(id);
      await data.refresh();
      return name === "folders:remove" ? (ids[0] ?? null) : ids;
    }
  }
  throw new Error(NO_SCOPE + name);
}

async function tagMutation(data: MutationTarget, name: string, args: Args): Promise<unknown> {
  const client = data.client;
  const tagsOf = (db: string) => data.tags.filter((t) => t.databases?.includes(db)).map((t) => t.id);
  switch (name) {
    case "tags:insert": {
      const tag = await client.createTag(text(args.name) ?? "", text(args.color) ?? "");
      for (const db of named(args, "database", "databases").filter(isLocalId))
        await client.setDatabaseTags(db, [...tagsOf(db).filter((id) => id !== tag.id), tag.id]);
      await data.refresh();
      return tag.id;
    }
    case "tags:update":
      await client.updateTag(args.tag as string, { name: text(args.name) ?? null, color: text(args.color) ?? null });
      break;
    case "tags:remove":
      await client.deleteTag(args.tag as string);
      break;
    case "databases:tag":
      await client.setDatabaseTags(args.database as string, strings(args.tags).filter(isLocalId));
      break;
    default:
      throw new Error(NO_SCOPE + name);
  }
  await data.refresh();
  return null;
}

async function documentMutation(data: MutationTarget, db: string, name: string, args: Args, silent: boolean, agent: string | undefined): Promise<unknown> {
  const client = data.client;
  const { token: _token, step: givenStep, ...body } = args;
  const step = STEP_NAMES.has(name) && typeof givenStep === "string" ? givenStep : undefined;
  const run = (fn: string, fnArgs: Args, quiet = silent) => client.mutate(db, fn, fnArgs, { silent: quiet, step, agent });

  let recordPage = false;
  if (name === "products:insert") {
    const pages = rows(await client.query(db, "pages_by_db", {}));
    if (!pages.some((p) => p.type === "table" && tableOf(p) === "product")) {
      if (rows(await client.query(db, "products_by_db", {})).length > 0)
        await run("pages:insert", { database: db, name: "Products", type: "table", object: "product" });
      else recordPage = true;
    }
  }

  if (name === "attributes:insert" || name === "attributes:update") {
    const attributes = rows(await client.query(db, "attributes_by_db", {}));
    const stored = name === "attributes:update" ? attributes.find((a) => a._id === args.attribute) : undefined;
    const newName = text(args.name);
    const renames = name === "attributes:insert" || (newName !== undefined && stored !== undefined && stored.name !== newName);
    if (newName !== undefined && renames) {
      const object = name === "attributes:insert" ? args.object : stored?.object;
      const others = attributes.filter((a): a is Row & { _id: string } => typeof a._id === "string" && a._id !== args.attribute);
      const refusal = data.validateAttributeName(newName, object, others);
      if (refusal !== null) throw new Error(refusal);
    }
    if (name === "attributes:update" && args.config && typeof args.config === "object" && !Array.isArray(args.config)) {
      const config = stored?.config && typeof stored.config === "object" ? (stored.config as Row) : {};
      body.config = { ...config, ...(args.config as Row) };
    }
  }

  const answer = await run(name, body);
  if (isLocalId(answer)) data.ids.set(answer, db);

  if (recordPage) {
    const record = typeof answer === "string" ? answer : (answer as Row | null)?._id;
    await run("pages:insert", {
      database: db,
      name: text(args.name) || "Untitled product",
      type: "record",
      object: "product",
      settings: { object: "product", record },
    });
  }

  const plural = PLURALS[text(args.object) ?? ""];
  if (name === "records:insert" && plural && rows((answer as Row | null)?.inserted).length > 0) {
    const pages = rows(await client.query(db, "pages_by_db", {}));
    if (!pages.some((p) => p.type === "table" && tableOf(p) === args.object)) {
      const names = new Set(pages.map((p) => p.name));
      let pageName = plural;
      for (let n = 2; names.has(pageName); n++) pageName = `${plural} (${n})`;
      await run("pages:insert", { database: db, name: pageName, type: "table", object: args.object });
    }
  }

  if (step !== undefined && Math.floor(data.random() * TRIM_ONE_IN) === 0)
    await data.history.trim(db).catch((error) => warn("undo history trim failed", error));

  if ((name === "products:remove" || name === "products:removeMany") && typeof answer === "string") return `${db}:${answer}`;
  return answer;
}
