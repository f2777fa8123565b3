export type Scope = "research:read" | "research:write" | "web:read" | "patents:read";

export interface ToolDescriptor {
  title: string;
  description: string;
  inputSchema: { type: "object"; properties: Record<string, unknown>; required?: string[]; additionalProperties: false };
  requiredScope: Scope | Scope[];
  surface?: "app" | "external";
  child?: boolean;
  readOnlyHint?: boolean;
  openWorld?: boolean;
  maxResultChars?: number;
  ui?: { resourceUri: string };
}

export interface McpToolForm {
  name: string;
  title: string;
  description: string;
  inputSchema: ToolDescriptor["inputSchema"];
  annotations: { title: string; readOnlyHint: boolean; destructiveHint: boolean; idempotentHint: boolean; openWorldHint: boolean };
  _meta?: { "anthropic/maxResultSizeChars": number };
}

const str = (description?: string) => ({ type: "string", ...(description ? { description } : {}) });
const strs = { type: "array", items: { type: "string" } };
const bool = { type: "boolean" };
const num = { type: "number" };
const obj = (properties: Record<string, unknown>, required: string[] = []): ToolDescriptor["inputSchema"] => ({
  type: "object",
  properties,
  ...(required.length ? { required } : {}),
  additionalProperties: false,
});
const oneOf = (...values: string[]) => ({ type: "string", enum: values });
const VIEWS = ["chart", "table", "note", "dashboard", "record", "mapping", "app"];
export const VIEW_RESOURCE = "ui://zentrova/view.html";

