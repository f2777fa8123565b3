import type { CategoryAxis, GraphChart } from "../workspace/dashboard/config";
import type { TopologyInput } from "./topology";

/** What a request reads besides the chart: each record's values on an axis, and the label's group when grouped by a category. */
export interface GraphSources {
  /** Per record, its values on the axis (a list or one value); for a citations relation, the records it cites. */
  values(axis: CategoryAxis | "citations"): ReadonlyMap<string, unknown>;
  category?(label: string): string | null;
}

export interface GraphRequest {
  input: TopologyInput;
  /** The label of each input node. */
  labels: string[];
  groupNames: string[];
}

const asList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === "string" && v !== "") : typeof value === "string" && value ? [value] : [];

/** The values of one attribute in the most records, numbered by rank (ties by name), at most `limit`. */
function keptValues(ids: readonly string[], values: ReadonlyMap<string, unknown>, limit: number): Map<string, number> {
  const counts = new Map<string, number>();
  for (const id of ids) for (const v of new Set(asList(values.get(id)))) counts.set(v, (counts.get(v) ?? 0) + 1);
  const ranked = [...counts].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)).slice(0, Math.max(0, limit));
  return new Map(ranked.map(([v], i) => [v, i]));
}

function rows(ids: readonly string[], values: ReadonlyMap<string, unknown>, kept: Map<string, number>, base = 0) {
  const offsets = new Int32Array(ids.length + 1);
  const items: number[] = [];
  ids.forEach((id, r) => {
    for (const v of new Set(asList(values.get(id)))) {
      const n = kept.get(v);
      if (n !== undefined) items.push(n - base);
    }
    offsets[r + 1] = items.length;
  });
  return { offsets, items: Int32Array.from(items) };
}

/** A graph chart's topology request from the visible records and their values; a mappings relation is not built here. */
export function topologyRequest(config: GraphChart, ids: readonly string[], sources: GraphSources): GraphRequest {
  const groupNames: string[] = [];
  const byCategory = config.groupBy !== undefined && config.groupBy.kind !== "community" && sources.category !== undefined;
  const groupOf = (label: string): number => {
    const name = sources.category?.(label) ?? null;
    if (name === null) return -1;
    let at = groupNames.indexOf(name);
    if (at < 0) at = groupNames.push(name) - 1;
    return at;
  };
  const grouping = (labels: string[]): TopologyInput["grouping"] =>
    config.groupBy?.kind === "community"
      ? { kind: 2 }
      : !byCategory
        ? { kind: 0 }
        : { kind: 1, values: Int32Array.from(labels.map(groupOf)), valueCount: groupNames.length };
  const limit = config.limit === undefined ? 250 : config.limit === "unlimited" ? Number.MAX_SAFE_INTEGER : config.limit;
  const isolated = config.isolated ? 1 : 0;
  const r = config.relation;
  if (r.kind === "mappings") throw new Error("A mappings graph is drawn from claim charts, not from columns.");

  if (r.kind === "citations") {
    const at = new Map(ids.map((id, i) => [id, i]));
    const offsets = new Int32Array(ids.length + 1);
    const items: number[] = [];
    const counts = new Int32Array(ids.length).fill(1);
    const cites = sources.values("citations");
    ids.forEach((id, i) => {
      for (const cited of asList(cites.get(id))) {
        const t = at.get(cited);
        if (t !== undefined) items.push(t);
      }
      offsets[i + 1] = items.length;
    });
    const labels = [...ids];
    const input: TopologyInput = {
      nodeCount: ids.length,
      counts,
      sides: new Uint8Array(ids.length),
      external: new Uint8Array(ids.length),
      edges: { kind: 1, count: ids.length, offsets, items: Int32Array.from(items), keep: new Uint8Array(ids.length).fill(1), bound: ids.length },
      grouping: grouping(labels),
      isolated,
    };
    return { input, labels, groupNames };
  }

  const first = sources.values(r.kind === "bipartite" ? r.axes[0] : r.axis);
  const kept0 = keptValues(ids, first, limit);
  const second = r.kind === "bipartite" ? sources.values(r.axes[1]) : null;
  const kept1 = second ? keptValues(ids, second, limit) : new Map<string, number>();
  const labels = [...kept0.keys(), ...kept1.keys()];
  const nodeCount = labels.length;
  const counts = new Int32Array(nodeCount);
  const rows0 = rows(ids, first, kept0);
  for (const v of rows0.items) counts[v] += 1;
  const rows1 = second ? rows(ids, second, kept1) : undefined;
  if (rows1) for (const v of rows1.items) counts[kept0.size + v] += 1;
  const sides = new Uint8Array(nodeCount);
  sides.fill(1, kept0.size);
  const input: TopologyInput = {
    nodeCount,
    counts,
    sides,
    external: new Uint8Array(nodeCount),
    edges: {
      kind: 0,
      rowCount: ids.length,
      sideCount: second ? 2 : 1,
      rows0,
      rows1,
      kept0: kept0.size,
      kept1: kept1.size,
      minWeight: Math.max(1, r.minCount ?? 1),
      capped: true,
    },
    grouping: grouping(labels),
    isolated,
  };
  return { input, labels, groupNames };
}
