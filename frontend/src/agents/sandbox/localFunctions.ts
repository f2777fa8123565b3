// Script functions on a database stored on this device: each one is a call of
// the local-data layer under the cloud name it answers, with the script's
// arguments (the sdk topic's schemas) rewritten for that name.
import { markdownKey } from "../../import/types";
import { readPieces } from "../../patent/mapping/pieces";
import { chartRows } from "../../patent/mapping/rows";
import { toTaggedText } from "../../patent/mapping/taggedText";
import { readDocument, type PmNode } from "../../patent/mapping/types";
import type { PatentAnswer } from "../../patent/document";
import { LOCAL_WRITES, page } from "./localWrites";

type Args = Record<string, unknown>;
type Row = Record<string, unknown>;

/**
 * A claim chart as an agent reads it: each row's claim element split into its pieces (plain words, interpreted
 * terms, references to other claims) and each mapping cell's content in the tagged text form agents write back.
 */
export function chartForAgents(doc: PmNode | null): Row[] {
  return chartRows(doc).map((r) => ({
    row: r.rowId,
    claim: readPieces(r.element),
    status: r.status,
    cells: r.cells.map((cell) => ({ status: cell.status, text: toTaggedText(cell.content) })),
  }));
}

/** What the local functions use of the local-data layer. */
export interface LocalCalls {
  query(name: string, args: Args): Promise<unknown>;
  mutation(name: string, args: Args): Promise<unknown>;
  /** A named query of the back end's store, for what has no cloud name. */
  store(db: string, name: string, params: Args): Promise<unknown>;
  lists(): { databases: unknown[]; folders: unknown[]; tags: unknown[] };
  /** The bytes stored under a media key of a database, or null. */
  media?(db: string, key: string): Promise<Uint8Array | null>;
  /** A local action ("records:insert", "records:remove") under the call's step and agent. */
  action?(name: string, args: Args): Promise<unknown>;
  /** A write of the device's library (tags, folders, the trash) that no database scopes. */
  registry?(name: string, args: Args): Promise<unknown>;
  /** What the trash of this device holds, as listTrash answers it. */
  trash?(): Promise<TrashItem[]>;
  /** A patent's document from the corpus, for the claims a chart charts. */
  patent?(number: string): Promise<PatentAnswer>;
}

export interface TrashItem {
  /** What restoreTrash takes. */
  operation: string;
  kind: string;
  label: string;
  deletedAt: number;
  database?: string;
  agent?: string;
}

export interface LocalFunction {
  /** The local-data names the function uses. */
  local: readonly string[];
  run(args: Args, calls: LocalCalls): Promise<unknown>;
}

const rows = (v: unknown): Row[] => (Array.isArray(v) ? (v as Row[]) : []);

const pick = (args: Args, ...keys: string[]): Args => {
  const out: Args = {};
  for (const k of keys) if (args[k] !== undefined) out[k] = args[k];
  return out;
};

const fail = (message: string): never => {
  throw new Error(message);
};

/** A patent or product of a device-local database in full, or null when it is not there. */
export async function localRecord(calls: LocalCalls, db: string, object: unknown, id: string): Promise<unknown> {
  if (object === "product") {
    const product = await calls.query("products:get", { database: db, product: id });
    if (!product) return null;
    const values = await calls.query("values:getManyByRecord", { database: db, record: id });
    return { object: "product", ...(product as Row), values: rows(values) };
  }
  if (object !== "patent") return fail("getRecord: object must be patent or product.");
  const keys = rows(await calls.store(db, "records_list", { object: "patent" }));
  if (!keys.some((k) => k === (id as unknown))) return null;
  const values = await calls.query("values:getManyByRecord", { database: db, record: id });
  return { object: "patent", publication_number: id, values: rows(values) };
}

const query = (name: string, args: (a: Args) => Args): LocalFunction => ({ local: [name], run: (a, c) => c.query(name, args(a)) });
const mutation = (name: string, args: (a: Args) => Args, answer: (result: unknown, a: Args) => unknown = () => ({ ok: true })): LocalFunction => ({
  local: [name],
  run: async (a, c) => answer(await c.mutation(name, args(a)), a),
});

