// What a chart of a dashboard shows: its configuration, tagged by type, as
// stored in the chart's `config`. Stored and agent-written configurations are
// read through `readChart`, so a view only ever meets a well-formed one.
import { canonicalOperator, FILTER_TYPES, OPERATORS, type Filter, type FilterType } from "../../records";

export const CHART_TYPES = ["stat", "bar", "line", "area", "pie", "donut", "ring", "funnel", "radar", "map", "sankey", "sunburst", "graph"] as const;
export type ChartType = (typeof CHART_TYPES)[number];

export const SOURCES = ["patents", "products", "papers", "standards"] as const;
export type Source = (typeof SOURCES)[number];

export const DATE_ATTRIBUTES = ["publication_date", "application_date", "earliest_priority_date", "grant_date", "effective_date"] as const;
export const SCALAR_ATTRIBUTES = ["status", "language", "type", "oa_status", "license", "venue", "organization", "committee", "series", "release"] as const;
export const LIST_ATTRIBUTES = ["applicants", "inventors", "assignees", "authors", "institutions", "topics", "keywords", "countries", "funders", "patents"] as const;
export const BUCKETS = ["year", "quarter", "month"] as const;
export const LEVELS = ["section", "class", "subclass"] as const;
export type Bucket = (typeof BUCKETS)[number];
export type Level = (typeof LEVELS)[number];

export const COVERAGE_STATUSES = ["In-force", "Unitary effect", "Not validated", "Lapsed", "Expired", "Revoked", "Abandoned", "Designated"] as const;
export const DEFAULT_COVERAGE: readonly string[] = ["In-force", "Unitary effect"];

export type DateAxis = { kind: "date"; attribute: (typeof DATE_ATTRIBUTES)[number]; bucket: Bucket };
export type CategoryAxis =
  | { kind: "scalar"; attribute: (typeof SCALAR_ATTRIBUTES)[number] }
  | { kind: "list"; attribute: (typeof LIST_ATTRIBUTES)[number] }
  | { kind: "classification"; level: Level }
  | { kind: "country" }
  | { kind: "coverage"; statuses?: string[] }
  | { kind: "mappingScore" }
  | { kind: "record" }
  | { kind: "attribute"; attribute: string; valueType: string; bucket?: Bucket };
export type Axis = DateAxis | CategoryAxis;
export type Count = { kind: "count" };

export const LIMITS = [5, 10, 20, "unlimited"] as const;
export type Limit = (typeof LIMITS)[number];
export const DEFAULT_LIMIT: Limit = 10;
export const GRAPH_LIMITS = [50, 100, 250, 500, 1000, 2500, 5000, 10000, "unlimited"] as const;
export type GraphLimit = (typeof GRAPH_LIMITS)[number];
export const SORTS = ["value-desc", "value-asc", "category-asc"] as const;
export type Sort = (typeof SORTS)[number];

export type GraphRelation =
  | { kind: "cooccurrence"; axis: CategoryAxis; minCount?: number }
  | { kind: "citations" }
  | { kind: "bipartite"; axes: [CategoryAxis, CategoryAxis]; minCount?: number }
  | { kind: "mappings"; target: string; minScore?: number };
export type GroupBy = { kind: "community" } | CategoryAxis;

