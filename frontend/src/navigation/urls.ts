// Every address the views point at is built here; views never join paths themselves.
import { KINDS, standardPath, type RecordKind } from "../records";

/** The name as an address part: accents dropped, lower case, runs of other characters as one "-". */
export function databaseSlug(name: string): string {
  return name
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim()
    .split(" ")
    .filter((w) => w !== "")
    .join("-");
}

const DATABASE_SEGMENT = /^(?:.*-)?([a-z0-9]{32})$/;

/** The database id a path segment names (any slug before it, so renamed databases keep their old addresses). */
export function databaseIdFromSegment(segment: string): string | null {
  return DATABASE_SEGMENT.exec(segment)?.[1] ?? null;
}

export const libraryUrl = () => "/library";
export const trashUrl = () => "/trash";
export const startUrl = () => "/start";
export const usageSettingsUrl = () => "/settings/usage";

export function databaseUrl(database: { _id: string; name?: string | null }): string {
  const slug = databaseSlug(database.name ?? "");
  return slug === "" ? `/${database._id}` : `/${slug}-${database._id}`;
}

/** A page of a database: a page id, a kind's plural, "agents", "files", one file, a record or a claim chart. */
export type DatabasePage =
  | { page: string }
  | { file: string }
  | { record: RecordKind; id: string }
  | { mapping: string; target: string };

function pageParam(page: DatabasePage): string {
  if ("page" in page) return page.page;
  if ("file" in page) return `file:${encodeURIComponent(page.file)}`;
  if ("record" in page) return `${page.record}:${encodeURIComponent(page.id)}`;
  return `mapping:${page.mapping}:${encodeURIComponent(page.target)}`;
}

export function databasePageUrl(database: { _id: string; name?: string | null } | string, page: DatabasePage, extra: Record<string, string | undefined> = {}): string {
  const base = typeof database === "string" ? `/${database}` : databaseUrl(database);
  const query = [`p=${pageParam(page)}`, ...Object.entries(extra).filter(([, v]) => v !== undefined && v !== "").map(([k, v]) => `${k}=${encodeURIComponent(v!)}`)];
  return `${base}?${query.join("&")}`;
}

/** A record outside any database; null for a standard id that has no path. */
export function recordUrl(kind: RecordKind, id: string): string | null {
  if (kind === "standard") return standardPath(id);
  return `/${kind}/${encodeURIComponent(id)}`;
}

export const noteUrl = (note: string, page?: string) => (page ? `/note/${encodeURIComponent(note)}?p=${encodeURIComponent(page)}` : `/note/${encodeURIComponent(note)}`);

export function agentUrl(agent: string, database?: string | null): string {
  return database ? `/${database}?p=agents&agent=${encodeURIComponent(agent)}` : `/agent/${encodeURIComponent(agent)}`;
}

export const agentsUrl = (filters?: unknown) => (filters === undefined ? "/agents" : `/agents?filters=${encodeURIComponent(JSON.stringify(filters))}`);
export const browserUrl = (browser: string) => `/browser/${encodeURIComponent(browser)}`;

/** The query parameters a redirect carries over. */
export function keptParams(search: URLSearchParams): Record<string, string | undefined> {
  return { cite: search.get("cite") ?? undefined, agent: search.get("agent") ?? undefined };
}

/** The search screen: the database it adds to, the kind (named by its plural), the page to come back to and a saved query token. */
export function searchUrl(params: { db?: string; object?: RecordKind; from?: string; d?: string } = {}): string {
  const { db, object, from, d } = params;
  const query = Object.entries({ db, object: object && KINDS[object].plural, from, d })
    .filter(([, v]) => v !== undefined && v !== "")
    .map(([k, v]) => `${k}=${encodeURIComponent(v!)}`);
  return query.length === 0 ? "/search" : `/search?${query.join("&")}`;
}

/** The search screen adding records of a kind to a database, coming back to the page `from`. */
export const searchAddUrl = (database: string, object: RecordKind, from: string) => searchUrl({ db: database, object, from });