export const LOCAL_FUNCTIONS: Record<string, LocalFunction> = {
  ...LOCAL_WRITES,
  listDatabases: { local: ["registry"], run: async (_a, c) => ({ databases: c.lists().databases }) },
  listFolders: { local: ["registry"], run: async (_a, c) => ({ folders: c.lists().folders }) },
  listTags: { local: ["registry"], run: async (_a, c) => ({ tags: c.lists().tags }) },
  updateDatabase: {
    local: ["databases:rename", "databases:customize"],
    run: async (a, c) => {
      if (typeof a.name === "string") await c.mutation("databases:rename", pick(a, "database", "name"));
      if (typeof a.description === "string") await c.mutation("databases:customize", pick(a, "database", "description"));
      return { ok: true };
    },
  },

  listPages: { local: ["pages:getManyByDatabase"], run: async (a, c) => ({ pages: rows(await c.query("pages:getManyByDatabase", pick(a, "database"))) }) },
  createPage: mutation("pages:insert", (a) => pick(a, "database", "name", "type", "object"), (id) => ({ page: id })),
  updatePage: {
    local: ["pages:rename", "pages:update"],
    run: async (a, c) => {
      if (typeof a.name === "string") await c.mutation("pages:rename", pick(a, "database", "page", "name"));
      if (a.settings !== undefined) await c.mutation("pages:update", pick(a, "database", "page", "settings"));
      return { ok: true };
    },
  },
  deletePage: mutation("pages:remove", (a) => pick(a, "database", "page")),
  getNote: {
    local: ["notes:getSnapshot"],
    run: async (a, c) => {
      const snapshot = await c.query("notes:getSnapshot", { database: a.database, id: a.note });
      return snapshot ?? fail(`Note ${String(a.note)} is not in this database.`);
    },
  },
  getColumn: {
    local: ["values:getManyByAttribute"],
    run: async (a, c) => page("records", rows(await c.query("values:getManyByAttribute", pick(a, "database", "attribute"))), a),
  },

  listCharts: { local: ["charts:getManyByPage"], run: async (a, c) => ({ charts: rows(await c.query("charts:getManyByPage", pick(a, "database", "page"))) }) },
  createChart: mutation("charts:insert", (a) => pick(a, "database", "page", "config", "width", "height"), (id) => ({ chart: id })),
  updateChart: mutation("charts:update", (a) => pick(a, "database", "chart", "config")),
  resizeChart: mutation("charts:resize", (a) => pick(a, "database", "chart", "width", "height")),
  moveChart: mutation("charts:move", (a) => ({ ...pick(a, "database", "chart"), order: Number(a.index ?? 0) * 1024 })),
  deleteChart: mutation("charts:remove", (a) => pick(a, "database", "chart")),

  listAttributes: query("attributes:getManyByDatabaseAndObject", (a) => pick(a, "database", "object")),
  createAttribute: mutation("attributes:insert", (a) => pick(a, "database", "object", "name", "type", "config"), (id) => ({ attribute: id })),
  updateAttribute: mutation("attributes:update", (a) => pick(a, "database", "attribute", "name", "config")),
  setAttribute: mutation("values:update", (a) => pick(a, "database", "attribute", "record", "value")),
  deleteAttribute: mutation("attributes:remove", (a) => pick(a, "database", "attribute")),

  listMappings: query("mappings:getManyBySubject", (a) => pick(a, "database", "patent")),
  getMapping: {
    local: ["mappings:getMany", "mappings:getSnapshot"],
    run: async (a, c) => {
      const values = rows(await c.query("mappings:getMany", pick(a, "database", "patent", "target")));
      const claims: Row[] = [];
      for (const v of values) {
        const snapshot = typeof v._id === "string" ? ((await c.query("mappings:getSnapshot", { database: a.database, id: v._id })) as Row | null) : null;
        claims.push({ claim: v.claim, value: v.value, rows: chartForAgents(readDocument(snapshot?.content)) });
      }
      return { patent: a.patent, target: a.target, claims };
    },
  },

  listFiles: {
    local: ["files:getManyByDatabase"],
    run: async (a, c) => {
      const answer = await c.query("files:getManyByDatabase", pick(a, "database", "kind"));
      return page("files", Array.isArray(answer) ? answer : rows((answer as Row | null)?.files), a);
    },
  },
  getFile: {
    local: ["files:get"],
    run: async (a, c) => (await c.query("files:get", { database: a.database, key: a.file })) ?? fail(`File ${String(a.file)} is not in this database.`),
  },
  searchFile: {
    local: ["media"],
    run: async (a, c) => {
      const query = String(a.query ?? "").trim().toLowerCase();
      if (query === "") return fail("searchFile: query must be a non-empty text.");
      const bytes = await c.media?.(String(a.database), markdownKey(String(a.file)));
      if (!bytes) return fail(`File ${String(a.file)} has no text yet. Its text is read after it is stored; try again shortly.`);
      const sidecar = JSON.parse(new TextDecoder().decode(bytes)) as { pages?: { page?: number; markdown?: string }[] };
      const matches: Row[] = [];
      for (const p of sidecar.pages ?? [])
        for (const line of String(p.markdown ?? "").split("\n")) if (line.toLowerCase().includes(query)) matches.push({ page: p.page, text: line.trim() });
      return { file: a.file, query: a.query, matches: matches.slice(0, 50), total: matches.length };
    },
  },
  addProduct: mutation("products:insert", (a) => pick(a, "database", "name", "websites"), (id) => ({ product: id })),

  getRecord: {
    local: ["products:get", "values:getManyByRecord", "records_list"],
    run: async (a, c) => {
      const record = await localRecord(c, String(a.database), a.object, String(a.id ?? ""));
      return record ?? fail(`${a.object === "product" ? "Product" : "Patent"} ${String(a.id)} is not in this database.`);
    },
  },
  getRecords: {
    local: ["products:getManyByDatabase", "records_list"],
    run: async (a, c) => {
      const db = String(a.database);
      if (a.object === "product") return page("records", rows(await c.query("products:getManyByDatabase", { database: db })), a);
      const keys = rows(await c.store(db, "records_list", { object: a.object }));
      return page("records", keys.map((id) => ({ object: a.object, id })), a);
    },
  },
};
