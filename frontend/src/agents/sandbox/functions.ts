import type { Scope } from "../tools/catalogue";

export type Capability = "read" | "write" | "destroy";
export type Group =
  | "agents" | "apps" | "attributes" | "charts" | "databases" | "folders" | "mappings"
  | "pages" | "products" | "records" | "search" | "tags" | "trash" | "websets";

/** One argument of a script function, as the sdk topic prints it. */
export interface ArgSpec {
  name: string;
  type: string;
  optional: boolean;
  default?: string;
  max?: string;
}

export interface ScriptFunction {
  group: Group;
  requiredScope: Scope;
  capability: Capability;
  /** The result key holding a page's items, for paged functions. */
  paged?: string;
  summary: string;
  args: ArgSpec[];
  inputSchema: { type: "object"; properties: Record<string, unknown>; required?: string[]; additionalProperties: false };
}

// "name?:type=default<=max" entries separated by ", "; a type is string, number,
// integer, boolean, object, array, string[] or 'a'|'b'.
function parseArgs(spec: string): ArgSpec[] {
  if (!spec) return [];
  return spec.split(", ").map((entry) => {
    const m = /^(\w+)(\?)?:([^=<]+)(?:=([^<]+))?(?:<=(.+))?$/.exec(entry);
    if (!m) throw new Error(`bad argument spec ${entry}`);
    return { name: m[1]!, optional: m[2] === "?", type: m[3]!, ...(m[4] !== undefined ? { default: m[4] } : {}), ...(m[5] !== undefined ? { max: m[5] } : {}) };
  });
}

