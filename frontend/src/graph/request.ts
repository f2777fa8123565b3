import type { TopologyInput } from "./topology";

/** What a graph chart links: values of one attribute that share records, two attributes' values, or citing records. */
export type GraphRelations =
  | { kind: "cooccurrence"; attribute: string }
  | { kind: "bipartite"; attribute: string; other: string }
  | { kind: "citations"; attribute: string };

export interface GraphChartConfig {
  relations: GraphRelations;
  grouping: "none" | "communities" | { category: (label: string) => string | null };
  /** The most values kept per side, those in the most records. */
  limit: number;
  isolated: boolean;
  minCount: number;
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

/** A graph chart's topology request from the visible records and their column values. */
export function topologyRequest(
  config: GraphChartConfig,
  ids: readonly string[],
  column: (attribute: string) => ReadonlyMap<string, unknown>,
): GraphRequest {
  const groupNames: string[] = [];
  const groupOf = (label: string): number => {
    if (typeof config.grouping !== "object") return -1;
    const name = config.grouping.category(label);
    if (name === null) return -1;
    let at = groupNames.indexOf(name);
    if (at < 0) at = groupNames.push(name) - 1;
    return at;
  };
  const grouping = (labels: string[]): TopologyInput["grouping"] =>
    config.grouping === "communities"
      ? { kind: 2 }
      : config.grouping === "none"
        ? { kind: 0 }
        : { kind: 1, values: Int32Array.from(labels.map(groupOf)), valueCount: groupNames.length };
  const r = config.relations;

  if (r.kind === "citations") {
    const at = new Map(ids.map((id, i) => [id, i]));
    const offsets = new Int32Array(ids.length + 1);
    const items: number[] = [];
    const counts = new Int32Array(ids.length).fill(1);
    ids.forEach((id, i) => {
      for (const cited of asList(column(r.attribute).get(id))) {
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
      isolated: config.isolated ? 1 : 0,
    };
    return { input, labels, groupNames };
  }

  const first = column(r.attribute);
  const kept0 = keptValues(ids, first, config.limit);
  const second = r.kind === "bipartite" ? column(r.other) : null;
  const kept1 = second ? keptValues(ids, second, config.limit) : new Map<string, number>();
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
      minWeight: Math.max(1, config.minCount),
      capped: true,
    },
    grouping: grouping(labels),
    isolated: config.isolated ? 1 : 0,
  };
  return { input, labels, groupNames };
}
