// Chart numbers as pure functions over column values: each record falls into
// the categories of an axis, categories are counted, sorted and cut, and date
// axes keep every period between the first and the last.
import { classificationChain, corpusDate, countryPrefix, REGIONAL_OFFICES } from "../../records";
import {
  DEFAULT_COVERAGE, DEFAULT_LIMIT, type Axis, type Bucket, type CategoryAxis, type ChartConfig, type Limit, type Sort,
} from "./config";
import { passesFilters } from "./filters";

/** The records a chart counts and their column values. */
export interface ChartData {
  ids: readonly string[];
  column(attribute: string): ReadonlyMap<string, unknown>;
}

/** The column attributes an axis reads. */
export function axisColumns(axis: Axis | undefined): string[] {
  if (!axis) return [];
  switch (axis.kind) {
    case "date":
    case "scalar":
    case "list":
      return [axis.attribute];
    case "classification":
      return ["cpc"];
    case "coverage":
      return ["designated_states", "validation_states", "extension_states", "status"];
    case "attribute":
      return [axis.attribute];
    case "mappingScore":
      return ["mapping"];
    default:
      return [];
  }
}

const text = (v: unknown): string | null => {
  if (typeof v === "string") return v.trim() === "" ? null : v.trim();
  if (typeof v === "number" && Number.isFinite(v)) return String(v);
  if (typeof v === "boolean") return v ? "Yes" : "No";
  if (v && typeof v === "object" && !Array.isArray(v)) {
    const row = v as Record<string, unknown>;
    for (const key of ["name", "display_name", "label"]) if (typeof row[key] === "string" && row[key] !== "") return row[key] as string;
  }
  return null;
};
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : v === undefined || v === null ? [] : [v]);

/** "2021", "2021 Q3" or "2021-07" for a date in UTC; null for none. */
export function dateBucket(value: unknown, bucket: Bucket): string | null {
  const ms = corpusDate(value);
  if (ms === null) return null;
  const d = new Date(ms);
  const year = d.getUTCFullYear();
  if (!Number.isFinite(year)) return null;
  if (bucket === "year") return String(year);
  if (bucket === "quarter") return `${year} Q${Math.floor(d.getUTCMonth() / 3) + 1}`;
  return `${year}-${String(d.getUTCMonth() + 1).padStart(2, "0")}`;
}

/** Every period from `first` to `last`, both given as buckets. */
export function bucketRange(first: string, last: string, bucket: Bucket): string[] {
  const parse = (b: string): number => {
    const year = Number(b.slice(0, 4));
    if (bucket === "year") return year;
    if (bucket === "quarter") return year * 4 + Number(b.slice(6)) - 1;
    return year * 12 + Number(b.slice(5)) - 1;
  };
  const show = (n: number): string =>
    bucket === "year" ? String(n) : bucket === "quarter" ? `${Math.floor(n / 4)} Q${(n % 4) + 1}` : `${Math.floor(n / 12)}-${String((n % 12) + 1).padStart(2, "0")}`;
  const out: string[] = [];
  for (let n = parse(first), end = parse(last); n <= end && out.length < 10_000; n++) out.push(show(n));
  return out;
}

const CLASSIFICATION_DEPTH = { section: 1, class: 3, subclass: 4 } as const;

