// What the workspace reads from the page parameter and the pages of a database:
// which page shows, what the add menu offers, the names new pages get, which
// table columns draw coloured badges and where a claim-chart cell links.
import { classifyColumn, fallbackLabel, isRecordKind, KINDS, standardDesignation, type ColumnContext, type RecordKind } from "../records";
import { databasePageUrl } from "../navigation/urls";
import type { WorkspacePage } from "./pageViews";

/** What the page parameter asks for. */
export type PageTarget =
  | { kind: "first" }
  | { kind: "page"; id: string }
  | { kind: "table"; object: RecordKind }
  | { kind: "agents" }
  | { kind: "files" }
  | { kind: "file"; key: string }
  | { kind: "record"; object: RecordKind; id: string }
  | { kind: "mapping"; patent: string; target: string };

const PLURALS: Record<string, RecordKind> = { patents: "patent", products: "product", papers: "paper", standards: "standard" };

export function parsePageParam(p: string | null): PageTarget {
  if (p === null || p === "") return { kind: "first" };
  if (p === "agents") return { kind: "agents" };
  if (p === "files") return { kind: "files" };
  if (p.startsWith("file:") && p.length > "file:".length) return { kind: "file", key: p.slice("file:".length) };
  const plural = PLURALS[p];
  if (plural) return { kind: "table", object: plural };
  if (p.startsWith("mapping:")) {
    const rest = p.slice("mapping:".length);
    const colon = rest.indexOf(":");
    if (colon > 0 && colon < rest.length - 1) return { kind: "mapping", patent: rest.slice(0, colon), target: rest.slice(colon + 1) };
    return { kind: "page", id: p };
  }
  const colon = p.indexOf(":");
  if (colon > 0) {
    const kind = p.slice(0, colon);
    const id = p.slice(colon + 1);
    if (isRecordKind(kind) && id !== "") return { kind: "record", object: kind, id };
  }
  return { kind: "page", id: p };
}

export const pageObject = (page: WorkspacePage): RecordKind => {
  const object = page.object ?? page.settings?.object;
  return isRecordKind(object) ? object : "patent";
};
const pageRecord = (page: WorkspacePage): string | undefined => {
  const record = page.record ?? page.settings?.record;
  return typeof record === "string" ? record : undefined;
};

/** What the workspace shows for a target among the pages; "missing" keeps the frame with its notice. */
export type Shown =
  | { kind: "page"; page: WorkspacePage }
  | { kind: "agents" }
  | { kind: "files" }
  | { kind: "file"; key: string }
  | { kind: "record"; object: RecordKind; id: string; page?: WorkspacePage }
  | { kind: "mapping"; patent: string; target: string }
  | { kind: "empty" }
  | { kind: "missing" };

export function resolveTarget(target: PageTarget, pages: readonly WorkspacePage[]): Shown {
  switch (target.kind) {
    case "first":
      return pages.length > 0 ? { kind: "page", page: pages[0] } : { kind: "empty" };
    case "agents":
    case "files":
    case "file":
      return target;
    case "mapping":
      return { kind: "mapping", patent: target.patent, target: target.target };
    case "record": {
      const page = pages.find((p) => p.type === "record" && pageObject(p) === target.object && pageRecord(p) === target.id);
      return { kind: "record", object: target.object, id: target.id, page };
    }
    case "table": {
      const page = pages.find((p) => p.type === "table" && pageObject(p) === target.object);
      return page ? { kind: "page", page } : pages.length > 0 ? { kind: "missing" } : { kind: "empty" };
    }
    case "page": {
      const page = pages.find((p) => p._id === target.id);
      return page ? { kind: "page", page } : pages.length > 0 ? { kind: "missing" } : { kind: "empty" };
    }
  }
}

/** The page parameter that opens a page. */
export const pageParamOf = (page: WorkspacePage): string => page._id;