export const CATALOGUE: Record<string, ToolDescriptor> = {
  agents: {
    title: "Agents",
    description: "Lists the subagents this conversation started, with their status.",
    inputSchema: obj({}),
    requiredScope: "research:read",
    surface: "app",
    readOnlyHint: true,
  },
  todos: {
    title: "Update todos",
    description: "Posts the checklist of the work in hand. Send the whole list each time.",
    inputSchema: obj(
      {
        todos: {
          type: "array",
          items: { type: "object", properties: { text: str(), status: oneOf("pending", "active", "done"), progress: { type: "number", minimum: 0, maximum: 1 } }, required: ["text", "status"] },
        },
      },
      ["todos"],
    ),
    requiredScope: "research:read",
    surface: "app",
    readOnlyHint: true,
  },
  ask: {
    title: "Ask questions",
    description: "Asks the user 1 to 4 questions and waits for the answers.",
    inputSchema: obj(
      {
        questions: {
          type: "array",
          minItems: 1,
          maxItems: 4,
          items: {
            type: "object",
            properties: { title: str(), description: str(), options: { ...strs, maxItems: 8 }, multiple: bool, allowCustom: bool },
            required: ["title"],
          },
        },
      },
      ["questions"],
    ),
    requiredScope: "research:read",
    surface: "app",
    child: true,
    readOnlyHint: true,
  },
  browse: {
    title: "Browse",
    description: "Drives a web browser: navigate, click, type, scroll, read and take screenshots.",
    inputSchema: obj({
      browser: str("Id from an earlier result"),
      database: str(),
      actions: {
        type: "array",
        items: {
          type: "object",
          properties: {
            action: oneOf("navigate", "click", "type", "scroll", "press", "wait", "read", "screenshot", "save-screenshot", "save-file", "close"),
            url: str(), index: num, text: str(), submit: bool, y: num, key: str(), ms: num,
          },
          required: ["action"],
        },
      },
      screenshot: bool,
      snapshot: bool,
    }),
    requiredScope: "web:read",
    openWorld: true,
    readOnlyHint: false,
    maxResultChars: 150_000,
  },
  execute: {
    title: "Use Zentrova",
    description: "Runs a script against the Zentrova SDK.",
    inputSchema: obj(
      {
        name: str("A few words shown while it runs"),
        code: str("Script source"),
        params: { type: "array", items: { type: "object", properties: { key: str(), value: {} }, required: ["key", "value"] } },
        timeoutMs: num,
      },
      ["name", "code"],
    ),
    requiredScope: "research:read",
    readOnlyHint: false,
    maxResultChars: 100_000,
  },
  fetch: {
    title: "Read",
    description: "Reads a patent, paper, standard, product or web page in full.",
    inputSchema: obj({ object: oneOf("patent", "paper", "standard", "product"), id: str(), database: str() }, ["id"]),
    requiredScope: ["web:read", "patents:read", "research:read"],
    openWorld: true,
    readOnlyHint: true,
  },
  learn: {
    title: "Learn Zentrova",
    description: "Reads the documentation of the SDK, the data model, the document format, the filters or a skill; with no topic it lists every topic.",
    inputSchema: obj({ topic: str() }),
    requiredScope: "research:read",
    readOnlyHint: true,
  },
  memorize: {
    title: "Memorize",
    description: "Lists, reads and edits the memories carried between conversations.",
    inputSchema: obj({
      name: str(),
      edits: {
        type: "array",
        items: {
          type: "object",
          properties: { op: oneOf("overwrite", "append", "prepend", "insert", "replace", "delete"), find: str(), position: oneOf("before", "after"), text: str() },
          required: ["op"],
        },
      },
    }),
    requiredScope: ["research:read", "research:write"],
  },
  monitor: {
    title: "Monitor",
    description: "Watches a workflow, subagent or webset and reports changes.",
    inputSchema: obj({ id: str(), watch: str(), title: str(), prompt: str(), remove: bool }),
    requiredScope: "research:write",
    surface: "app",
  },
  notify: {
    title: "Notify",
    description: "Sends a message to other agents or an e-mail.",
    inputSchema: obj({ to: {}, message: str(), urgent: bool, subject: str(), database: str(), blocks: { type: "array", items: { type: "object" } } }),
    requiredScope: "research:write",
    child: true,
  },
  open: {
    title: "Open",
    description: "Takes the user to a chart, table, note, dashboard, record, mapping or app.",
    inputSchema: obj({ view: oneOf(...VIEWS), database: str(), page: str(), note: str(), chart: str(), patent: str(), target: str(), claim: {} }, ["view", "database"]),
    requiredScope: "research:read",
    surface: "app",
    readOnlyHint: true,
  },
  schedule: {
    title: "Schedule",
    description: "Runs a prompt later, once or on a cadence.",
    inputSchema: obj({
      id: str(), title: str(), prompt: str(),
      when: {
        type: "object",
        properties: {
          once: str("YYYY-MM-DDTHH:MM"),
          in: { type: "object", properties: { minutes: num, hours: num, days: num, weeks: num } },
          every: oneOf("hour", "day", "week", "month"),
          interval: { type: "integer" },
          on: {},
          time: str("HH:MM"),
          starting: str("YYYY-MM-DD"),
          zone: str(),
        },
      },
      pause: bool,
      remove: bool,
    }),
    requiredScope: "research:write",
    surface: "app",
  },
  search: {
    title: "Search",
    description: "Searches patents, papers, standards and the web.",
    inputSchema: obj({
      object: str(), query: str(), limit: num, type: oneOf("standard", "deep"),
      includeDomains: { ...strs, maxItems: 20 }, excludeDomains: { ...strs, maxItems: 20 },
      startPublishedDate: str(), endPublishedDate: str(), contents: oneOf("highlights", "text"),
      filters: {}, paperFilters: {}, standardFilters: {}, columns: {}, offset: num, deduplication: {},
      aggregations: {}, paperAggregations: {}, standardAggregations: {},
    }),
    requiredScope: ["web:read", "patents:read"],
    openWorld: true,
    readOnlyHint: true,
  },
  show: {
    title: "Show view",
    description: "Shows a live view of a chart, table, note, dashboard, record, mapping or app in the conversation.",
    inputSchema: obj({
      view: oneOf(...VIEWS), database: str(), page: str(), chart: str(), config: {}, object: str(), patent: str(),
      target: str(), claim: {}, app: str(), path: str(), commit: str(),
    }),
    requiredScope: "research:read",
    surface: "app",
    child: false,
    readOnlyHint: true,
    ui: { resourceUri: VIEW_RESOURCE },
  },
  token: {
    title: "Refresh token",
    description: "Issues a fresh access token for a database.",
    inputSchema: obj({ database: str(), scope: oneOf("read-only", "read-and-write") }, ["database", "scope"]),
    requiredScope: "research:read",
    surface: "external",
  },
  wait: {
    title: "Wait",
    description: "Waits until subagents finish or a condition holds.",
    inputSchema: obj({ until: str(), timeout: num }),
    requiredScope: "research:read",
    child: true,
    readOnlyHint: true,
  },
};

const scopes = (d: ToolDescriptor): Scope[] => (Array.isArray(d.requiredScope) ? d.requiredScope : [d.requiredScope]);

/** Whether a tool changes nothing: its own hint, else every scope it needs ends in ":read". */
export const isReadOnly = (d: ToolDescriptor): boolean => d.readOnlyHint ?? scopes(d).every((s) => s.endsWith(":read"));

/** Whether a subagent is offered the tool. */
export const forChild = (d: ToolDescriptor): boolean => d.child ?? d.surface === undefined;

export type Role = "root" | "child";

/** The tool names a role gets inside the application. */
export function toolNames(role: Role): string[] {
  return Object.keys(CATALOGUE).filter((name) => {
    const d = CATALOGUE[name]!;
    if (d.surface === "external") return false;
    return role === "root" || forChild(d);
  });
}

/** A descriptor in the form an MCP client sees. */
export function mcpForm(name: string, d: ToolDescriptor): McpToolForm {
  const readOnly = isReadOnly(d);
  return {
    name,
    title: d.title,
    description: d.description,
    inputSchema: d.inputSchema,
    annotations: { title: d.title, readOnlyHint: readOnly, destructiveHint: !readOnly, idempotentHint: readOnly, openWorldHint: d.openWorld ?? false },
    ...(d.maxResultChars ? { _meta: { "anthropic/maxResultSizeChars": d.maxResultChars } } : {}),
  };
}
