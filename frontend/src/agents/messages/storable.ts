import { byteSize, rememberSizes, textSize } from "./sizes";
import { executeText, readToolOutput } from "./toolOutput";
import { cutChars, fitJsonChars, isPlainObject, wellFormed } from "./text";

export const LIMITS = {
  depth: 13,
  arrayElements: 8_192,
  objectMembers: 1_024,
  fieldName: 1_024,
  preview: 512,
  queriesChars: 16_384,
  queriesEntries: 8_192,
  outputChars: 163_840,
  mediaOutputChars: 65_536,
} as const;

/** Marks a value that has no storable form. */
export const UNSTORABLE: unique symbol = Symbol("unstorable");
export type Unstorable = typeof UNSTORABLE;

// Printable ASCII, 1 to 1,024 of them, not starting with "$" (the stores
// reserve "$" names for their own operators).
const FIELD_NAME = /^[\x20-\x23\x25-\x7e][\x20-\x7e]{0,1023}$/;

export function isFieldName(name: string): boolean {
  return FIELD_NAME.test(name);
}

/** Undefined, functions and symbols: JSON writes nothing for them. */
export function isVoid(v: unknown): boolean {
  return v === undefined || typeof v === "function" || typeof v === "symbol";
}

/**
 * The value as plain JSON data, or UNSTORABLE. The top value sits at depth 0
 * and a container deeper than `maxDepth` is unstorable, which also stops
 * cycles. An unchanged value comes back as the same object, so that its
 * cached sizes stay valid.
 */
export function storableValue(value: unknown, maxDepth: number = LIMITS.depth): unknown {
  if (isVoid(value)) return UNSTORABLE;
  try {
    return walk(value, 0, maxDepth);
  } catch {
    return UNSTORABLE;
  }
}

function walk(v: unknown, depth: number, max: number): unknown {
  switch (typeof v) {
    case "string":
      return wellFormed(v);
    case "number":
      return Number.isFinite(v) ? v : null;
    case "boolean":
      return v;
    case "bigint":
      return v.toString();
    case "object":
      break;
    default:
      return UNSTORABLE;
  }
  if (v === null) return null;
  if (depth > max) return UNSTORABLE;
  if (Array.isArray(v)) {
    if (Object.getPrototypeOf(v) !== Array.prototype || v.length > LIMITS.arrayElements) return UNSTORABLE;
    let out: unknown[] | undefined;
    for (let i = 0; i < v.length; i++) {
      const element: unknown = v[i];
      const made = isVoid(element) ? null : walk(element, depth + 1, max);
      if (made === UNSTORABLE) return UNSTORABLE;
      if (out === undefined && made !== element) out = v.slice(0, i);
      out?.push(made);
    }
    return out ?? v;
  }
  if (!isPlainObject(v)) return UNSTORABLE;
  const names = Object.keys(v);
  if (names.length > LIMITS.objectMembers) return UNSTORABLE;
  let out: Record<string, unknown> | undefined;
  for (let i = 0; i < names.length; i++) {
    const name = names[i]!;
    if (!FIELD_NAME.test(name)) return UNSTORABLE;
    const member = v[name];
    const made = isVoid(member) ? undefined : walk(member, depth + 1, max);
    if (made === UNSTORABLE) return UNSTORABLE;
    if (out === undefined && made !== member) {
      out = {};
      for (let j = 0; j < i; j++) out[names[j]!] = v[names[j]!];
    }
    if (out !== undefined && made !== undefined) out[name] = made;
  }
  return out ?? v;
}

export interface Summary {
  __truncated: true;
  bytes: number;
  preview: string;
  queries?: unknown[];
  label?: string;
  browse?: unknown;
  __capped?: true;
}

/** What is left of a value whose summary could not be stored either. */
export const EMPTY_SUMMARY: Readonly<Summary> = Object.freeze({ __truncated: true, bytes: 0, preview: "" });

/**
 * The text a preview is cut from: the text itself, an execute result's text
 * form, else JSON. Only the first `budget` characters of it are ever used.
 */
function previewSource(value: unknown, budget: number): string {
  if (typeof value === "string") return value;
  const asText = executeText(value);
  if (asText !== undefined) return asText;
  try {
    return JSON.stringify(leadingPart(value, "", { left: budget }, new Set())) ?? "";
  } catch {
    return "";
  }
}

/**
 * As much of a value as makes up the first `left` characters of its JSON
 * text. Writing the whole value out only to keep its head is costly for a
 * large output (reading the text copies it whole once more), and a preview
 * never needs more than its head.
 */
