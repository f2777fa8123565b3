// How each cloud query name is answered from the local store of one database.
type Row = Record<string, unknown>;
type Args = Record<string, unknown>;

export interface ResolveContext {
  /** The database the call is scoped to ("" when none is known). */
  db: string;
  args: Args;
  /** A local query of `db`, trash filtered. */
  query<T = unknown>(name: string, params?: Args): Promise<T>;
  stack(): Promise<unknown>;
  trashEntry(operation: unknown): unknown;
  trashedDatabase(id: string): unknown;
}

export type Resolver = (context: ResolveContext) => unknown;

const direct =
  (name: string, params: (args: Args) => Args = () => ({})): Resolver =>
  ({ query, args }) =>
    query(name, params(args));

const pick =
  (...keys: string[]) =>
  (args: Args): Args =>
    Object.fromEntries(keys.map((k) => [k, args[k]]));

const valueOf = (row: Row) => (row.value ?? {}) as Row;
const claimOf = (row: Row) => Number(valueOf(row).claim ?? 0);
const byClaim = (a: Row, b: Row) => claimOf(a) - claimOf(b);
const byCreation = (a: Row, b: Row) => Number(a._creationTime ?? 0) - Number(b._creationTime ?? 0);
const claimEntry = (row: Row) => ({ _id: row._id, claim: valueOf(row).claim, value: row.value });

// A target is given as its key or as an object carrying it.
function targetKey(target: unknown): unknown {
  if (target && typeof target === "object") return (target as Row).key ?? (target as Row)._id;
  return target;
}

/** Rows of one record grouped by attribute (or of one attribute by record), in claim order. */
function grouped(rows: Row[], by: "attribute" | "record", fixed: Args): Row[] {
  const groups = new Map<unknown, Row>();
  for (const row of [...rows].sort(byClaim)) {
    const key = row[by];
    let group = groups.get(key);
    if (!group) {
      group = by === "attribute" ? { patent: fixed.patent, target: key, kind: valueOf(row).kind, claims: [] } : { patent: key, target: fixed.target, kind: valueOf(row).kind, claims: [] };
      groups.set(key, group);
    }
    (group.claims as unknown[]).push(claimEntry(row));
  }
  return [...groups.values()];
}

const list = async (p: Promise<unknown>) => {
  const value = await p;
  return Array.isArray(value) ? (value as Row[]) : [];
};

