import Graph from "graphology";
import louvain from "graphology-communities-louvain";

/** Record-to-value lists: the values of record r are items[offsets[r] .. offsets[r + 1]). */
export interface RowLists {
  offsets: Int32Array;
  items: Int32Array;
}

export type TopologyEdges =
  | { kind: 0; rowCount: number; sideCount: 1 | 2; rows0: RowLists; rows1?: RowLists; kept0: number; kept1?: number; minWeight: number; capped: boolean }
  | { kind: 1; count: number; offsets: Int32Array; items: Int32Array; order?: Int32Array; keep: Uint8Array; bound: number }
  | { kind: 2; sources: Int32Array; targets: Int32Array; values: Float64Array };

export type TopologyGrouping =
  | { kind: 0 }
  /** `values` holds each node's category; with `byRecord`, node i is record i and takes that record's category. */
  | { kind: 1; valueCount: number; values?: Int32Array; byRecord?: Int32Array }
  | { kind: 2 };

export interface TopologyInput {
  nodeCount: number;
  counts: Int32Array;
  sides: Uint8Array;
  external: Uint8Array;
  edges: TopologyEdges;
  grouping: TopologyGrouping;
  isolated: 0 | 1;
}

export interface Topology {
  nodes: Int32Array;
  counts: Int32Array;
  sides: Uint8Array;
  external: Uint8Array;
  sources: Int32Array;
  targets: Int32Array;
  values: Float64Array;
  group: Int32Array;
  groupSizes: Int32Array;
}

export const MAX_VALUES_PER_RECORD = 128;
export const INITIAL_EDGE_ROOM = 1 << 20;

/** An edge list in typed arrays that starts with room for at most 2^20 edges and doubles as needed. */
export class EdgeList {
  length = 0;
  sources: Int32Array;
  targets: Int32Array;
  values: Float64Array;

  constructor(room: number) {
    const capacity = Math.max(1, Math.min(INITIAL_EDGE_ROOM, room));
    this.sources = new Int32Array(capacity);
    this.targets = new Int32Array(capacity);
    this.values = new Float64Array(capacity);
  }

  get capacity(): number {
    return this.sources.length;
  }

  push(source: number, target: number, value: number): void {
    if (this.length === this.sources.length) {
      const grow = <T extends Int32Array | Float64Array>(a: T): T => {
        const next = new (a.constructor as new (n: number) => T)(a.length * 2);
        next.set(a);
        return next;
      };
      this.sources = grow(this.sources);
      this.targets = grow(this.targets);
      this.values = grow(this.values);
    }
    this.sources[this.length] = source;
    this.targets[this.length] = target;
    this.values[this.length] = value;
    this.length += 1;
  }
}

/** A record's kept values, sorted and without repeats; with `capped`, only its 128 lowest. */
function recordValues(rows: RowLists, record: number, kept: number, capped: boolean): Int32Array {
  const start = rows.offsets[record], end = rows.offsets[record + 1];
  const sorted = new Int32Array(end - start);
  let m = 0;
  for (let i = start; i < end; i++) {
    const v = rows.items[i];
    if (v >= 0 && v < kept) sorted[m++] = v;
  }
  sorted.subarray(0, m).sort();
  let n = 0;
  for (let i = 0; i < m; i++) if (i === 0 || sorted[i] !== sorted[i - 1]) sorted[n++] = sorted[i];
  return sorted.subarray(0, capped ? Math.min(n, MAX_VALUES_PER_RECORD) : n);
}

function coOccurrence(e: Extract<TopologyEdges, { kind: 0 }>): EdgeList {
  const pairs = new Map<number, number>();
  const width = e.kept0 + (e.kept1 ?? 0);
  for (let r = 0; r < e.rowCount; r++) {
    const a = recordValues(e.rows0, r, e.kept0, e.capped);
    if (e.sideCount === 1) {
      for (let i = 0; i < a.length; i++)
        for (let j = i + 1; j < a.length; j++) {
          const key = a[i] * width + a[j];
          pairs.set(key, (pairs.get(key) ?? 0) + 1);
        }
    } else if (e.rows1) {
      const b = recordValues(e.rows1, r, e.kept1 ?? 0, e.capped);
      for (let i = 0; i < a.length; i++)
        for (let j = 0; j < b.length; j++) {
          const key = a[i] * width + (e.kept0 + b[j]);
          pairs.set(key, (pairs.get(key) ?? 0) + 1);
        }
    }
  }
  // Edges in the order pairs were first met, which the input alone decides.
  const list = new EdgeList(pairs.size);
  for (const [key, weight] of pairs) if (weight >= e.minWeight) list.push(Math.floor(key / width), key % width, weight);
  return list;
}

