// The corpus query the search screen edits: which kind, the filters in order, the
// limit, the sorting and (patents only) deduplication. Agents propose the same shape,
// so everything read from outside goes through `readQuery` and never throws.
import { DEFAULT_KIND, isRecordKind, type RecordKind } from "../records";
import { isRecord } from "../settings/json";

export type Combination = "And" | "Or";
export type FilterStatus = "active" | "hidden";

export interface Attachment {
  kind: "image" | "audio" | "video" | "file";
  name: string;
  type: string;
  size: number;
  /** The file's bytes in Base64. */
  data: string;
}

export type FilterValue = string | Attachment;

export interface QueryFilter {
  field: string;
  operator: string;
  value: FilterValue[];
  combination: Combination;
  status: FilterStatus;
}

export interface QuerySorting {
  field: string;
  direction: "asc" | "desc";
}

export interface SearchQuery {
  object: RecordKind;
  filters: QueryFilter[];
  /** At most this many records are imported; null leaves it to the counts. */
  limit: number | null;
  sorting: QuerySorting | null;
  deduplication?: boolean;
}

// Operator sets. A field offers one of these; the first operator named in the
// field table below is what a new filter on it starts with.
const TEXT_SEARCH = ["contains", "does not contain", "similar to", "contains any of", "contains all of", "does not contain any of", "does not contain all of"];
const TEXT_MATCH = ["contains", "does not contain", "contains any of", "contains all of", "does not contain any of", "does not contain all of"];
const CLAIMS_SEARCH = ["contain", "do not contain", "similar to", "contain any of", "contain all of", "do not contain any of", "do not contain all of"];
const CODES = ["contain", "do not contain", "contain any of", "contain all of", "do not contain any of", "do not contain all of"];
const NAMES = ["contain", "do not contain", "contain any of", "do not contain any of"];
const IS = ["is", "is not", "is any of", "is not any of"];
export const DATE_OPERATORS = ["after", "before", "on or after", "on or before", "between"];
const COUNT = ["at least", "at most", "between", "is"];
const DESIGNATION = ["is", "is not", "is any of", "is not any of", "contains", "contains any of"];
const DECLARED_PATENT = ["is", "is any of", "contains", "contains any of"];
const FEATURES = ["similar to", "not similar to"];
const PRODUCT_NAME = ["contains", "does not contain", "contains any of", "does not contain any of"];
const PRODUCT_LIST = ["contain", "do not contain", "contain any of", "contain all of", "do not contain any of"];

export interface FieldInfo {
  field: string;
  operators: readonly string[];
  defaultOperator: string;
}

const f = (field: string, operators: readonly string[], defaultOperator: string): FieldInfo => ({ field, operators, defaultOperator });

/** The fields a filter can be added on, per kind, in the order they are offered. */
export const QUERY_FIELDS: Readonly<Record<RecordKind, readonly FieldInfo[]>> = {
  patent: [
    f("Text", TEXT_SEARCH, "similar to"),
    f("Claims", CLAIMS_SEARCH, "similar to"),
    f("Status", IS, "is"),
    f("Territory", IS, "is"),
    f("Kind code", IS, "is"),
    f("Classifications", CODES, "contain"),
    f("Assignees", NAMES, "contain"),
    f("Inventors", NAMES, "contain"),
    f("Priority date", DATE_OPERATORS, "after"),
    f("Publication date", DATE_OPERATORS, "after"),
    f("Number", IS, "is"),
  ],
  product: [
    f("Features", FEATURES, "similar to"),
    f("Name", PRODUCT_NAME, "contains"),
    f("Website", IS, "is any of"),
    f("Territories", PRODUCT_LIST, "contain"),
    f("Category", IS, "is any of"),
    f("Manufacturers", PRODUCT_LIST, "do not contain any of"),
    f("Distributors", PRODUCT_LIST, "do not contain any of"),
  ],
  paper: [
    f("Text", TEXT_SEARCH, "contains"),
    f("Abstract", TEXT_SEARCH, "contains"),
    ...["Title", "Authors", "Institutions", "Venue", "Topics", "Keywords"].map((name) => f(name, TEXT_MATCH, "contains")),
    f("Publication date", DATE_OPERATORS, "after"),
    f("Citations", COUNT, "at least"),
    ...["Open access", "Type", "Country", "Language", "License", "Doi", "Retracted"].map((name) => f(name, IS, "is")),
  ],
  standard: [
    f("Text", TEXT_SEARCH, "contains"),
    f("Designation", DESIGNATION, "is"),
    f("Patent", DECLARED_PATENT, "is"),
    f("Organization", IS, "is"),
    f("Full text", TEXT_MATCH, "contains"),
    f("Title", TEXT_MATCH, "contains"),
    f("Abstract", TEXT_SEARCH, "contains"),
    ...["Status", "Series", "Committee", "Release", "Type"].map((name) => f(name, IS, "is")),
    f("Publication date", DATE_OPERATORS, "after"),
    ...["Latest", "Has full text", "Language"].map((name) => f(name, IS, "is")),
  ],
};