export const RESOLVERS: Record<string, Resolver> = {
  "databases:get": direct("database_get"),
  "pages:get": direct("page_get", pick("page")),
  "pages:getManyByDatabase": direct("pages_by_db"),
  "charts:get": async ({ db, args, query }) => {
    if (args.database !== db) return null;
    return (await list(query("charts_all"))).find((chart) => chart._id === args.chart) ?? null;
  },
  "charts:getManyByPage": direct("charts_by_page", pick("page")),
  "attributes:getManyByDatabaseAndObject": direct("attributes_by_db_object", pick("object")),
  "values:getManyByAttribute": direct("values_by_attribute", pick("attribute")),
  "values:getByRecordAndAttribute": direct("value_by_record_attr", pick("record", "attribute")),
  "values:get": direct("value_get", pick("value")),
  "values:getManyByRecord": direct("values_by_record", pick("record")),
  "values:getManyByRecordAndAttributes": direct("values_by_record_attrs", pick("record", "attributes")),
  "files:get": direct("media_attachment", pick("key")),
  "files:getMany": direct("media_attachments", pick("keys")),
  "files:getNames": direct("media_names", pick("keys")),
  "files:getManyByDatabase": direct("media_gallery", pick("kind", "offset", "limit")),
  "products:get": direct("product_get", pick("product")),
  "products:getManyByDatabase": direct("products_by_db"),
  "products:searchByDatabase": direct("products_search", (args) => ({ query: args.search })),
  "products:getSnapshot": direct("note_snapshot", pick("id")),
  "notes:getSnapshot": direct("note_snapshot", pick("id")),
  "mappings:getSnapshot": direct("note_snapshot", pick("id")),
  "products:latestVersion": direct("note_latest_version", pick("id")),
  "notes:latestVersion": direct("note_latest_version", pick("id")),
  "mappings:latestVersion": direct("note_latest_version", pick("id")),
  "notes:getMeta": async ({ args, query }) => {
    const row = await query<Row | null>("value_get", { value: args.note });
    if (!row) return null;
    const attribute = (await list(query("attributes_by_db"))).find((a) => a._id === row.attribute && a.type === "note");
    if (!attribute) return null;
    const product = await query<Row | null>("product_get", { product: row.record });
    const meta: Row = { _id: row._id, record: row.record };
    if (product) meta.recordName = product.name;
    meta.attribute = { _id: attribute._id, name: attribute.name };
    return meta;
  },
  "mappings:getManyByKind": async ({ args, query }) => ({
    page: (await list(query("mappings_all"))).filter((row) => valueOf(row).kind === args.kind),
    isDone: true,
    continueCursor: "",
  }),
  "mappings:get": async ({ args, query }) => {
    const row = await query<Row | null>("mapping_claim", { record: args.patent, attribute: targetKey(args.target), claim: args.claim });
    return row ? claimEntry(row) : null;
  },
  "mappings:getMany": async ({ args, query }) =>
    (await list(query("mapping_claims", { record: args.patent, attribute: targetKey(args.target) }))).sort(byClaim).map(claimEntry),
  "mappings:getManyByClaim": async ({ args, query }) =>
    (await list(query("mappings_by_record", { record: args.patent })))
      .filter((row) => valueOf(row).claim === args.claim)
      .sort(byCreation)
      .map((row) => ({ patent: args.patent, target: row.attribute, kind: valueOf(row).kind, claims: [claimEntry(row)] })),
  "mappings:getTargetsBySubject": async ({ args, query }) => [
    ...new Set((await list(query("mappings_by_record", { record: args.patent }))).map((row) => row.attribute)),
  ],
  "mappings:getManyBySubject": async ({ args, query }) =>
    grouped(await list(query("mappings_by_record", { record: args.patent })), "attribute", { patent: args.patent }),
  "mappings:getManyByTarget": async ({ args, query }) => {
    const target = targetKey(args.target);
    return grouped(await list(query("mappings_by_attribute", { attribute: target })), "record", { target });
  },
  "messages:getMany": direct("agent_messages", pick("agent")),
  "agents:get": direct("agent_context", pick("agent")),
  "agents:getManyByDatabase": async ({ args, query }) =>
    (await list(query("agents_history", { limit: args.limit }))).map(({ status, order, ...rest }) => {
      const agent: Row = { ...rest, state: status === "failed" ? "failed" : "completed" };
      if (typeof order === "number") agent.order = order;
      return agent;
    }),
  "exports:getManifest": direct("manifest", (args) => (args.object === undefined ? {} : { object: args.object })),
  "exports:getRemovals": async ({ args, query }) => {
    const manifest = await query<Row | null>("manifest", args.object === undefined ? {} : { object: args.object });
    return { removed: manifest?.removed ?? [] };
  },
  "operations:getStack": ({ stack }) => stack(),
  "operations:get": ({ args, trashEntry }) => trashEntry(args.operation),
  "databases:getTrashed": ({ args, db, trashedDatabase }) => trashedDatabase(typeof args.database === "string" ? args.database : db),
  "images:getUrl": direct("media_data_url", pick("key")),
  "events:getManyByDatabase": direct("events_by_db"),
  "replays:getManyByProduct": () => [],
  // Nothing on this computer is metered, and its store keeps no list of named or automatic versions.
  "usages:getManyByProduct": () => [],
  "notes:getVersions": () => [],
  "products:getVersions": () => [],
  "mappings:getVersions": () => [],
  "agents:getChildren": () => [],
};