/** The categories of one record on an axis, each once. */
export function categoriesOf(axis: Axis, id: string, data: ChartData): string[] {
  const one = (attribute: string) => data.column(attribute).get(id);
  const found = new Set<string>();
  switch (axis.kind) {
    case "date": {
      const b = dateBucket(one(axis.attribute), axis.bucket);
      if (b) found.add(b);
      break;
    }
    case "scalar": {
      const t = text(one(axis.attribute));
      if (t) found.add(t);
      break;
    }
    case "list":
      for (const v of list(one(axis.attribute))) {
        const t = text(v);
        if (t) found.add(t);
      }
      break;
    case "classification": {
      const depth = CLASSIFICATION_DEPTH[axis.level];
      for (const v of list(one("cpc"))) {
        if (typeof v !== "string") continue;
        const code = classificationChain(v).find((c) => c.length === depth);
        if (code) found.add(code);
      }
      break;
    }
    case "country": {
      const code = countryPrefix(id);
      if (code) found.add(code);
      break;
    }
    case "coverage": {
      const covered = new Set(axis.statuses ?? DEFAULT_COVERAGE);
      for (const attribute of ["designated_states", "validation_states", "extension_states"])
        for (const state of list(one(attribute))) {
          const row = state && typeof state === "object" && !Array.isArray(state) ? (state as Record<string, unknown>) : null;
          if (row && typeof row.country === "string" && typeof row.status === "string" && covered.has(row.status)) found.add(row.country);
        }
      // A national patent covers its own country while its status does.
      const own = countryPrefix(id);
      const status = text(one("status"));
      if (own && !REGIONAL_OFFICES.has(own) && status && [...covered].some((s) => status === s || status.startsWith(`${s} `))) found.add(own);
      break;
    }
    case "record":
      found.add(id);
      break;
    case "mappingScore": {
      const t = text(one("mapping"));
      if (t) found.add(t);
      break;
    }
    case "attribute":
      for (const v of list(one(axis.attribute))) {
        const t = axis.bucket ? dateBucket(v, axis.bucket) : text(v);
        if (t) found.add(t);
      }
      break;
  }
  return [...found];
}

export interface Counted {
  category: string;
  count: number;
}

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** Sorted and cut: largest first by default, ties by name. */
export function sortAndLimit(counts: ReadonlyMap<string, number>, sort: Sort = "value-desc", limit: Limit = DEFAULT_LIMIT): Counted[] {
  const rows = [...counts].map(([category, count]) => ({ category, count }));
  const order =
    sort === "value-asc"
      ? (a: Counted, b: Counted) => a.count - b.count || byText(a.category, b.category)
      : sort === "category-asc"
        ? (a: Counted, b: Counted) => byText(a.category, b.category)
        : (a: Counted, b: Counted) => b.count - a.count || byText(a.category, b.category);
  // The cut keeps the largest even when the shown order is another.
  const kept = limit === "unlimited" ? rows : [...rows].sort((a, b) => b.count - a.count || byText(a.category, b.category)).slice(0, limit);
  return kept.sort(order);
}

/** Running totals of a series. */
export function runningTotals(values: readonly number[]): number[] {
  let sum = 0;
  return values.map((v) => (sum += v));
}

export function countBy(axis: Axis, data: ChartData): Map<string, number> {
  const counts = new Map<string, number>();
  for (const id of data.ids) for (const c of categoriesOf(axis, id, data)) counts.set(c, (counts.get(c) ?? 0) + 1);
  return counts;
}

export interface Series {
  /** Null for the one series of a chart that is not subdivided. */
  name: string | null;
  values: number[];
}

export interface Aggregate {
  categories: string[];
  series: Series[];
  /** The records counted. */
  total: number;
}

/** The categories along an axis with one series, or one per subdivision. */
export function aggregate(
  x: Axis,
  data: ChartData,
  options: { subdivideBy?: CategoryAxis; limit?: Limit; sort?: Sort; cumulative?: boolean } = {},
): Aggregate {
  const counts = countBy(x, data);
  let categories: string[];
  if (x.kind === "date") {
    const present = [...counts.keys()].sort(byText);
    categories = present.length ? bucketRange(present[0], present[present.length - 1], x.bucket) : [];
  } else {
    categories = sortAndLimit(counts, options.sort, options.limit ?? DEFAULT_LIMIT).map((r) => r.category);
  }
  const at = new Map(categories.map((c, i) => [c, i]));
  let series: Series[];
  if (!options.subdivideBy) {
    series = [{ name: null, values: categories.map((c) => counts.get(c) ?? 0) }];
  } else {
    const sub = options.subdivideBy;
    const names = sortAndLimit(countBy(sub, data), "value-desc", options.limit ?? DEFAULT_LIMIT).map((r) => r.category);
    const index = new Map(names.map((n, i) => [n, i]));
    const grid = names.map(() => new Array<number>(categories.length).fill(0));
    for (const id of data.ids) {
      const cats = categoriesOf(x, id, data);
      const subs = categoriesOf(sub, id, data);
      for (const c of cats) {
        const i = at.get(c);
        if (i === undefined) continue;
        for (const s of subs) {
          const j = index.get(s);
          if (j !== undefined) grid[j][i] += 1;
        }
      }
    }
    series = names.map((name, j) => ({ name, values: grid[j] }));
  }
  if (options.cumulative) series = series.map((s) => ({ ...s, values: runningTotals(s.values) }));
  return { categories, series, total: data.ids.length };
}