function schemaOf(arg: ArgSpec): Record<string, unknown> {
  const t = arg.type;
  let schema: Record<string, unknown>;
  if (t.includes("'")) schema = { type: "string", enum: t.split("|").map((v) => v.replace(/'/g, "")) };
  else if (t === "string[]") schema = { type: "array", items: { type: "string" } };
  else if (t === "object[]") schema = { type: "array", items: { type: "object" } };
  else if (t === "any") schema = {};
  else schema = { type: t };
  if (arg.default !== undefined) schema.default = t === "integer" || t === "number" ? Number(arg.default) : t === "boolean" ? arg.default === "true" : arg.default.replace(/'/g, "");
  if (arg.max !== undefined) schema[t === "string[]" || t === "object[]" ? "maxItems" : "maximum"] = Number(arg.max);
  return schema;
}

const SCOPE_BY_CAPABILITY: Record<Capability, Scope> = { read: "research:read", write: "research:write", destroy: "research:write" };

function fn(group: Group, capability: Capability, summary: string, args: string, extra: { paged?: string; scope?: Scope } = {}): ScriptFunction {
  const parsed = parseArgs(args);
  const required = parsed.filter((a) => !a.optional).map((a) => a.name);
  return {
    group,
    capability,
    requiredScope: extra.scope ?? SCOPE_BY_CAPABILITY[capability],
    ...(extra.paged ? { paged: extra.paged } : {}),
    summary,
    args: parsed,
    inputSchema: {
      type: "object",
      properties: Object.fromEntries(parsed.map((a) => [a.name, schemaOf(a)])),
      ...(required.length ? { required } : {}),
      additionalProperties: false,
    },
  };
}

const page = "offset?:integer=0, limit?:integer=100<=500";
const cursor = "cursor?:string, limit?:integer=100<=500";
const kind = "'patent'|'paper'|'standard'|'product'";
const web = { scope: "web:read" as Scope };

/** Every function a script can call, by name. */
export const SCRIPT_FUNCTIONS: Record<string, ScriptFunction> = {
  spawnAgents: fn("agents", "write", "Starts subagents, one per block of work; answers their ids.", "agents:object[]<=25, model?:string"),
  launchWorkflow: fn("agents", "write", "Starts a workflow script whose stages run agents.", "title:string, source:string, args?:object"),
  listAgents: fn("agents", "read", "Lists the agents this conversation started, with their status.", ""),
  getAgent: fn("agents", "read", "Reads one agent's status and result.", "agent:string"),
  getTranscript: fn("agents", "read", "Reads an agent's messages.", "agent:string, offset?:integer=0, limit?:integer=50<=200"),
  getNotifications: fn("agents", "read", "Reads the notifications from other agents that have not reached you yet.", ""),
  cancelAgent: fn("agents", "write", "Stops an agent or a workflow.", "agent:string"),

  createApp: fn("apps", "write", "Creates an app in a database.", "database:string, name:string, description?:string"),
  updateApp: fn("apps", "write", "Renames an app or changes its description.", "app:string, name?:string, description?:string"),
  editAppFiles: fn("apps", "write", "Writes, edits or removes files of an app's working copy.", "app:string, edits:object[]<=100"),
  rebaseAppChanges: fn("apps", "write", "Moves the working copy onto the app's latest commit.", "app:string"),
  commitApp: fn("apps", "write", "Commits the working copy of an app.", "app:string, message:string"),
  restoreApp: fn("apps", "write", "Restores an app to an earlier commit.", "app:string, commit:string"),
  deleteApp: fn("apps", "destroy", "Deletes an app.", "app:string"),
  discardAppChanges: fn("apps", "destroy", "Drops the uncommitted changes of an app.", "app:string"),
  listApps: fn("apps", "read", "Lists the apps of a database.", "database:string"),
  getApp: fn("apps", "read", "Reads an app.", "app:string"),
  listAppFiles: fn("apps", "read", "Lists the files of an app.", `app:string, ${page}`, { paged: "files" }),
  getAppFiles: fn("apps", "read", "Reads files of an app.", "app:string, paths:string[]<=50"),
  searchAppFiles: fn("apps", "read", "Searches the files of an app for a text.", "app:string, query:string"),
  getAppChanges: fn("apps", "read", "Reads the uncommitted changes of an app.", "app:string"),
  getAppBuild: fn("apps", "read", "Reads the state of an app's latest build.", "app:string"),
  listAppCommits: fn("apps", "read", "Lists the commits of an app.", `app:string, ${cursor}`, { paged: "commits" }),

  listAttributes: fn("attributes", "read", "Lists the attributes of a database for one kind of record.", `database:string, object:${kind}`),
  createAttribute: fn("attributes", "write", "Adds an attribute (a column of values).", `database:string, object:${kind}, name:string, type:string, config?:object`),
  updateAttribute: fn("attributes", "write", "Renames an attribute or changes its configuration.", "database:string, attribute:string, name?:string, config?:object"),
  setAttribute: fn("attributes", "write", "Sets the value of an attribute for one record.", "database:string, attribute:string, record:string, value:any"),
  deleteAttribute: fn("attributes", "destroy", "Deletes an attribute and its values.", "database:string, attribute:string"),

  listCharts: fn("charts", "read", "Lists the charts of a dashboard page.", "database:string, page:string"),
  createChart: fn("charts", "write", "Adds a chart to a dashboard page.", "database:string, page:string, config:object, width?:integer, height?:integer"),
  updateChart: fn("charts", "write", "Replaces a chart's configuration.", "database:string, chart:string, config:object"),
  resizeChart: fn("charts", "write", "Changes a chart's size.", "database:string, chart:string, width:integer, height:integer"),
  moveChart: fn("charts", "write", "Moves a chart to another position.", "database:string, chart:string, index:integer"),
  deleteChart: fn("charts", "destroy", "Deletes a chart.", "database:string, chart:string"),

  listMembers: fn("databases", "read", "Lists who has access to a database.", "database:string"),
  listDatabases: fn("databases", "read", "Lists the databases you can reach.", ""),
  createDatabase: fn("databases", "write", "Creates a database.", "name:string, description?:string, folder?:string"),
  updateDatabase: fn("databases", "write", "Renames a database or changes its description.", "database:string, name?:string, description?:string"),
  moveDatabase: fn("databases", "write", "Moves a database into a folder (none: the top level).", "database:string, folder?:string"),
  deleteDatabase: fn("databases", "destroy", "Moves a database to the trash.", "database:string"),

  listFolders: fn("folders", "read", "Lists the folders.", ""),
  createFolder: fn("folders", "write", "Creates a folder.", "name:string, parent?:string"),
  moveFolder: fn("folders", "write", "Moves a folder into another (none: the top level).", "folder:string, parent?:string"),
  deleteFolder: fn("folders", "destroy", "Moves a folder and what it holds to the trash.", "folder:string"),

  listMappings: fn("mappings", "read", "Lists the claim charts of a patent.", "database:string, patent:string"),
  getMapping: fn("mappings", "read", "Reads the claim chart of a patent against a target.", "database:string, patent:string, target:string"),
  createMapping: fn("mappings", "write", "Creates the claim chart of a patent against a target.", "database:string, patent:string, target:string, kind?:'product'|'patent'|'paper'|'standard'"),
  updateMapping: fn("mappings", "write", "Writes claim entries of a claim chart.", "database:string, patent:string, target:string, claims:object[]<=200"),
  deleteMapping: fn("mappings", "destroy", "Deletes a claim chart.", "database:string, patent:string, target:string"),

  listPages: fn("pages", "read", "Lists the pages of a database.", "database:string"),
  getTable: fn("pages", "read", "Reads the rows of a table page.", `database:string, page:string, ${page}`, { paged: "rows" }),
  getColumn: fn("pages", "read", "Reads one attribute's values for the records of a database.", `database:string, attribute:string, ${page}`, { paged: "records" }),
  getNote: fn("pages", "read", "Reads a note as text.", "database:string, note:string"),
  createPage: fn("pages", "write", "Adds a page: a table, dashboard or note.", `database:string, name:string, type:'table'|'dashboard'|'note', object?:${kind}`),
  updatePage: fn("pages", "write", "Renames a page or changes its settings.", "database:string, page:string, name?:string, settings?:object"),
  updateTable: fn("pages", "write", "Changes the columns, filters or search of a table page.", "database:string, page:string, columns?:string[], filters?:object[], search?:string"),
  updateNote: fn("pages", "write", "Replaces the text of a note.", "database:string, note:string, text:string"),
  deletePage: fn("pages", "destroy", "Moves a page to the trash.", "database:string, page:string"),

  listFiles: fn("products", "read", "Lists the files stored in a database.", `database:string, kind?:'pdf'|'image'|'video', ${page}`, { paged: "files" }),
  searchFile: fn("products", "read", "Searches the text of a stored file.", "database:string, file:string, query:string"),
  getFile: fn("products", "read", "Reads a stored file's details.", "database:string, file:string"),
  addProduct: fn("products", "write", "Adds a product to a database.", "database:string, name:string, websites?:string[]<=20"),

  getRecords: fn("records", "read", "Reads the records of one kind in a database.", `database:string, object:${kind}, ${page}`, { paged: "records" }),
  getRecord: fn("records", "read", "Reads one record in full.", `database:string, object:'patent'|'product', id:string`),
  editRecord: fn("records", "write", "Changes fields of a record.", `database:string, object:${kind}, id:string, fields:object`),
  addRecords: fn("records", "write", "Adds patents, papers or standards to a database by id.", "database:string, object:'patent'|'paper'|'standard', ids:string[]<=500"),
  deleteRecords: fn("records", "destroy", "Removes records from a database.", `database:string, object:${kind}, ids:string[]<=500`),

  search: fn("search", "read", "Searches the patent, paper or standard corpus.", "object:'patent'|'paper'|'standard', query?:string, filters?:object[], deduplication?:string, limit?:integer=10<=100, offset?:integer=0<=10000", { paged: "results", scope: "patents:read" }),

  listTags: fn("tags", "read", "Lists the tags.", ""),
  createTag: fn("tags", "write", "Creates a tag.", "name:string, color?:string"),
  updateTag: fn("tags", "write", "Renames a tag or changes its colour.", "tag:string, name?:string, color?:string"),
  deleteTag: fn("tags", "destroy", "Deletes a tag.", "tag:string"),

  listTrash: fn("trash", "read", "Lists what is in the trash.", `database?:string, ${page}`, { paged: "items" }),
  restoreTrash: fn("trash", "write", "Restores an item from the trash.", "operation:string"),

  getWebset: fn("websets", "read", "Reads a webset and its progress.", "webset:string", web),
  getWebsetItems: fn("websets", "read", "Reads the items a webset found.", `webset:string, ${cursor}`, { ...web, paged: "items" }),
  listWebsets: fn("websets", "read", "Lists the websets of a database.", "database:string", web),
  createWebset: fn("websets", "write", "Starts a web search that collects items.", "database:string, query:string, count?:integer=10<=1000, criteria?:string[]<=10", web),
  monitorWebset: fn("websets", "write", "Runs a webset again on a cadence.", "webset:string, every:'day'|'week'|'month'", web),
  cancelWebset: fn("websets", "write", "Stops a running webset.", "webset:string", web),
  deleteWebset: fn("websets", "destroy", "Deletes a webset.", "webset:string", web),
  transferWebset: fn("websets", "write", "Copies a webset's items into a database as records.", "webset:string, database:string", { scope: "research:write" }),
};

export const GROUPS: readonly Group[] = ["agents", "apps", "attributes", "charts", "databases", "folders", "mappings", "pages", "products", "records", "search", "tags", "trash", "websets"];

/** How a paged function pages: by cursor when its schema has one, else by offset. */
export const pagesBy = (f: ScriptFunction): "cursor" | "offset" => ("cursor" in f.inputSchema.properties ? "cursor" : "offset");

const article = (type: string) => (/^[aeiou]/.test(type) ? "an" : "a");

function typeRefusal(fn: string, key: string, schema: Record<string, unknown>, value: unknown): string | null {
  const where = `${fn}: ${key}`;
  if (Array.isArray(schema.enum)) {
    return (schema.enum as unknown[]).includes(value) ? null : `${where} must be one of ${(schema.enum as string[]).map((v) => `'${v}'`).join(", ")}.`;
  }
  switch (schema.type) {
    case "string":
      return typeof value === "string" ? null : `${where} must be a string.`;
    case "integer":
    case "number": {
      const ok = typeof value === "number" && Number.isFinite(value) && (schema.type === "number" || Number.isInteger(value));
      if (!ok) return `${where} must be ${article(String(schema.type))} ${schema.type}.`;
      return typeof schema.maximum === "number" && value > schema.maximum ? `${where} is at most ${schema.maximum}.` : null;
    }
    case "boolean":
      return typeof value === "boolean" ? null : `${where} must be true or false.`;
    case "object":
      return value !== null && typeof value === "object" && !Array.isArray(value) ? null : `${where} must be an object.`;
    case "array": {
      if (!Array.isArray(value)) return `${where} must be an array.`;
      const items = (schema.items ?? {}) as { type?: string };
      if (items.type === "string" && !value.every((v) => typeof v === "string")) return `${where} must be an array of strings.`;
      if (items.type === "object" && !value.every((v) => v !== null && typeof v === "object" && !Array.isArray(v))) return `${where} must be an array of objects.`;
      return typeof schema.maxItems === "number" && value.length > schema.maxItems ? `${where} holds at most ${schema.maxItems} entries, and this call gave ${value.length}.` : null;
    }
    default:
      return null;
  }
}

/** The catalogue's check of a call's arguments: the first refusal's text, or null when they fit the function's schema. */
export function argumentRefusal(name: string, args: Record<string, unknown>): string | null {
  const f = SCRIPT_FUNCTIONS[name];
  if (!f) return `Tool ${name} cannot be called from a script.`;
  const properties = f.inputSchema.properties;
  for (const key of Object.keys(args))
    if (!(key in properties)) {
      const known = Object.keys(properties);
      return `${name}: ${key} is not an argument of ${name}. ${known.length ? `It takes ${known.join(", ")}.` : "It takes no arguments."}`;
    }
  for (const key of f.inputSchema.required ?? []) if (args[key] === undefined || args[key] === null) return `${name}: ${key} is required.`;
  for (const [key, value] of Object.entries(args)) {
    if (value === undefined || value === null) continue;
    const refusal = typeRefusal(name, key, properties[key] as Record<string, unknown>, value);
    if (refusal) return refusal;
  }
  return null;
}