interface Common {
  title?: string;
  source?: Source;
  filters?: Filter[];
}
export interface StatChart extends Common { type: "stat"; metric: Count }
export interface BarChart extends Common {
  type: "bar"; x: Axis; y: Count; subdivideBy?: CategoryAxis; subdivideAs?: "stack" | "group"; direction?: "vertical" | "horizontal"; limit?: Limit; sort?: Sort;
}
export interface LineChart extends Common { type: "line"; x: DateAxis; y: Count; subdivideBy?: CategoryAxis; cumulative?: boolean }
export interface AreaChart extends Common { type: "area"; x: DateAxis; y: Count; subdivideBy?: CategoryAxis; subdivideAs?: "stack" | "group"; cumulative?: boolean }
export interface SliceChart extends Common { type: "pie" | "donut" | "ring"; slice: CategoryAxis; value: Count; limit?: Limit; sort?: Sort }
export interface FunnelChart extends Common { type: "funnel"; x: CategoryAxis; y: Count; limit?: Limit; sort?: Sort }
export interface RadarChart extends Common { type: "radar"; x: CategoryAxis; y: Count; subdivideBy?: CategoryAxis; limit?: Limit }
export interface MapChart extends Common { type: "map"; x: CategoryAxis; y?: Count }
export interface SankeyChart extends Common {
  type: "sankey"; x: CategoryAxis; y: Count; subdivideBy?: CategoryAxis; stages?: CategoryAxis[];
  /** One per column: x, subdivideBy, then the stages. */
  columnSources?: Source[]; columnLimits?: Limit[]; columnSorts?: Sort[]; limit?: Limit; sort?: Sort;
}
export interface SunburstChart extends Common { type: "sunburst"; x: CategoryAxis; y: Count; subdivideBy?: CategoryAxis; stages?: CategoryAxis[]; limit?: Limit; sort?: Sort }
export interface GraphChart extends Common {
  type: "graph"; relation: GraphRelation; groupBy?: GroupBy; layout?: "network" | "groups"; limit?: GraphLimit; isolated?: boolean;
}
export type ChartConfig = StatChart | BarChart | LineChart | AreaChart | SliceChart | FunnelChart | RadarChart | MapChart | SankeyChart | SunburstChart | GraphChart;

/** A chart as the charts table holds it. */
export interface ChartDoc {
  _id: string;
  page: string;
  config?: unknown;
  width?: number | null;
  height?: number | null;
  order?: number;
}

export const DEFAULT_WIDTH = 12;
export const DEFAULT_HEIGHT = 2;
export const GRID_COLUMNS = 12;

/** The title a chart shows. */
export const chartTitle = (config: { title?: unknown } | null | undefined): string =>
  typeof config?.title === "string" && config.title.trim() !== "" ? config.title : "Untitled chart";

// ---- reading ----

type Row = Record<string, unknown>;
export type ChartReading = { ok: true; config: ChartConfig } | { ok: false; problem: string };

const isRow = (v: unknown): v is Row => v !== null && typeof v === "object" && !Array.isArray(v);
const oneOf = <T extends string | number>(list: readonly T[], value: unknown): value is T => (list as readonly unknown[]).includes(value);

class Unreadable extends Error {}
const unreadable = (problem: string): never => {
  throw new Unreadable(problem);
};
const describe = (v: unknown) => (isRow(v) && typeof v.kind === "string" ? `"${v.kind}"` : JSON.stringify(v) ?? "nothing");

function dateAxis(v: unknown): DateAxis {
  if (!isRow(v) || v.kind !== "date" || !oneOf(DATE_ATTRIBUTES, v.attribute)) return unreadable(`Its date axis ${describe(v)} is not one a chart can show.`);
  return { kind: "date", attribute: v.attribute, bucket: oneOf(BUCKETS, v.bucket) ? v.bucket : "year" };
}

function categoryAxis(v: unknown): CategoryAxis {
  const bad = () => unreadable(`Its axis ${describe(v)} is not one a chart can show.`);
  if (!isRow(v)) return bad();
  switch (v.kind) {
    case "scalar":
      return oneOf(SCALAR_ATTRIBUTES, v.attribute) ? { kind: "scalar", attribute: v.attribute } : bad();
    case "list":
      return oneOf(LIST_ATTRIBUTES, v.attribute) ? { kind: "list", attribute: v.attribute } : bad();
    case "classification":
      return { kind: "classification", level: oneOf(LEVELS, v.level) ? v.level : "section" };
    case "country":
    case "mappingScore":
    case "record":
      return { kind: v.kind };
    case "coverage": {
      const statuses = Array.isArray(v.statuses) ? v.statuses.filter((s): s is string => oneOf(COVERAGE_STATUSES, s)) : undefined;
      return statuses ? { kind: "coverage", statuses } : { kind: "coverage" };
    }
    case "attribute":
      if (typeof v.attribute !== "string" || v.attribute === "") return bad();
      return {
        kind: "attribute", attribute: v.attribute, valueType: typeof v.valueType === "string" ? v.valueType : "text",
        ...(oneOf(BUCKETS, v.bucket) ? { bucket: v.bucket } : {}),
      };
    default:
      return bad();
  }
}

