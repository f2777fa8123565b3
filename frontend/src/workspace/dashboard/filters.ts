// The table filters applied to a chart's records, over the same column values.
import { corpusDate, countryPrefix, type Filter } from "../../records";

const texts = (v: unknown): string[] =>
  (Array.isArray(v) ? v : v === undefined || v === null ? [] : [v])
    .map((x) => (typeof x === "string" ? x : typeof x === "number" || typeof x === "boolean" ? String(x) : x && typeof x === "object" && typeof (x as { name?: unknown }).name === "string" ? (x as { name: string }).name : ""))
    .filter((x) => x !== "");

const lower = (s: string) => s.toLowerCase();
const day = (v: unknown): number | null => {
  const ms = corpusDate(v);
  return ms === null ? null : Math.floor(ms / 86_400_000);
};

function valueOf(filter: Filter, id: string, column: (attribute: string) => ReadonlyMap<string, unknown>): unknown {
  if (filter.columnId === "country") return countryPrefix(id);
  if (filter.columnId === "publication_number" || filter.columnId === "id" || filter.columnId === "standard_id") return id;
  return column(filter.columnId).get(id);
}

/** Whether one record passes one filter; an operator the type does not know lets everything through. */
export function passesFilter(filter: Filter, id: string, column: (attribute: string) => ReadonlyMap<string, unknown>): boolean {
  const value = valueOf(filter, id, column);
  const wanted = filter.values.map((v) => String(v));
  switch (filter.type) {
    case "text": {
      const have = texts(value).join(" ").toLowerCase();
      const w = lower(wanted[0] ?? "");
      switch (filter.operator) {
        case "contains": return have.includes(w);
        case "does not contain": return !have.includes(w);
        case "starts with": return have.startsWith(w);
        case "does not start with": return !have.startsWith(w);
        case "ends with": return have.endsWith(w);
        case "does not end with": return !have.endsWith(w);
        case "is": return have === w;
        case "is not": return have !== w;
        case "is any of": return wanted.some((x) => lower(x) === have);
      }
      return true;
    }
    case "option":
    case "multiOption": {
      const have = new Set(texts(value));
      const any = wanted.some((w) => have.has(w));
      const all = wanted.every((w) => have.has(w));
      switch (filter.operator) {
        case "is": case "include": case "is any of": case "include any of": return any;
        case "is not": case "is none of": case "exclude": case "exclude if any of": return !any;
        case "include all of": return all;
        case "exclude if all": return !all;
      }
      return true;
    }
    case "date": {
      const d = day(value);
      const [a, b] = filter.values.map(day);
      if (d === null) return filter.operator === "is not" || filter.operator === "is not between";
      switch (filter.operator) {
        case "is": return d === a;
        case "is not": return d !== a;
        case "is before": return a !== null && d < a;
        case "is after": return a !== null && d > a;
        case "is on or after": return a !== null && d >= a;
        case "is on or before": return a !== null && d <= a;
        case "is between": return a !== null && b !== null && d >= a && d <= b;
        case "is not between": return !(a !== null && b !== null && d >= a && d <= b);
      }
      return true;
    }
    case "number": {
      const n = typeof value === "number" ? value : Number(value);
      const [a, b] = filter.values.map(Number);
      if (value === undefined || value === null || !Number.isFinite(n)) return filter.operator === "is not" || filter.operator === "is not between";
      switch (filter.operator) {
        case "is": return n === a;
        case "is not": return n !== a;
        case "is greater than": return n > a;
        case "is greater than or equal to": return n >= a;
        case "is less than": return n < a;
        case "is less than or equal to": return n <= a;
        case "is between": return n >= a && n <= b;
        case "is not between": return !(n >= a && n <= b);
      }
      return true;
    }
  }
}

export const passesFilters = (filters: readonly Filter[], id: string, column: (attribute: string) => ReadonlyMap<string, unknown>): boolean =>
  filters.every((f) => passesFilter(f, id, column));
