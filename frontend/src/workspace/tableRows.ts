// The rows a table page shows: its filters, search and sorting over the values of each
// column, as pure functions the table and its tests share.
import { canonicalOperator, FILTER_TYPES, type Filter, type FilterType } from "../records";

type Row = Record<string, unknown>;
const isRow = (value: unknown): value is Row => value !== null && typeof value === "object" && !Array.isArray(value);

export interface Sorting {
  attribute: string;
  desc: boolean;
}

/** The settings a table page reads: the narrow-screen variants where they are set, when narrow. */
export interface TableSettings {
  columns: { id: string; [key: string]: unknown }[];
  filters: Filter[];
  sorting: Sorting | null;
  search: string;
  coloring: { column: string; colored: boolean }[];
}

const isFilterType = (value: unknown): value is FilterType => typeof value === "string" && (FILTER_TYPES as readonly string[]).includes(value);

function readFilters(value: unknown): Filter[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter(isRow)
    .filter((f) => typeof f.columnId === "string" && isFilterType(f.type) && typeof f.operator === "string")
    .map((f) => ({ columnId: f.columnId as string, type: f.type as FilterType, operator: canonicalOperator(f.type as FilterType, f.operator as string), values: Array.isArray(f.values) ? f.values : [] }));
}

const readSorting = (value: unknown): Sorting | null => (isRow(value) && typeof value.attribute === "string" ? { attribute: value.attribute, desc: value.desc === true } : null);

const readColumns = (value: unknown, fallback: readonly string[]) =>
  Array.isArray(value) ? value.filter(isRow).filter((c) => typeof c.id === "string").map((c) => ({ ...c, id: c.id as string })) : fallback.map((id) => ({ id }));

/** Keys of the narrow-screen variants, by the key they stand in for. */
export const MOBILE_KEYS = { columns: "mobileColumns", filters: "mobileFilters", sorting: "mobileSorting" } as const;

export function readTableSettings(settings: Row | undefined, narrow: boolean, defaultColumns: readonly string[]): TableSettings {
  const s = settings ?? {};
  const pick = (key: keyof typeof MOBILE_KEYS) => (narrow && s[MOBILE_KEYS[key]] !== undefined && s[MOBILE_KEYS[key]] !== null ? s[MOBILE_KEYS[key]] : s[key]);
  return {
    columns: readColumns(pick("columns"), defaultColumns),
    filters: readFilters(pick("filters")),
    sorting: readSorting(pick("sorting")),
    search: typeof s.search === "string" ? s.search : "",
    coloring: Array.isArray(s.coloring) ? s.coloring.filter(isRow).filter((c) => typeof c.column === "string").map((c) => ({ column: c.column as string, colored: c.colored === true })) : [],
  };
}

/** The stored settings after a change, written to the narrow variant where that is what shows. */
export function withTableChange(settings: Row | undefined, narrow: boolean, change: Partial<Pick<TableSettings, "columns" | "filters" | "sorting" | "search" | "coloring">>): Row {
  const out: Row = { ...(settings ?? {}) };
  for (const [key, value] of Object.entries(change)) {
    const mobile = MOBILE_KEYS[key as keyof typeof MOBILE_KEYS];
    out[narrow && mobile ? mobile : key] = value;
  }
  return out;
}

// ---------------------------------------------------------------- filters

/** The values of a cell as a list of texts: a list stays a list, one value becomes one. */
function listOf(value: unknown): string[] {
  if (value === null || value === undefined || value === "") return [];
  if (Array.isArray(value)) return value.flatMap(listOf);
  if (isRow(value)) {
    // A claim of the claims column is {number, text}: its text is what it says.
    const named = value.name ?? value.label ?? value.code ?? value.id ?? value.text;
    return named === undefined ? [] : [String(named)];
  }
  return [String(value)];
}

const lower = (v: unknown) => String(v ?? "").toLowerCase();
const dayOf = (v: unknown): number => (typeof v === "number" ? v : Date.parse(String(v ?? "").slice(0, 10)));
const numberOf = (v: unknown): number => (typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN);

function compareMatch(value: number, operator: string, values: unknown[], read: (v: unknown) => number): boolean {
  const [a, b] = values.map(read);
  if (Number.isNaN(value)) return operator === "is not" || operator === "is not between";
  switch (operator) {
    case "is":
      return value === a;
    case "is not":
      return value !== a;
    case "is before":
    case "is less than":
      return value < a;
    case "is after":
    case "is greater than":
      return value > a;
    case "is on or after":
    case "is greater than or equal to":
      return value >= a;
    case "is on or before":
    case "is less than or equal to":
      return value <= a;
    case "is between":
      return value >= Math.min(a, b) && value <= Math.max(a, b);
    case "is not between":
      return !(value >= Math.min(a, b) && value <= Math.max(a, b));
    default:
      return true;
  }
}