const anyAxis = (v: unknown): Axis => (isRow(v) && v.kind === "date" ? dateAxis(v) : categoryAxis(v));
const optional = <T>(v: unknown, read: (v: unknown) => T): T | undefined => (v === undefined || v === null ? undefined : read(v));
const count = (): Count => ({ kind: "count" });
const limitOf = (v: unknown): Limit => (oneOf(LIMITS, v) ? v : DEFAULT_LIMIT);
const sortOf = (v: unknown): Sort => (oneOf(SORTS, v) ? v : "value-desc");

/** Filters as the table filters read them; natural operators become the canonical ones, malformed entries go. */
export function readFilters(v: unknown): Filter[] {
  if (!Array.isArray(v)) return [];
  const out: Filter[] = [];
  for (const f of v) {
    if (!isRow(f) || typeof f.columnId !== "string" || typeof f.operator !== "string" || !oneOf(FILTER_TYPES, f.type)) continue;
    const type = f.type as FilterType;
    const operator = canonicalOperator(type, f.operator);
    if (!(OPERATORS[type] as readonly string[]).includes(operator)) continue;
    out.push({ columnId: f.columnId, type, operator, values: Array.isArray(f.values) ? f.values : [] });
  }
  return out;
}

const inSource = (v: unknown, allowed: readonly Source[]): Source => (oneOf(allowed, v) ? v : "patents");

function readRelation(v: unknown): GraphRelation {
  if (!isRow(v)) return unreadable(`Its relation ${describe(v)} is not one a graph can show.`);
  const minCount = typeof v.minCount === "number" && Number.isFinite(v.minCount) ? { minCount: v.minCount } : {};
  switch (v.kind) {
    case "cooccurrence":
      return { kind: "cooccurrence", axis: categoryAxis(v.axis), ...minCount };
    case "citations":
      return { kind: "citations" };
    case "bipartite":
      if (!Array.isArray(v.axes) || v.axes.length !== 2) return unreadable("A bipartite relation links two axes.");
      return { kind: "bipartite", axes: [categoryAxis(v.axes[0]), categoryAxis(v.axes[1])], ...minCount };
    case "mappings":
      if (typeof v.target !== "string") return unreadable("A mappings relation needs a target kind.");
      return { kind: "mappings", target: v.target, ...(typeof v.minScore === "number" ? { minScore: v.minScore } : {}) };
    default:
      return unreadable(`Its relation ${describe(v)} is not one a graph can show.`);
  }
}

/** Drops what is undefined, so read configurations compare and store without empty keys. */
function compact<T extends Row>(row: T): T {
  for (const key of Object.keys(row)) if (row[key] === undefined) delete row[key];
  return row;
}

function readSankey(c: Row, common: Common): SankeyChart {
  const subdivideBy = optional(c.subdivideBy, categoryAxis);
  const stages = Array.isArray(c.stages) ? c.stages.map(categoryAxis) : undefined;
  const columns = 1 + (subdivideBy ? 1 : 0) + (stages?.length ?? 0);
  const source = common.source ?? "patents";
  let columnSources: Source[] | undefined;
  if (Array.isArray(c.columnSources)) {
    // A column may draw from products or patents; anything else is the chart's own source.
    columnSources = c.columnSources.slice(0, columns).map((s) => (s === "patents" || s === "products" ? s : source));
    if (columnSources.every((s) => s === source)) columnSources = undefined;
  }
  return compact({
    type: "sankey", ...common, x: categoryAxis(c.x), y: count(), subdivideBy, stages,
    columnSources,
    columnLimits: Array.isArray(c.columnLimits) ? c.columnLimits.slice(0, columns).map(limitOf) : undefined,
    columnSorts: Array.isArray(c.columnSorts) ? c.columnSorts.slice(0, columns).map(sortOf) : undefined,
    limit: limitOf(c.limit), sort: sortOf(c.sort),
  }) as SankeyChart;
}

