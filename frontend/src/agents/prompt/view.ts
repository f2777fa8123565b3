import { collapseSpace, cutChars } from "../messages/text";

const QUOTED_CHARS = 120;
const SELECTED_ROWS_NAMED = 50;

/** A title or id as quoted in a prompt section: one line, at most 120 characters. */
export function quoted(value: string): string {
  return cutChars(collapseSpace(value), QUOTED_CHARS);
}

export interface SelectedRows {
  count?: number;
  rows: Array<{ id: string; title?: string }>;
}

/** What the user had open when they sent their latest message. */
export type CurrentView =
  | { kind: "record"; object: string; record: string; page: string; title?: string; selection?: SelectedRows }
  | { kind: "app"; app: string; commit?: string; page?: string; title?: string }
  | { kind: "table"; page: string; title?: string; objects?: string; selection?: SelectedRows }
  | { kind: "note" | "dashboard"; page: string; title?: string }
  | { kind: "patent"; number: string; held?: boolean; cite?: string }
  | { kind: "paper"; id: string; title?: string }
  | { kind: "standard"; id: string; title?: string; clause?: string }
  | { kind: "product"; id: string; title?: string }
  | { kind: "recordNote"; object: string; record: string; title?: string }
  | { kind: "chart"; patent: string; target: string; object: string; title?: string; claim?: number | string };

const text = (v: unknown): string => (typeof v === "string" ? quoted(v) : typeof v === "number" && Number.isFinite(v) ? String(v) : "");

/** The title in double quotes and a blank, or nothing when there is none. */
const title = (v: unknown): string => {
  const t = text(v);
  return t === "" ? "" : `"${t}" `;
};

/**
 * The place a view stands for, as the prompt names it, or undefined when the
 * view lacks the ids it needs (or is not a view at all).
 */
export function placeOf(view: unknown): string | undefined {
  if (typeof view !== "object" || view === null) return undefined;
  const v = view as Record<string, unknown>;
  const need = (...names: string[]) => names.every((n) => text(v[n]) !== "");
  let place: string | undefined;
  switch (v.kind) {
    case "record":
      if (!need("object", "record", "page")) return undefined;
      place =
        text(v.object) === "product"
          ? `the record page of the product ${title(v.title)}(product ${text(v.record)}, page ${text(v.page)})`
          : `the record page of ${text(v.object)} ${text(v.record)} (page ${text(v.page)})`;
      break;
    case "app":
      if (!need("app")) return undefined;
      place = `the app page ${title(v.title)}of app ${text(v.app)}`;
      if (need("commit")) place += `, showing commit ${text(v.commit)}`;
      if (need("page")) place += ` (page ${text(v.page)})`;
      break;
    case "table":
    case "note":
    case "dashboard":
      if (!need("page")) return undefined;
      place = `the ${v.kind} page ${title(v.title)}(page ${text(v.page)})`;
      if (v.kind === "table" && need("objects")) place += `, which lists ${text(v.objects)}`;
      break;
    case "patent":
      if (!need("number")) return undefined;
      place = `patent ${text(v.number)}`;
      if (v.held === false) place += ", which this database does not hold";
      if (need("cite")) place += `, opened at ${text(v.cite)}`;
      break;
    case "paper":
    case "product":
      if (!need("id")) return undefined;
      place = `the ${v.kind} ${title(v.title)}(${text(v.id)})`;
      break;
    case "standard":
      if (!need("id")) return undefined;
      place = `the standard ${title(v.title)}(${text(v.id)})`;
      if (need("clause")) place += `, at clause ${text(v.clause)}`;
      break;
    case "recordNote":
      if (!need("object", "record")) return undefined;
      place = `the note ${title(v.title)}of ${text(v.object)} ${text(v.record)}`;
      break;
    case "chart":
      if (!need("patent", "target", "object")) return undefined;
      place = `the claim chart of patent ${text(v.patent)} against the ${text(v.object)} ${title(v.title)}(target ${text(v.target)})`;
      if (need("claim")) place += `, at claim ${text(v.claim)}`;
      break;
    default:
      return undefined;
  }
  return place + selection(v.selection);
}

function selection(value: unknown): string {
  if (typeof value !== "object" || value === null) return "";
  const s = value as Partial<SelectedRows>;
  const rows = Array.isArray(s.rows) ? s.rows.filter((r) => typeof r === "object" && r !== null && text(r.id) !== "") : [];
  const count = typeof s.count === "number" && Number.isInteger(s.count) && s.count >= rows.length ? s.count : rows.length;
  if (count === 0) return "";
  const named = rows.slice(0, SELECTED_ROWS_NAMED).map((r) => `${title(r.title)}(${text(r.id)})`);
  const more = count - named.length;
  const list = named.length > 0 && more > 0 ? `${named.join(", ")} and ${more} more` : named.join(", ");
  return `, with ${count === 1 ? "1 row" : `${count} rows`} selected${list === "" ? "" : `: ${list}`}`;
}