/** Whether a cell's value passes a filter; an operator this table does not know lets everything through. */
export function matchesFilter(value: unknown, filter: Filter): boolean {
  const operator = canonicalOperator(filter.type, filter.operator);
  const wanted = filter.values.map(lower);
  if (wanted.length === 0 && filter.type !== "date" && filter.type !== "number") return true;
  switch (filter.type) {
    case "text": {
      const text = lower(Array.isArray(value) ? listOf(value).join(" ") : isRow(value) ? JSON.stringify(value) : value);
      const w = wanted[0] ?? "";
      switch (operator) {
        case "contains":
          return text.includes(w);
        case "does not contain":
          return !text.includes(w);
        case "starts with":
          return text.startsWith(w);
        case "does not start with":
          return !text.startsWith(w);
        case "ends with":
          return text.endsWith(w);
        case "does not end with":
          return !text.endsWith(w);
        case "is":
          return text === w;
        case "is not":
          return text !== w;
        case "is any of":
          return wanted.includes(text);
        default:
          return true;
      }
    }
    case "option": {
      const have = listOf(value).map(lower);
      const any = have.some((h) => wanted.includes(h));
      if (operator === "is" || operator === "is any of") return any;
      if (operator === "is not" || operator === "is none of") return !any;
      return true;
    }
    case "multiOption": {
      const have = new Set(listOf(value).map(lower));
      const some = wanted.some((w) => have.has(w));
      const all = wanted.every((w) => have.has(w));
      switch (operator) {
        case "include":
        case "include any of":
          return some;
        case "include all of":
          return all;
        case "exclude":
        case "exclude if any of":
          return !some;
        case "exclude if all":
          return !all;
        default:
          return true;
      }
    }
    case "date":
      return filter.values.length === 0 ? true : compareMatch(dayOf(value), operator, filter.values, dayOf);
    case "number":
      return filter.values.length === 0 ? true : compareMatch(numberOf(value), operator, filter.values, numberOf);
  }
}

// ---------------------------------------------------------------- sorting

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

/** Orders two cell values; empty cells go last whichever way the column sorts. */
export function compareCells(a: unknown, b: unknown): number {
  const empty = (v: unknown) => v === null || v === undefined || v === "" || (Array.isArray(v) && v.length === 0);
  if (empty(a) || empty(b)) return empty(a) === empty(b) ? 0 : empty(a) ? 1 : -1;
  if (typeof a === "number" && typeof b === "number") return a - b;
  if (typeof a === "boolean" && typeof b === "boolean") return Number(a) - Number(b);
  return collator.compare(listOf(a).join(", "), listOf(b).join(", "));
}

export const cellText = (value: unknown): string => (typeof value === "boolean" ? (value ? "Yes" : "No") : listOf(value).join(", "));
export const cellList = listOf;

/**
 * The ids a table shows, in order: those passing every filter and the search (over the
 * searched columns), sorted by the sorting's column with empty cells last.
 */
export function visibleRows(ids: readonly string[], value: (column: string, id: string) => unknown, settings: Pick<TableSettings, "filters" | "sorting" | "search">, searched: readonly string[]): string[] {
  const needle = settings.search.trim().toLowerCase();
  let out = ids.filter(
    (id) =>
      settings.filters.every((f) => matchesFilter(value(f.columnId, id), f)) &&
      (needle === "" || id.toLowerCase().includes(needle) || searched.some((c) => cellText(value(c, id)).toLowerCase().includes(needle))),
  );
  const sorting = settings.sorting;
  if (sorting) {
    const keyed = out.map((id, index) => ({ id, index, v: value(sorting.attribute, id) }));
    const empty = (v: unknown) => v === null || v === undefined || v === "" || (Array.isArray(v) && v.length === 0);
    keyed.sort((x, y) => {
      if (empty(x.v) || empty(y.v)) return empty(x.v) === empty(y.v) ? x.index - y.index : empty(x.v) ? 1 : -1;
      const c = compareCells(x.v, y.v);
      return (sorting.desc ? -c : c) || x.index - y.index;
    });
    out = keyed.map((k) => k.id);
  }
  return out;
}

/** A table's selection: whole records, and single cells keyed by `cellKey`. */
export interface TableMarks {
  records: ReadonlySet<string>;
  cells: readonly string[];
}

export const cellKey = (row: string, column: string) => `${row}\u0000${column}`;

/**
 * What of the selection the table shows, in its order: rows top to bottom, a row's cells
 * left to right. Rows filtered away and columns taken off stay marked but are not named.
 */
export function shownMarks(marks: TableMarks, rows: readonly string[], columns: readonly string[]): { records: string[]; cells: { row: string; column: string }[] } {
  if (marks.records.size === 0 && marks.cells.length === 0) return { records: [], cells: [] };
  const rowAt = new Map(rows.map((id, i) => [id, i]));
  const columnAt = new Map(columns.map((id, i) => [id, i]));
  const records = [...marks.records].filter((id) => rowAt.has(id)).sort((a, b) => rowAt.get(a)! - rowAt.get(b)!);
  const cells = marks.cells
    .map((key) => {
      const [row, column] = key.split("\u0000");
      return { row, column };
    })
    .filter((c) => rowAt.has(c.row) && columnAt.has(c.column))
    .sort((a, b) => rowAt.get(a.row)! - rowAt.get(b.row)! || columnAt.get(a.column)! - columnAt.get(b.column)!);
  return { records, cells };
}