/** `base`, or "base (2)", "base (3)" … the first that no page is named yet. */
export function freePageName(base: string, pages: readonly { name: string }[]): string {
  const taken = new Set(pages.map((p) => p.name));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base} (${n})`)) return `${base} (${n})`;
}

/** One entry of the add menu and the page it inserts. */
export interface AddEntry {
  label: string;
  name: string;
  type: "table" | "note" | "dashboard" | "record";
  object?: RecordKind;
  record?: string;
}

/** The records of one kind the database holds: their ids and, for labels, what names them. */
export interface KindRecords {
  ids: readonly string[];
  /** A product's name or a standard's designation, when known. */
  labelOf?: (id: string) => string | undefined;
  /** The kind's records are known: its dataset answered, or there is none. */
  settled?: boolean;
}

const TABLE_ORDER: readonly RecordKind[] = ["patent", "product", "paper", "standard"];

function recordLabel(kind: RecordKind, id: string, named: string | undefined): string {
  if (kind === "product") return named && named.trim() !== "" ? named : fallbackLabel("product", id);
  if (kind === "standard") return standardDesignation(id, named);
  return id;
}

/**
 * The add menu: a table per kind with more than one record, a record page for a kind with
 * exactly one (unless that page exists), nothing for a kind with none; then notes and a dashboard.
 */
export function addMenuEntries(pages: readonly WorkspacePage[], records: Partial<Record<RecordKind, KindRecords>>): AddEntry[] {
  const entries: AddEntry[] = [];
  for (const kind of TABLE_ORDER) {
    const held = records[kind]?.ids ?? [];
    if (held.length === 0) continue;
    if (held.length > 1) {
      const name = KINDS[kind].pagePlural;
      entries.push({ label: `Table of ${KINDS[kind].plural}`, name: freePageName(name, pages), type: "table", object: kind });
      continue;
    }
    const id = held[0];
    const exists = pages.some((p) => p.type === "record" && pageObject(p) === kind && pageRecord(p) === id);
    if (exists) continue;
    const label = recordLabel(kind, id, records[kind]?.labelOf?.(id));
    entries.push({ label, name: label, type: "record", object: kind, record: id });
  }
  entries.push({ label: "Notes", name: freePageName("Notes", pages), type: "note" });
  entries.push({ label: "Dashboard", name: freePageName("Dashboard", pages), type: "dashboard" });
  return entries;
}

/** The arguments of "pages:insert" for an entry; record pages carry their record as settings too. */
export function insertArgs(database: string, entry: AddEntry): Record<string, unknown> {
  const args: Record<string, unknown> = { database, name: entry.name, type: entry.type };
  if (entry.object) args.object = entry.object;
  if (entry.record !== undefined) {
    args.record = entry.record;
    args.settings = { object: entry.object, record: entry.record };
  }
  return args;
}

// ---------------------------------------------------------------- table cells

const BADGE_BY_DEFAULT = new Set(["status", "family", "designated_states", "cpc"]);
const BADGE_WHEN_CHOSEN = new Set(["applicants", "assignees", "inventors", "legal_events", "external_links", "websites"]);

export interface Coloring {
  column: string;
  colored: boolean;
}

/** Whether a column may draw badges at all, and whether it does unless the page says otherwise. */
export function badgeRule(kind: RecordKind, column: string, context: ColumnContext): { can: boolean; byDefault: boolean } {
  const found = classifyColumn(kind, column, context);
  if (!found) return { can: false, byDefault: false };
  if (found.kind === "attribute") {
    const can = found.type === "select" || found.type === "multi_select";
    return { can, byDefault: can };
  }
  if (found.kind === "chart" || found.kind === "claim") return { can: true, byDefault: true };
  if (found.kind === "field") {
    if (kind === "patent" && BADGE_BY_DEFAULT.has(column)) return { can: true, byDefault: true };
    if ((kind === "patent" || kind === "product") && BADGE_WHEN_CHOSEN.has(column)) return { can: true, byDefault: false };
  }
  return { can: false, byDefault: false };
}

/** Whether a column draws coloured badges on this page. */
export function isColored(kind: RecordKind, column: string, coloring: readonly Coloring[] | undefined, context: ColumnContext): boolean {
  const rule = badgeRule(kind, column, context);
  if (!rule.can) return false;
  const chosen = coloring?.find((c) => c.column === column);
  return chosen ? chosen.colored === true : rule.byDefault;
}

/**
 * Where a claim-chart cell leads: a chart column on a patent row charts that patent against
 * the column's target; a claim column charts its patent against the row, at that claim.
 */
export function claimChartLink(database: string, kind: RecordKind, column: string, row: string, context: ColumnContext): string | null {
  const found = classifyColumn(kind, column, context);
  if (!found) return null;
  if (found.kind === "chart" && kind === "patent") return databasePageUrl(database, { mapping: row, target: found.target });
  if (found.kind === "claim") return databasePageUrl(database, { mapping: found.patent, target: row }, { claim: String(found.claim) });
  return null;
}