export interface Flow {
  nodes: { name: string; column: number }[];
  links: { source: string; target: string; value: number }[];
}

/** Sankey columns (x, subdivideBy, then the stages) and the records that join neighbouring columns. */
export function flows(axes: readonly CategoryAxis[], data: ChartData, limits: readonly Limit[], sorts: readonly Sort[]): Flow {
  // Names are kept apart per column, since one value may stand in two columns.
  const key = (column: number, name: string) => `${column}\u0000${name}`;
  const kept = axes.map((axis, i) => new Set(sortAndLimit(countBy(axis, data), sorts[i], limits[i]).map((r) => r.category)));
  const weights = new Map<string, number>();
  for (const id of data.ids) {
    const per = axes.map((axis, i) => categoriesOf(axis, id, data).filter((c) => kept[i].has(c)));
    for (let i = 0; i + 1 < per.length; i++)
      for (const a of per[i]) for (const b of per[i + 1]) {
        const k = `${key(i, a)}\u0001${key(i + 1, b)}`;
        weights.set(k, (weights.get(k) ?? 0) + 1);
      }
  }
  const nodes: Flow["nodes"] = [];
  kept.forEach((names, column) => names.forEach((name) => nodes.push({ name: key(column, name), column })));
  const links = [...weights].map(([k, value]) => {
    const [source, target] = k.split("\u0001");
    return { source, target, value };
  });
  return { nodes, links };
}

export interface Tree {
  name: string;
  value: number;
  children?: Tree[];
}

/** A sunburst's rings: each record counted under its path through the axes. */
export function hierarchy(axes: readonly CategoryAxis[], data: ChartData, limit: Limit, sort: Sort): Tree[] {
  const kept = axes.map((axis) => new Set(sortAndLimit(countBy(axis, data), sort, limit).map((r) => r.category)));
  const root: Tree = { name: "", value: 0, children: [] };
  for (const id of data.ids) {
    let level: Tree[] = [root];
    axes.forEach((axis, depth) => {
      const names = categoriesOf(axis, id, data).filter((c) => kept[depth].has(c));
      const next: Tree[] = [];
      for (const parent of level)
        for (const name of names) {
          parent.children ??= [];
          let child = parent.children.find((c) => c.name === name);
          if (!child) parent.children.push((child = { name, value: 0 }));
          child.value += 1;
          next.push(child);
        }
      level = next;
    });
  }
  const order = (trees: Tree[]): Tree[] =>
    trees
      .sort(sort === "category-asc" ? (a, b) => byText(a.name, b.name) : sort === "value-asc" ? (a, b) => a.value - b.value : (a, b) => b.value - a.value)
      .map((t) => (t.children ? { ...t, children: order(t.children) } : t));
  return order(root.children ?? []);
}

/** The records a chart counts: those its filters let through. */
export function chartRecords(config: ChartConfig, data: ChartData): ChartData {
  const filters = config.filters ?? [];
  if (filters.length === 0) return data;
  return { ids: data.ids.filter((id) => passesFilters(filters, id, data.column)), column: data.column };
}

/** Every column a chart needs loaded. */
export function chartColumns(config: ChartConfig): string[] {
  const axes: (Axis | undefined)[] = [];
  switch (config.type) {
    case "stat":
      break;
    case "pie":
    case "donut":
    case "ring":
      axes.push(config.slice);
      break;
    case "graph": {
      const r = config.relation;
      if (r.kind === "cooccurrence") axes.push(r.axis);
      if (r.kind === "bipartite") axes.push(...r.axes);
      if (config.groupBy && config.groupBy.kind !== "community") axes.push(config.groupBy);
      const extra = r.kind === "citations" ? ["citations"] : [];
      return [...new Set([...axes.flatMap(axisColumns), ...extra, ...(config.filters ?? []).map((f) => f.columnId)])];
    }
    default:
      axes.push(config.x);
      if ("subdivideBy" in config) axes.push(config.subdivideBy);
      if ("stages" in config) axes.push(...(config.stages ?? []));
  }
  return [...new Set([...axes.flatMap(axisColumns), ...(config.filters ?? []).map((f) => f.columnId)])];
}
