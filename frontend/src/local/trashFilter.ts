// Rows that belong to trashed items are hidden from every local answer; the
// store keeps them so that a restore can bring them back.

type Row = Record<string, unknown>;

/** What is in the trash of one database, as "trashed_ids" answers it. */
export interface TrashedIds {
  attributes: Set<string>;
  products: Set<string>;
  pages: Set<string>;
  /** Patents, papers and standards together. */
  records: Set<string>;
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

export function trashedIds(answer: unknown): TrashedIds {
  const a = (answer ?? {}) as Record<string, unknown>;
  return {
    attributes: new Set(texts(a.attributes)),
    products: new Set(texts(a.products)),
    pages: new Set(texts(a.pages)),
    records: new Set([...texts(a.patents), ...texts(a.papers), ...texts(a.standards)]),
  };
}

const NOT_DELETED = new Set(["attributes_by_db", "attributes_by_db_object", "products_by_db", "product_get", "products_search"]);
const PAGES = new Set(["page_get", "pages_by_db"]);
const CHARTS = new Set(["charts_by_page", "charts_all"]);

const isRow = (v: unknown): v is Row => v !== null && typeof v === "object" && !Array.isArray(v);
const deleted = (row: Row) => row.deletedAt !== undefined && row.deletedAt !== null;

/** Whether the query's rows pass through the filter. */
export function isFiltered(name: string): boolean {
  return (
    NOT_DELETED.has(name) ||
    PAGES.has(name) ||
    CHARTS.has(name) ||
    isValueQuery(name) ||
    name === "records_list"
  );
}

function isValueQuery(name: string): boolean {
  return name.startsWith("values_") || name.startsWith("mappings_") || name === "value_get" || name === "mapping_claims";
}

function rowTest(name: string, ids: TrashedIds): ((row: Row) => boolean) | null {
  const trashedRecord = (id: unknown) => typeof id === "string" && (ids.products.has(id) || ids.records.has(id));
  if (NOT_DELETED.has(name)) return (row) => !deleted(row);
  if (PAGES.has(name))
    return (row) => {
      if (deleted(row) || ids.pages.has(row._id as string)) return false;
      const settings = isRow(row.settings) ? row.settings : {};
      return !trashedRecord(settings.record) && !trashedRecord(settings.product);
    };
  if (CHARTS.has(name)) return (row) => !deleted(row) && !ids.pages.has(row.page as string);
  if (isValueQuery(name))
    return (row) => {
      const attribute = row.attribute;
      if (typeof attribute !== "string") return !trashedRecord(row.record);
      if (ids.attributes.has(attribute) || trashedRecord(row.record)) return false;
      // A claim chart's attribute is its target: one record or product, or several joined by "+".
      return !(attribute.includes("+") ? attribute.split("+") : [attribute]).some(trashedRecord);
    };
  return null;
}

/** The answer of `name` without what belongs to trashed items; a filtered single row is null. */
export function filterTrashed(name: string, answer: unknown, ids: TrashedIds): unknown {
  if (name === "records_list") return Array.isArray(answer) ? answer.filter((id) => !ids.records.has(id as string)) : answer;
  const passes = rowTest(name, ids);
  if (!passes) return answer;
  if (Array.isArray(answer)) {
    let kept: unknown[] | null = null;
    for (let i = 0; i < answer.length; i++) {
      const row = answer[i];
      const ok = !isRow(row) || passes(row);
      // The common case has nothing in the trash: the answer itself goes on.
      if (!ok && kept === null) kept = answer.slice(0, i);
      else if (ok && kept !== null) kept.push(row);
    }
    return kept ?? answer;
  }
  if (isRow(answer)) return passes(answer) ? answer : null;
  return answer;
}
