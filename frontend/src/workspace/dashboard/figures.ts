// What a chart draws, from its configuration and its records: the numbers,
// the option the chart library takes, and the same numbers as rows of text.
import { countryName } from "../../records";
import type { GraphSources } from "../../graph/request";
import { aggregate, categoriesOf, chartRecords, countBy, flows, hierarchy, type Aggregate, type ChartData, type Flow, type Tree } from "./aggregate";
import { DEFAULT_LIMIT, type Axis, type CategoryAxis, type ChartConfig, type GraphChart, type Limit, type Sort } from "./config";

export type Figures =
  | { kind: "stat"; total: number }
  | { kind: "series"; aggregate: Aggregate }
  | { kind: "flow"; flow: Flow }
  | { kind: "tree"; tree: Tree[] }
  | { kind: "map"; counts: Map<string, number> };

/** The numbers of every chart type but graph, which its view builds from the records. */
export function figuresOf(config: Exclude<ChartConfig, { type: "graph" }>, all: ChartData): Figures {
  const data = chartRecords(config, all);
  switch (config.type) {
    case "stat":
      return { kind: "stat", total: data.ids.length };
    case "bar":
      return { kind: "series", aggregate: aggregate(config.x, data, { subdivideBy: config.subdivideBy, limit: config.limit, sort: config.sort }) };
    case "line":
    case "area":
      return { kind: "series", aggregate: aggregate(config.x, data, { subdivideBy: config.subdivideBy, cumulative: config.cumulative }) };
    case "pie":
    case "donut":
    case "ring":
      return { kind: "series", aggregate: aggregate(config.slice, data, { limit: config.limit, sort: config.sort }) };
    case "funnel":
      return { kind: "series", aggregate: aggregate(config.x, data, { limit: config.limit, sort: config.sort ?? "value-desc" }) };
    case "radar":
      return { kind: "series", aggregate: aggregate(config.x, data, { subdivideBy: config.subdivideBy, limit: config.limit }) };
    case "map":
      return { kind: "map", counts: countBy(config.x, data) };
    case "sankey": {
      const axes = [config.x, ...(config.subdivideBy ? [config.subdivideBy] : []), ...(config.stages ?? [])];
      const limits = axes.map((_, i) => config.columnLimits?.[i] ?? config.limit ?? DEFAULT_LIMIT) as Limit[];
      const sorts = axes.map((_, i) => config.columnSorts?.[i] ?? config.sort ?? "value-desc") as Sort[];
      return { kind: "flow", flow: flows(axes, data, limits, sorts) };
    }
    case "sunburst": {
      const axes = [config.x, ...(config.subdivideBy ? [config.subdivideBy] : []), ...(config.stages ?? [])];
      return { kind: "tree", tree: hierarchy(axes, data, config.limit ?? DEFAULT_LIMIT, config.sort ?? "value-desc") };
    }
  }
}

/** How a category reads: countries by name, the rest as they are. */
export function categoryLabel(axis: Axis | CategoryAxis | undefined, category: string): string {
  return axis && (axis.kind === "country" || axis.kind === "coverage") ? countryName(category) : category;
}

const nodeName = (key: string) => key.slice(key.indexOf("\u0000") + 1);

/** The numbers as rows of text, for the chart's accessible table. */
export function figureRows(config: ChartConfig, figures: Figures): { head: string[]; rows: string[][] } {
  const axis = "x" in config ? config.x : "slice" in config ? config.slice : undefined;
  switch (figures.kind) {
    case "stat":
      return { head: ["Count"], rows: [[String(figures.total)]] };
    case "series": {
      const { categories, series } = figures.aggregate;
      return {
        head: ["", ...series.map((s) => s.name ?? "Count")],
        rows: categories.map((c, i) => [categoryLabel(axis, c), ...series.map((s) => String(s.values[i]))]),
      };
    }
    case "map":
      return { head: ["", "Count"], rows: [...figures.counts].sort((a, b) => b[1] - a[1]).map(([c, n]) => [categoryLabel(axis, c), String(n)]) };
    case "flow":
      return { head: ["From", "To", "Count"], rows: figures.flow.links.map((l) => [nodeName(l.source), nodeName(l.target), String(l.value)]) };
    case "tree": {
      const rows: string[][] = [];
      const walk = (trees: Tree[], path: string[]) => {
        for (const t of trees) {
          rows.push([[...path, t.name].join(" / "), String(t.value)]);
          if (t.children) walk(t.children, [...path, t.name]);
        }
      };
      walk(figures.tree, []);
      return { head: ["", "Count"], rows };
    }
  }
}

type Option = Record<string, unknown>;

