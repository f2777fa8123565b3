import { isPlainObject } from "./text";

/** A tool result that carries media: {kind "tool-media", value, parts, browse}. */
export interface MediaResult {
  kind: "tool-media";
  value: unknown;
  parts: Array<{ mediaType?: string; data?: string; url?: string; label?: string; path?: string }>;
  browse?: unknown;
  __truncated?: true;
}

export function isMediaResult(v: unknown): v is MediaResult {
  return isPlainObject(v) && v.kind === "tool-media" && Array.isArray(v.parts);
}

/** Strings holding JSON are parsed at most this many times over. */
const STRING_NESTING = 4;
/** Object-to-member steps followed at most, so a self-referring result ends. */
const HOPS = 16;
const STRING_TABLE = 256;

const readObjects = new WeakMap<object, unknown>();
let readStrings = new Map<string, unknown>();

/**
 * The value a stored tool output stands for: JSON strings parsed, content
 * blocks read by their texts, media and MCP wrappers peeled. Never throws.
 */
export function readToolOutput(output: unknown): unknown {
  try {
    return unwrap(output, 0, 0);
  } catch {
    return output;
  }
}

function unwrap(v: unknown, nesting: number, hops: number): unknown {
  if (typeof v === "string") return unwrapString(v, nesting, hops);
  if (typeof v !== "object" || v === null || hops >= HOPS) return v;
  const known = readObjects.get(v);
  if (known !== undefined) return known;
  let read: unknown = v;
  if (Array.isArray(v)) read = readBlocks(v, nesting, hops);
  else if (isMediaResult(v)) read = unwrap(v.value, nesting, hops + 1);
  else if (isPlainObject(v)) {
    if ("blocks" in v && "value" in v) read = unwrap(v.value, nesting, hops + 1);
    else if (v.structuredContent !== undefined) read = v.structuredContent;
    else if (Array.isArray(v.content) && !("stats" in v)) read = readBlocks(v.content, nesting, hops + 1);
  }
  readObjects.set(v, read);
  return read;
}

function parseContainer(s: string): object | undefined {
  const t = s.trim();
  const first = t[0];
  const last = t[t.length - 1];
  if (!((first === "{" && last === "}") || (first === "[" && last === "]"))) return undefined;
  try {
    const parsed: unknown = JSON.parse(t);
    return typeof parsed === "object" && parsed !== null ? parsed : undefined;
  } catch {
    return undefined;
  }
}

/** A JSON string literal whose text again holds JSON, as a result encoded twice. */
function parseQuoted(s: string): string | undefined {
  const t = s.trim();
  if (t.length < 2 || t[0] !== '"' || t[t.length - 1] !== '"') return undefined;
  try {
    const inner: unknown = JSON.parse(t);
    return typeof inner === "string" && /^\s*["[{]/.test(inner) ? inner : undefined;
  } catch {
    return undefined;
  }
}

function unwrapString(s: string, nesting: number, hops: number): unknown {
  if (nesting >= STRING_NESTING) return s;
  if (nesting === 0 && readStrings.has(s)) return readStrings.get(s);
  const parsed = parseContainer(s) ?? parseQuoted(s);
  const read = parsed === undefined ? s : unwrap(parsed, nesting + 1, hops + 1);
  if (nesting === 0) {
    if (readStrings.size >= STRING_TABLE) readStrings = new Map();
    readStrings.set(s, read);
  }
  return read;
}

function readBlocks(list: unknown[], nesting: number, hops: number): unknown {
  const typed = list.length > 0 && list.every((b) => isPlainObject(b) && typeof b.type === "string");
  if (!typed) return list;
  const texts = (list as Array<Record<string, unknown>>)
    .filter((b) => b.type === "text" && typeof b.text === "string")
    .map((b) => b.text as string);
  if (texts.length === 0) return list;
  // The script tool writes a one-line JSON header above a string result.
  const first = texts[0]!;
  const newline = first.indexOf("\n");
  const header = parseContainer(newline < 0 ? first : first.slice(0, newline));
  if (isPlainObject(header) && header.ok === true && header.text === true && !("result" in header)) {
    return { ...header, result: newline < 0 ? "" : first.slice(newline + 1) };
  }
  const chosen =
    texts.length === 1 ? first : (texts.find((t) => parseContainer(t) !== undefined) ?? texts.join("\n"));
  return unwrapString(chosen, nesting, hops + 1);
}

/**
 * The text form of an execute result that returned a string: the other
 * members as JSON with sorted keys, a newline, then the string.
 */
export function executeText(v: unknown): string | undefined {
  if (!isPlainObject(v) || v.ok !== true || v.text !== true || typeof v.result !== "string") return undefined;
  const rest: Record<string, unknown> = {};
  for (const name of Object.keys(v).sort()) if (name !== "result") rest[name] = v[name];
  try {
    return `${JSON.stringify(rest)}\n${v.result}`;
  } catch {
    return undefined;
  }
}