export function fieldInfo(kind: RecordKind, field: string): FieldInfo | undefined {
  return QUERY_FIELDS[kind].find((info) => info.field === field);
}

export function newFilter(kind: RecordKind, field: string): QueryFilter {
  return { field, operator: fieldInfo(kind, field)?.defaultOperator ?? "contains", value: [], combination: "And", status: "active" };
}

/** How many products a product search looks for unless told otherwise. */
export const PRODUCT_SEARCH_LIMIT = 10;

export function emptyQuery(object: RecordKind = DEFAULT_KIND): SearchQuery {
  return { object, filters: [], limit: object === "product" ? PRODUCT_SEARCH_LIMIT : null, sorting: null };
}

const hasContent = (value: FilterValue) => (typeof value === "string" ? value.trim() !== "" : true);

/** Hidden filters and filters with nothing filled in take no part in the search. */
export function isActive(filter: QueryFilter): boolean {
  return filter.status === "active" && filter.value.some(hasContent);
}

export const activeFilters = (query: SearchQuery) => query.filters.filter(isActive);

// One value or several: the single forms and their list forms. "contains" and "contain"
// turn into "all of" where several words are naturally all wanted (running text and claims).
const TO_SEVERAL: Readonly<Record<string, string>> = {
  is: "is any of",
  "is not": "is not any of",
  "does not contain": "does not contain any of",
  "do not contain": "do not contain any of",
};
const TO_ONE: Readonly<Record<string, string>> = {
  "is any of": "is",
  "is not any of": "is not",
  "contains any of": "contains",
  "contains all of": "contains",
  "contain any of": "contain",
  "contain all of": "contain",
  "does not contain any of": "does not contain",
  "does not contain all of": "does not contain",
  "do not contain any of": "do not contain",
  "do not contain all of": "do not contain",
};
const RUNNING_TEXT = new Set(["Text", "Abstract", "Title", "Full text"]);

function listForm(kind: RecordKind, field: string, operator: string): string {
  if (operator === "contains") return RUNNING_TEXT.has(field) ? "contains all of" : "contains any of";
  if (operator === "contain") return kind === "patent" && field === "Claims" ? "contain all of" : "contain any of";
  return TO_SEVERAL[operator] ?? operator;
}

/**
 * The operator a filter takes when it switches between one value and several. An
 * operator that fits both (dates, similarity, counts) stays, and so does one whose
 * counterpart the field does not offer.
 */
export function switchValueMode(kind: RecordKind, field: string, operator: string, several: boolean): string {
  const next = several ? listForm(kind, field, operator) : (TO_ONE[operator] ?? operator);
  const offered = fieldInfo(kind, field)?.operators;
  return offered === undefined || offered.includes(next) ? next : operator;
}

// The editor keeps one count per filter; each is the number of matches of the filters up
// to it, so a change reaches every count after it.
export interface FilterList {
  filters: QueryFilter[];
  /** Matches up to and including each filter; null until asked again. */
  counts: (number | null)[];
}

export type FilterEdit =
  | { type: "insert"; at: number; filter: QueryFilter }
  | { type: "update"; at: number; filter: Partial<QueryFilter> }
  | { type: "hide" | "show" | "delete"; at: number }
  | { type: "move"; from: number; to: number }
  | { type: "counted"; at: number; count: number };

const keepBefore = (counts: readonly (number | null)[], at: number, length: number) =>
  Array.from({ length }, (_, i) => (i < at ? (counts[i] ?? null) : null));