/** The chart library's option for a chart's figures. */
export function chartOption(config: Exclude<ChartConfig, { type: "graph" | "stat" }>, figures: Figures): Option {
  const tooltip = { trigger: config.type === "bar" || config.type === "line" || config.type === "area" ? "axis" : "item" };
  if (figures.kind === "series") {
    const { categories, series } = figures.aggregate;
    const axis = "x" in config ? config.x : "slice" in config ? config.slice : undefined;
    const labels = categories.map((c) => categoryLabel(axis, c));
    const legend = series.length > 1 ? { legend: { type: "scroll", bottom: 0 } } : {};
    switch (config.type) {
      case "bar":
      case "line":
      case "area": {
        const horizontal = config.type === "bar" && config.direction === "horizontal";
        const stacked = config.type !== "line" && ("subdivideAs" in config ? config.subdivideAs !== "group" : true);
        const category = { type: "category", data: horizontal ? [...labels].reverse() : labels };
        const value = { type: "value", minInterval: 1 };
        return {
          tooltip, ...legend,
          grid: { left: 8, right: 16, top: 16, bottom: series.length > 1 ? 32 : 8, containLabel: true },
          xAxis: horizontal ? value : category,
          yAxis: horizontal ? category : value,
          series: series.map((s) => ({
            type: config.type === "area" ? "line" : config.type,
            name: s.name ?? config.title ?? "Count",
            data: horizontal ? [...s.values].reverse() : s.values,
            ...(config.type === "area" ? { areaStyle: {} } : {}),
            ...(stacked && series.length > 1 ? { stack: "total" } : {}),
          })),
        };
      }
      case "pie":
      case "donut":
      case "ring":
        return {
          tooltip, legend: { type: "scroll", orient: "vertical", right: 0, top: "middle" },
          series: [{
            type: "pie",
            radius: config.type === "pie" ? "70%" : config.type === "donut" ? ["45%", "70%"] : ["60%", "70%"],
            center: ["40%", "50%"],
            data: labels.map((name, i) => ({ name, value: series[0].values[i] })),
          }],
        };
      case "funnel":
        return { tooltip, series: [{ type: "funnel", sort: "descending", data: labels.map((name, i) => ({ name, value: series[0].values[i] })) }] };
      case "radar": {
        const max = Math.max(1, ...series.flatMap((s) => s.values));
        return {
          tooltip, ...legend,
          radar: { indicator: labels.map((name) => ({ name, max })) },
          series: [{ type: "radar", data: series.map((s) => ({ name: s.name ?? config.title ?? "Count", value: s.values })) }],
        };
      }
    }
  }
  if (figures.kind === "flow")
    return {
      tooltip,
      series: [{
        type: "sankey", emphasis: { focus: "adjacency" },
        data: figures.flow.nodes.map((n) => ({ name: n.name, depth: n.column })),
        links: figures.flow.links,
        label: { formatter: (p: { name: string }) => nodeName(p.name) },
      }],
    };
  if (figures.kind === "tree") return { tooltip, series: [{ type: "sunburst", data: figures.tree, radius: [0, "90%"] }] };
  if (figures.kind === "map") {
    const values = [...figures.counts.values()];
    return {
      tooltip,
      visualMap: { min: 0, max: Math.max(1, ...values), left: 8, bottom: 8, calculable: true },
      series: [{ type: "map", map: "world", roam: true, nameProperty: "code", data: [...figures.counts].map(([code, value]) => ({ name: code, value })) }],
    };
  }
  return {};
}

/** For grouping graph nodes by a category: a value's category is the one most of its records have. */
function categoryOfLabels(config: GraphChart, data: ChartData): ((label: string) => string | null) | undefined {
  const groupBy = config.groupBy;
  if (!groupBy || groupBy.kind === "community") return undefined;
  const r = config.relation;
  const nodeAxis: CategoryAxis | null = r.kind === "cooccurrence" ? r.axis : null;
  const tally = new Map<string, Map<string, number>>();
  for (const id of data.ids) {
    const groups = categoriesOf(groupBy, id, data);
    const labels = nodeAxis ? categoriesOf(nodeAxis, id, data) : [id];
    for (const label of labels) {
      const t = tally.get(label) ?? new Map<string, number>();
      tally.set(label, t);
      for (const g of groups) t.set(g, (t.get(g) ?? 0) + 1);
    }
  }
  return (label) => {
    const t = tally.get(label);
    if (!t || t.size === 0) return null;
    return [...t].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1))[0][0];
  };
}

/** What a graph's topology request reads of the chart's records. */
export function graphSources(config: GraphChart, data: ChartData): GraphSources {
  return {
    values: (axis) => (axis === "citations" ? data.column("citations") : new Map(data.ids.map((id) => [id, categoriesOf(axis, id, data)]))),
    category: categoryOfLabels(config, data),
  };
}