function leadingPart(v: unknown, key: string, budget: { left: number }, open: Set<object>): unknown {
  if (typeof v === "object" && v !== null) {
    const toJSON = (v as { toJSON?: unknown }).toJSON;
    if (typeof toJSON === "function") v = toJSON.call(v, key);
    if (v instanceof Number || v instanceof String || v instanceof Boolean) v = v.valueOf();
  }
  switch (typeof v) {
    case "string": {
      const kept = v.length > budget.left + 1 ? cutChars(v, Math.max(0, budget.left)) : v;
      budget.left -= JSON.stringify(kept).length;
      return kept;
    }
    case "number":
      budget.left -= Number.isFinite(v) ? String(v).length : 4;
      return v;
    case "boolean":
      budget.left -= v ? 4 : 5;
      return v;
    case "bigint":
      throw new TypeError("BigInt has no JSON form");
    case "object":
      break;
    default:
      return undefined;
  }
  if (v === null) {
    budget.left -= 4;
    return null;
  }
  if (open.has(v)) throw new TypeError("cycle");
  open.add(v);
  budget.left -= 1;
  let out: unknown;
  if (Array.isArray(v)) {
    const list: unknown[] = [];
    for (let i = 0; i < v.length && budget.left > 0; i++) {
      if (i > 0) budget.left -= 1;
      const element = leadingPart(v[i], String(i), budget, open);
      if (element === undefined) budget.left -= 4;
      list.push(element);
    }
    out = list;
  } else {
    const record: Record<string, unknown> = {};
    const source = v as Record<string, unknown>;
    let first = true;
    for (const name of Object.keys(source)) {
      if (budget.left <= 0) break;
      const member = source[name];
      if (member === undefined || typeof member === "function" || typeof member === "symbol") continue;
      budget.left -= (first ? 0 : 1) + JSON.stringify(name).length + 1;
      first = false;
      record[name] = leadingPart(member, name, budget, open);
    }
    out = record;
  }
  open.delete(v);
  budget.left -= 1;
  return out;
}

function summaryFields(original: unknown, read: unknown): Omit<Summary, "preview"> {
  const size = textSize(original);
  const summary: Omit<Summary, "preview"> = { __truncated: true, bytes: Number.isFinite(size) ? size : 0 };
  const read_ = read as Record<string, unknown> | null;
  try {
    if (isPlainObject(read_) && Array.isArray(read_.queries)) summary.queries = leadingQueries(read_.queries);
    if (isPlainObject(read_) && typeof read_.label === "string") summary.label = wellFormed(read_.label);
    if (isPlainObject(original) && original.browse !== undefined) {
      const browse = storableValue(original.browse, 2);
      if (browse !== UNSTORABLE) summary.browse = browse;
    }
  } catch {
    // A getter that throws leaves those fields out; the summary itself stands.
  }
  return summary;
}

function leadingQueries(queries: unknown[]): unknown[] {
  const kept: unknown[] = [];
  let chars = 0;
  for (const entry of queries) {
    if (kept.length >= LIMITS.queriesEntries) break;
    const made = storableValue(entry, 3);
    if (made === UNSTORABLE) continue;
    const size = textSize(made);
    if (chars + size > LIMITS.queriesChars) break;
    chars += size;
    kept.push(made);
  }
  return kept;
}

function checked(summary: Summary): Summary {
  return storableValue(summary) === UNSTORABLE ? { ...EMPTY_SUMMARY } : summary;
}

/**
 * A bounded stand-in for a value too large or too odd to store. Tool outputs
 * pass `read`, their unwrapped form, which gives the preview, queries and label.
 */
export function summarize(value: unknown, read: unknown = value): Summary {
  const fields = summaryFields(value, read);
  const preview = wellFormed(cutChars(previewSource(read, LIMITS.preview), LIMITS.preview));
  return checked({ ...fields, preview });
}

/**
 * The summary of a tool output that replaces it in storage, with as much
 * preview as fits in 163,840 characters of JSON.
 */
export function cappedOutput(output: unknown): Summary {
  const read = readToolOutput(output);
  const fields: Summary = { ...summaryFields(output, read), preview: "", __capped: true };
  const empty = { ...fields };
  const room = LIMITS.outputChars - textSize(empty);
  if (room < 0) return checked({ ...EMPTY_SUMMARY, __capped: true });
  const fit = fitJsonChars(wellFormed(previewSource(read, room)), room);
  fields.preview = fit.text;
  const capped = checked(fields);
  // The preview makes up nearly all of a capped output; its sizes are known
  // from the fitting, and for ASCII text its bytes equal its characters.
  if (capped === fields) {
    const ascii = !/[^\x00-\x7f]/.test(fit.text);
    rememberSizes(capped, textSize(empty) + fit.chars, ascii ? byteSize(empty) + fit.chars : undefined);
  }
  return capped;
}

export function isSummary(v: unknown): v is Summary {
  return isPlainObject(v) && v.__truncated === true && typeof v.preview === "string";
}

export function isCapped(v: unknown): v is Summary {
  return isSummary(v) && v.__capped === true;
}
