import type { ExposedTool } from "./types";

export const MAX_NAME = 60;
export const MAX_TOOLS = 64;
export const MAX_DESCRIPTION = 2000;
export const MAX_SCHEMA = 16384;
export const SCHEMA_TOO_LARGE = "(Input schema omitted: too large.)";
export const SCHEMA_UNSTORABLE = "(Input schema omitted: it uses keys Zentrova cannot store.)";

/** The notice of a successful listing. */
export const toolsAvailable = (n: number): string => `${n} ${n === 1 ? "tool" : "tools"} available.`;

/** The 32-bit FNV-1a hash of the text's UTF-8 bytes. */
export function fnv1a(text: string): number {
  let hash = 0x811c9dc5;
  for (const b of new TextEncoder().encode(text)) {
    hash ^= b;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash >>> 0;
}

/** The name the agent sees for a server's tool, before it is made unique. */
export function exposedName(slug: string, tool: string): string {
  const prefix = `mcp__${slug}__`;
  const clean = tool.replace(/[^a-zA-Z0-9_-]/g, "-");
  const full = prefix + clean;
  if (full.length <= MAX_NAME) return full;
  const tag = "-" + fnv1a(tool).toString(16).padStart(8, "0").slice(0, 4);
  const room = Math.max(1, MAX_NAME - prefix.length - tag.length);
  return prefix + clean.slice(0, room) + tag;
}

const DROPPED = new Set(["$schema", "$id", "$comment", "$defs", "$anchor", "$dynamicAnchor", "$vocabulary", "definitions"]);
const MAX_DEPTH = 64;
const MAX_NODES = 10000;
const PRINTABLE = /^[\x20-\x7e]+$/;

function pointer(root: unknown, ref: string): unknown {
  let at: unknown = root;
  for (const raw of ref.slice(2).split("/")) {
    if (raw === "" && ref === "#/") break;
    const part = decodeURIComponent(raw).replace(/~1/g, "/").replace(/~0/g, "~");
    if (!at || typeof at !== "object" || !(part in (at as object))) return undefined;
    at = (at as Record<string, unknown>)[part];
  }
  return at;
}

/** The schema with its internal references inlined and bookkeeping keys dropped; null when it cannot be stored. */
export function storableSchema(schema: unknown): Record<string, unknown> | null {
  let nodes = 0;
  const walk = (node: unknown, depth: number, refs: readonly string[]): unknown => {
    if (++nodes > MAX_NODES || depth > MAX_DEPTH) throw new Error("too deep");
    if (Array.isArray(node)) return node.map((n) => walk(n, depth + 1, refs));
    if (!node || typeof node !== "object") return node;
    const object = node as Record<string, unknown>;
    if (typeof object.$ref === "string" && object.$ref.startsWith("#/")) {
      const ref = object.$ref;
      const target = pointer(schema, ref);
      if (target === undefined || refs.includes(ref)) throw new Error("bad ref");
      const { $ref: _, ...rest } = object;
      const inlined = walk(target, depth + 1, [...refs, ref]) as Record<string, unknown>;
      return { ...(walk(rest, depth + 1, refs) as object), ...inlined };
    }
    const out: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(object)) {
      if (DROPPED.has(key)) continue;
      if (!PRINTABLE.test(key) || key.startsWith("$") || key.length > 1024) throw new Error("bad key");
      out[key] = walk(value, depth + 1, refs);
    }
    return out;
  };
  try {
    const result = walk(schema, 0, []);
    return result && typeof result === "object" && !Array.isArray(result) ? (result as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export interface ServerTool {
  name: string;
  description?: string;
  inputSchema?: unknown;
}

/** The connector's tools as agents see them: unique names, bounded descriptions and schemas, at most 64. */
export function exposeTools(slug: string, tools: readonly ServerTool[]): ExposedTool[] {
  const taken = new Set<string>();
  const out: ExposedTool[] = [];
  for (const tool of tools.slice(0, MAX_TOOLS)) {
    let exposed = exposedName(slug, tool.name);
    for (let n = 2; taken.has(exposed); n++) exposed = `${exposedName(slug, tool.name).slice(0, MAX_NAME - 3)}-${n}`;
    taken.add(exposed);
    let description = (tool.description ?? "").slice(0, MAX_DESCRIPTION);
    let inputSchema: Record<string, unknown> = { type: "object" };
    const stored = storableSchema(tool.inputSchema ?? { type: "object" });
    if (!stored) description = `${description} ${SCHEMA_UNSTORABLE}`.trim();
    else if (JSON.stringify(stored).length > MAX_SCHEMA) description = `${description} ${SCHEMA_TOO_LARGE}`.trim();
    else inputSchema = stored;
    out.push({ exposed, remote: tool.name, description, inputSchema });
  }
  return out;
}
