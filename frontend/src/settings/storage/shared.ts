import type { LocalStoreClient } from "../../local/storeClient";
import type { Row } from "./cloudReader";
import { databaseUrl } from "../../navigation/urls";

/** What a conversion needs of the store on this computer. */
export type LocalStore = Pick<
  LocalStoreClient,
  | "query"
  | "mutate"
  | "createDatabase"
  | "purgeDatabase"
  | "mediaPut"
  | "mediaGetBytes"
  | "listTags"
  | "createTag"
  | "setDatabaseTags"
  | "listFolders"
  | "listDatabases"
>;

export const UNTITLED = "Untitled database";
export const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
export const tagKey = (name: unknown) => (typeof name === "string" ? name.trim().toLowerCase() : "");

export function chunks<T>(items: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

/** A value row of a claim chart: a known kind and a numeric claim. */
export function isClaimValue(value: unknown): value is Row {
  if (!value || typeof value !== "object") return false;
  const v = value as Row;
  return typeof v.kind === "string" && v.kind !== "" && isNumber(v.claim);
}

/** Keeps only the option ids of a select attribute that are still live. */
export function liveOptions(attribute: Row | undefined, value: unknown): unknown {
  const options = (attribute?.config as Row | undefined)?.options;
  if (!Array.isArray(options)) return value;
  const live = new Set(
    (options as Row[]).filter((o) => o && !o.deleted && !o.deletedAt).map((o) => o.id),
  );
  if (Array.isArray(value)) return value.filter((id) => live.has(id));
  return live.has(value) ? value : null;
}

const SELECTS = new Set(["select", "multiSelect", "multi-select", "multiselect"]);
export const isSelect = (attribute: Row | undefined) => SELECTS.has(String(attribute?.type));

/** The table pages in page order: numbered ones first, the newest first among equals. */
export function pageOrder(a: Row, b: Row): number {
  const ao = isNumber(a.order) ? a.order : Infinity;
  const bo = isNumber(b.order) ? b.order : Infinity;
  if (ao !== bo) return ao < bo ? -1 : 1;
  return Number(b.updated_at ?? 0) - Number(a.updated_at ?? 0);
}

export const pageKind = (page: Row) => String((page.settings as Row | undefined)?.object ?? "patent");

/** The route of a database: its name as a slug, then its id. */
export function databasePath(name: string, id: string): string {
  return databaseUrl({ _id: id, name });
}

/** Visits every node of a document whose attrs carry a `data-key`, replacing its attrs with what `carry` answers. */
export async function carryImages(doc: unknown, carry: (attrs: Row) => Promise<Row | null>): Promise<unknown> {
  if (Array.isArray(doc)) {
    const out = [];
    for (const item of doc) out.push(await carryImages(item, carry));
    return out;
  }
  if (!doc || typeof doc !== "object") return doc;
  const node: Row = { ...(doc as Row) };
  const attrs = node.attrs as Row | undefined;
  if (attrs && typeof attrs["data-key"] === "string") {
    const next = await carry(attrs);
    if (next) node.attrs = next;
  }
  if (Array.isArray(node.content)) node.content = await carryImages(node.content, carry);
  return node;
}
