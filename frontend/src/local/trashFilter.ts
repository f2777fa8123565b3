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
  /** Attribute id to the ids its target names; read only while products or records are trashed. */
  targets: Map<string, string[]>;
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

export function trashedIds(answer: unknown, attributes: unknown = []): TrashedIds {
  const a = (answer ?? {}) as Record<string, unknown>;
  const targets = new Map<string, string[]>();
  for (const attribute of Array.isArray(attributes) ? (attributes as Row[]) : []) {
    const ids = targetIds(attribute);
    if (typeof attribute._id === "string" && ids.length > 0) targets.set(attribute._id, ids);
  }
  return {
    attributes: new Set(texts(a.attributes)),
    products: new Set(texts(a.products)),
    pages: new Set(texts(a.pages)),
    records: new Set([...texts(a.patents), ...texts(a.papers), ...texts(a.standards)]),
    targets,
  };
}

// A claim-chart attribute's target is a key naming one record or product, or
// several joined ("EP1+EP2"); a configured target may also be a list.
function targetIds(attribute: Row): string[] {
  const config = (attribute.config ?? {}) as Row;
  const target = config.target ?? attribute.key;
  if (Array.isArray(target)) return texts(target);
  if (typeof target !== "string") return [];
  return target.split(/[+,|\s]+/).filter(Boolean);
}

export function needsTargets(ids: TrashedIds): boolean {
  return ids.products.size > 0 || ids.records.size > 0;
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
      const attribute = row.attribute as string;
      if (ids.attributes.has(attribute) || trashedRecord(row.record)) return false;
      const target = ids.targets.get(attribute);
      return !target || !target.some(trashedRecord);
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
