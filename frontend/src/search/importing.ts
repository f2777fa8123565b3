// Importing a search's records into a database: how many, what the cloud is sent, and
// how the outcome reads. Views call these and only do the asking and the showing.
import { KINDS, type RecordKind } from "../records";
import { activeFilters, isActive, PRODUCT_SEARCH_LIMIT, type FilterValue, type QueryFilter, type SearchQuery } from "./query";

export { PRODUCT_SEARCH_LIMIT };

/** Which preview rows are picked; by default every record is (excluding none). */
export interface Selection {
  mode: "exclude" | "include";
  records: ReadonlySet<string>;
}

export const selectAll = (): Selection => ({ mode: "exclude", records: new Set() });
export const picksRows = (selection: Selection) => selection.mode === "include" || selection.records.size > 0;

/**
 * How many records an import brings: the smallest count of the active filters, no more than
 * the limit, no more than the rows picked; null while a count is not known. Product searches
 * bring as many products as the database has patents.
 */
export function importCount(query: SearchQuery, counts: readonly (number | null)[], selection: Selection, databasePatents?: number | null): number | null {
  if (query.object === "product") return databasePatents ?? null;
  const known: number[] = [];
  for (const [i, filter] of query.filters.entries()) {
    if (!isActive(filter)) continue;
    const count = counts[i];
    if (count === null || count === undefined) return null;
    known.push(count);
  }
  if (known.length === 0) return null;
  let count = Math.min(...known);
  if (query.limit !== null) count = Math.min(count, query.limit);
  return selection.mode === "include" ? Math.min(count, selection.records.size) : Math.max(0, count - selection.records.size);
}

const sentValue = (value: readonly FilterValue[]) => value.filter((v) => typeof v !== "string" || v.trim() !== "");
/** The filters a search sends: the active ones, without their blank values. */
export const sentFilters = (query: SearchQuery) =>
  activeFilters(query).map(({ combination, field, operator, value }: QueryFilter) => ({ combination, field, operator, value: sentValue(value) }));

export interface ImportTarget {
  database: string;
  /** The page to open afterwards. */
  from: string | null;
}

/** The arguments of `records.importRecords` for patents, papers and standards. */
export function importRecordsArgs(query: SearchQuery, target: ImportTarget, selection: Selection, recordCount: number) {
  return {
    database: target.database,
    object: query.object,
    filters: sentFilters(query),
    limit: query.limit,
    sorting: query.sorting,
    ...(picksRows(selection) ? { selection: { mode: selection.mode, records: [...selection.records] } } : {}),
    recordCount,
    from: target.from,
  };
}

/** The arguments of `websets.start`, which gathers products from the web. */
export function websetsStartArgs(query: SearchQuery, target: ImportTarget) {
  return { database: target.database, filters: sentFilters(query), limit: query.limit ?? PRODUCT_SEARCH_LIMIT, from: target.from };
}

export const addLabel = (kind: RecordKind, count: number | null) => `Add ${KINDS[kind].plural}${count === null ? "" : ` (${count})`}`;
export const saveLabel = (count: number, total: number) => (count < total ? `Save ${count} of ${total} documents` : `Save ${count} documents`);
export const progressLabel = (kind: RecordKind) => (kind === "product" ? "Scraping…" : "Importing…");
export const productLimitLabel = (limit: number) => `Search for up to ${limit} products`;

/** What a failed import shows. The plan limits speak for themselves; a full store can be freed from the trash. */
export function importError(message: string, localDatabase: boolean): { text: string; openTrash: boolean } {
  if (message.includes("Storage limit")) return { text: message, openTrash: true };
  if (message.includes("Product limit") || (localDatabase && message.trim() !== "")) return { text: message, openTrash: false };
  return { text: "Failed to import to database", openTrash: false };
}