function citations(e: Extract<TopologyEdges, { kind: 1 }>): EdgeList {
  const list = new EdgeList(e.items.length);
  const node = (record: number) => (e.order ? e.order[record] : record);
  for (let r = 0; r < e.count; r++) {
    if (!e.keep[r]) continue;
    const targets = Int32Array.from(e.items.subarray(e.offsets[r], e.offsets[r + 1]).filter((t) => t >= 0 && t < e.bound && e.keep[t] && t !== r)).sort();
    for (let i = 0; i < targets.length; i++) if (i === 0 || targets[i] !== targets[i - 1]) list.push(node(r), node(targets[i]), 1);
  }
  return list;
}

function explicit(e: Extract<TopologyEdges, { kind: 2 }>): EdgeList {
  const list = new EdgeList(e.sources.length);
  for (let i = 0; i < e.sources.length; i++) list.push(e.sources[i], e.targets[i], e.values[i] ?? 1);
  return list;
}

/** A small seeded generator, so community detection gives the same groups for the same input. */
export function seededRandom(seed: number): () => number {
  let t = seed >>> 0;
  return () => {
    t = (t + 0x6d2b79f5) >>> 0;
    let r = Math.imul(t ^ (t >>> 15), 1 | t);
    r = (r + Math.imul(r ^ (r >>> 7), 61 | r)) ^ r;
    return ((r ^ (r >>> 14)) >>> 0) / 4294967296;
  };
}

function communities(nodeCount: number, sources: Int32Array, targets: Int32Array, values: Float64Array): Int32Array {
  const graph = new Graph({ type: "undirected", multi: false, allowSelfLoops: false });
  for (let i = 0; i < nodeCount; i++) graph.addNode(String(i));
  for (let i = 0; i < sources.length; i++) {
    const s = String(sources[i]), t = String(targets[i]);
    if (s === t) continue;
    if (graph.hasEdge(s, t)) graph.updateEdgeAttribute(s, t, "weight", (w: number) => w + values[i]);
    else graph.addEdge(s, t, { weight: values[i] });
  }
  const group = new Int32Array(nodeCount).fill(-1);
  if (graph.size === 0) return group;
  const found = louvain(graph, {
    resolution: 1,
    rng: seededRandom(1),
    getEdgeWeight: (_edge, attributes) => Math.max(1, Number(attributes.weight) || 0),
  });
  // Numbered in node order, so equal inputs give equal numbers.
  const renumber = new Map<number, number>();
  for (let i = 0; i < nodeCount; i++) {
    const c = found[String(i)];
    if (c === undefined) continue;
    if (!renumber.has(c)) renumber.set(c, renumber.size);
    group[i] = renumber.get(c)!;
  }
  return group;
}

export function buildTopology(input: TopologyInput): Topology {
  const edges = input.edges.kind === 0 ? coOccurrence(input.edges) : input.edges.kind === 1 ? citations(input.edges) : explicit(input.edges);
  const n = input.nodeCount;
  const keep = new Uint8Array(n);
  if (input.isolated) keep.fill(1);
  for (let i = 0; i < edges.length; i++) {
    keep[edges.sources[i]] = 1;
    keep[edges.targets[i]] = 1;
  }
  const renumber = new Int32Array(n).fill(-1);
  let count = 0;
  for (let i = 0; i < n; i++) if (keep[i]) renumber[i] = count++;
  const nodes = new Int32Array(count);
  for (let i = 0; i < n; i++) if (keep[i]) nodes[renumber[i]] = i;
  const pick = <T extends Int32Array | Uint8Array>(a: T, make: new (n: number) => T): T => {
    const out = new make(count);
    for (let i = 0; i < count; i++) out[i] = a[nodes[i]] ?? 0;
    return out;
  };
  const sources = new Int32Array(edges.length);
  const targets = new Int32Array(edges.length);
  const values = new Float64Array(edges.length);
  for (let i = 0; i < edges.length; i++) {
    sources[i] = renumber[edges.sources[i]];
    targets[i] = renumber[edges.targets[i]];
    values[i] = edges.values[i];
  }

  let group: Int32Array = new Int32Array(count).fill(-1);
  const g = input.grouping;
  if (g.kind === 1) {
    const of = g.byRecord ?? g.values;
    if (of) for (let i = 0; i < count; i++) group[i] = of[nodes[i]] ?? -1;
  } else if (g.kind === 2) {
    group = communities(count, sources, targets, values);
  }
  let groupCount = 0;
  for (const v of group) if (v + 1 > groupCount) groupCount = v + 1;
  if (g.kind === 1) groupCount = Math.max(groupCount, g.valueCount);
  const groupSizes = new Int32Array(groupCount);
  for (const v of group) if (v >= 0) groupSizes[v] += 1;

  return {
    nodes,
    counts: pick(input.counts, Int32Array),
    sides: pick(input.sides, Uint8Array),
    external: pick(input.external, Uint8Array),
    sources,
    targets,
    values,
    group,
    groupSizes,
  };
}

/** The buffers a topology's answer transfers. */
export function topologyBuffers(t: Topology): ArrayBuffer[] {
  return [t.nodes, t.counts, t.sides, t.external, t.sources, t.targets, t.values, t.group, t.groupSizes].map((a) => a.buffer as ArrayBuffer);
}