function readConfig(c: Row): ChartConfig {
  const type = c.type;
  if (!oneOf(CHART_TYPES, type)) return unreadable(`Its type ${JSON.stringify(type) ?? "(none)"} is not a chart type.`);
  const title = typeof c.title === "string" ? c.title : undefined;
  const filters = readFilters(c.filters);
  // Papers and standards have no countries to map and no graph relations.
  const outsideMapAndGraph = type !== "map" && type !== "graph";
  const source = inSource(c.source, outsideMapAndGraph ? SOURCES : ["patents", "products"]);
  const common = compact({ title, source: c.source === undefined && source === "patents" ? undefined : source, filters: filters.length ? filters : undefined });
  switch (type) {
    case "stat":
      return compact({ type, ...common, metric: count() });
    case "bar":
      return compact({
        type, ...common, x: anyAxis(c.x), y: count(), subdivideBy: optional(c.subdivideBy, categoryAxis),
        subdivideAs: c.subdivideAs === "group" ? "group" : c.subdivideAs === "stack" ? "stack" : undefined,
        direction: c.direction === "horizontal" ? "horizontal" : c.direction === "vertical" ? "vertical" : undefined,
        limit: c.limit === undefined ? undefined : limitOf(c.limit), sort: c.sort === undefined ? undefined : sortOf(c.sort),
      }) as BarChart;
    case "line":
    case "area":
      return compact({
        type, ...common, x: dateAxis(c.x), y: count(), subdivideBy: optional(c.subdivideBy, categoryAxis),
        ...(type === "area" ? { subdivideAs: c.subdivideAs === "group" ? "group" : c.subdivideAs === "stack" ? "stack" : undefined } : {}),
        cumulative: typeof c.cumulative === "boolean" ? c.cumulative : undefined,
      }) as LineChart | AreaChart;
    case "pie":
    case "donut":
    case "ring":
      return compact({ type, ...common, slice: categoryAxis(c.slice ?? c.x), value: count(), limit: c.limit === undefined ? undefined : limitOf(c.limit), sort: c.sort === undefined ? undefined : sortOf(c.sort) }) as SliceChart;
    case "funnel":
      return compact({ type, ...common, x: categoryAxis(c.x), y: count(), limit: c.limit === undefined ? undefined : limitOf(c.limit), sort: c.sort === undefined ? undefined : sortOf(c.sort) }) as FunnelChart;
    case "radar":
      return compact({ type, ...common, x: categoryAxis(c.x), y: count(), subdivideBy: optional(c.subdivideBy, categoryAxis), limit: c.limit === undefined ? undefined : limitOf(c.limit) }) as RadarChart;
    case "map": {
      // A map keeps its title, source, axis and filters, nothing else.
      const x = categoryAxis(c.x);
      const fits = source === "products" ? x.kind === "attribute" : x.kind === "coverage" || x.kind === "country";
      if (!fits) return unreadable(source === "products" ? "A map of products shades by an attribute." : "A map shades by country or by coverage.");
      return compact({ type, title, source, x, filters: common.filters }) as MapChart;
    }
    case "sankey":
      return readSankey(c, common);
    case "sunburst":
      return compact({
        type, ...common, x: categoryAxis(c.x), y: count(), subdivideBy: optional(c.subdivideBy, categoryAxis),
        stages: Array.isArray(c.stages) ? c.stages.map(categoryAxis) : undefined, limit: c.limit === undefined ? undefined : limitOf(c.limit), sort: c.sort === undefined ? undefined : sortOf(c.sort),
      }) as SunburstChart;
    case "graph":
      return compact({
        type, ...common, relation: readRelation(c.relation),
        groupBy: c.groupBy === undefined || c.groupBy === null ? undefined : isRow(c.groupBy) && c.groupBy.kind === "community" ? { kind: "community" } : categoryAxis(c.groupBy),
        layout: c.layout === "groups" ? "groups" : c.layout === "network" ? "network" : undefined,
        limit: c.limit === undefined ? undefined : oneOf(GRAPH_LIMITS, c.limit) ? c.limit : 250,
        isolated: typeof c.isolated === "boolean" ? c.isolated : undefined,
      }) as GraphChart;
  }
}

/** A stored or agent-written configuration, normalised; an unknown type or axis says why it can not be drawn. */
export function readChart(config: unknown): ChartReading {
  if (!isRow(config)) return { ok: false, problem: "It has no configuration." };
  try {
    return { ok: true, config: readConfig(config) };
  } catch (error) {
    if (error instanceof Unreadable) return { ok: false, problem: error.message };
    throw error;
  }
}

export const sourceOf = (config: ChartConfig): Source => config.source ?? "patents";