export function editFilters(list: FilterList, edit: FilterEdit): FilterList {
  const filters = [...list.filters];
  const inRange = (i: number) => Number.isInteger(i) && i >= 0 && i < filters.length;
  switch (edit.type) {
    case "insert": {
      const at = Math.max(0, Math.min(edit.at, filters.length));
      filters.splice(at, 0, edit.filter);
      return { filters, counts: keepBefore(list.counts, at, filters.length) };
    }
    case "update":
    case "hide":
    case "show": {
      if (!inRange(edit.at)) return list;
      const patch = edit.type === "update" ? edit.filter : { status: edit.type === "hide" ? ("hidden" as const) : ("active" as const) };
      filters[edit.at] = { ...filters[edit.at], ...patch };
      return { filters, counts: keepBefore(list.counts, edit.at, filters.length) };
    }
    case "delete":
      if (!inRange(edit.at)) return list;
      filters.splice(edit.at, 1);
      return { filters, counts: keepBefore(list.counts, edit.at, filters.length) };
    case "move": {
      if (!inRange(edit.from) || !inRange(edit.to) || edit.from === edit.to) return list;
      const [moved] = filters.splice(edit.from, 1);
      filters.splice(edit.to, 0, moved);
      return { filters, counts: filters.map(() => null) };
    }
    case "counted": {
      if (!inRange(edit.at)) return list;
      const counts = keepBefore(list.counts, filters.length, filters.length);
      counts[edit.at] = edit.count;
      return { filters: list.filters, counts };
    }
  }
}

// Reading a query from outside: a saved token's answer, a caller, an agent.
const ATTACHMENT_KINDS = new Set(["image", "audio", "video", "file"]);

function readValue(v: unknown): FilterValue | null {
  if (typeof v === "string") return v;
  if (typeof v === "number" && Number.isFinite(v)) return String(v);
  if (isRecord(v) && typeof v.kind === "string" && ATTACHMENT_KINDS.has(v.kind) && typeof v.data === "string") {
    const size = typeof v.size === "number" && Number.isFinite(v.size) && v.size >= 0 ? v.size : 0;
    return { kind: v.kind as Attachment["kind"], name: typeof v.name === "string" ? v.name : "", type: typeof v.type === "string" ? v.type : "", size, data: v.data };
  }
  return null;
}

function readFilter(kind: RecordKind, v: unknown): QueryFilter | null {
  if (!isRecord(v) || typeof v.field !== "string" || v.field === "") return null;
  const info = fieldInfo(kind, v.field);
  const given = typeof v.operator === "string" ? v.operator : "";
  // A field the editor does not offer keeps what it was given; the cloud judges it.
  const operator = info ? (info.operators.includes(given) ? given : info.defaultOperator) : given || "contains";
  const values = Array.isArray(v.value) ? v.value : v.value === undefined ? [] : [v.value];
  return {
    field: v.field,
    operator,
    value: values.map(readValue).filter((x): x is FilterValue => x !== null),
    combination: v.combination === "Or" ? "Or" : "And",
    status: v.status === undefined || v.status === "active" ? "active" : "hidden",
  };
}

/** Any value as a query of `fallbackKind` unless it names its own; what cannot be read is left out. */
export function readQuery(input: unknown, fallbackKind: RecordKind = DEFAULT_KIND): SearchQuery {
  if (!isRecord(input)) return emptyQuery(fallbackKind);
  const object = isRecordKind(input.object) ? input.object : fallbackKind;
  const query = emptyQuery(object);
  if (Array.isArray(input.filters)) query.filters = input.filters.map((v) => readFilter(object, v)).filter((x): x is QueryFilter => x !== null);
  if (input.limit === null) query.limit = null;
  else if (typeof input.limit === "number" && Number.isInteger(input.limit) && input.limit > 0) query.limit = input.limit;
  if (isRecord(input.sorting) && typeof input.sorting.field === "string" && input.sorting.field !== "")
    query.sorting = { field: input.sorting.field, direction: input.sorting.direction === "asc" ? "asc" : "desc" };
  if (object === "patent" && typeof input.deduplication === "boolean") query.deduplication = input.deduplication;
  return query;
}
