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

/**
 * A record's kept values, sorted and without repeats; with `capped`, only its
 * 128 lowest. Written into `scratch` (grown when too small), which is reused
 * from record to record.
 */
function recordValues(rows: RowLists, record: number, kept: number, capped: boolean, scratch: { buffer: Int32Array }): Int32Array {
  const start = rows.offsets[record], end = rows.offsets[record + 1];
  if (scratch.buffer.length < end - start) scratch.buffer = new Int32Array(Math.max(end - start, scratch.buffer.length * 2));
  const sorted = scratch.buffer;
  let m = 0;
  for (let i = start; i < end; i++) {
    const v = rows.items[i];
    if (v >= 0 && v < kept) sorted[m++] = v;
  }
  if (m > 1) sorted.subarray(0, m).sort();
  let n = 0;
  for (let i = 0; i < m; i++) if (i === 0 || sorted[i] !== sorted[i - 1]) sorted[n++] = sorted[i];
  return sorted.subarray(0, capped ? Math.min(n, MAX_VALUES_PER_RECORD) : n);
}

/**
 * How often each pair of node numbers occurs, in an open-addressing table of
 * typed arrays (a Map of number keys costs several times as much), and the
 * order in which pairs were first met.
 */
class PairCounts {
  size = 0;
  #first = new Int32Array(0);
  #second = new Int32Array(0);
  #counts = new Int32Array(0);
  #order = new Int32Array(0);
  #mask = 0;

  constructor() {
    this.#allocate(1 << 16);
  }

  #allocate(capacity: number) {
    this.#first = new Int32Array(capacity).fill(-1);
    this.#second = new Int32Array(capacity);
    this.#counts = new Int32Array(capacity);
    this.#order = new Int32Array(capacity >>> 1);
    this.#mask = capacity - 1;
  }

  #slot(a: number, b: number): number {
    let h = Math.imul(a, 0x9e3779b1) ^ Math.imul(b + 0x7f4a7c15, 0x85ebca6b);
    h ^= h >>> 15;
    let slot = Math.imul(h, 0x2c1b3c6d) & this.#mask;
    while (this.#first[slot] !== -1 && (this.#first[slot] !== a || this.#second[slot] !== b)) slot = (slot + 1) & this.#mask;
    return slot;
  }

  add(a: number, b: number): void {
    const slot = this.#slot(a, b);
    if (this.#first[slot] !== -1) {
      this.#counts[slot] += 1;
      return;
    }
    this.#first[slot] = a;
    this.#second[slot] = b;
    this.#counts[slot] = 1;
    this.#order[this.size++] = slot;
    if (this.size === this.#order.length) this.#grow();
  }

  #grow() {
    const first = this.#first, second = this.#second, counts = this.#counts, order = this.#order, size = this.size;
    this.#allocate(first.length * 2);
    for (let i = 0; i < size; i++) {
      const old = order[i];
      const slot = this.#slot(first[old], second[old]);
      this.#first[slot] = first[old];
      this.#second[slot] = second[old];
      this.#counts[slot] = counts[old];
      this.#order[i] = slot;
    }
  }

  /** Each pair with its count, in the order pairs were first met. */
  forEach(visit: (a: number, b: number, count: number) => void): void {
    for (let i = 0; i < this.size; i++) {
      const slot = this.#order[i];
      visit(this.#first[slot], this.#second[slot], this.#counts[slot]);
    }
  }
}

function coOccurrence(e: Extract<TopologyEdges, { kind: 0 }>): EdgeList {
  const pairs = new PairCounts();
  const scratch0 = { buffer: new Int32Array(16) }, scratch1 = { buffer: new Int32Array(16) };
  for (let r = 0; r < e.rowCount; r++) {
    const a = recordValues(e.rows0, r, e.kept0, e.capped, scratch0);
    if (e.sideCount === 1) {
      for (let i = 0; i < a.length; i++) for (let j = i + 1; j < a.length; j++) pairs.add(a[i], a[j]);
    } else if (e.rows1) {
      const b = recordValues(e.rows1, r, e.kept1 ?? 0, e.capped, scratch1);
      for (let i = 0; i < a.length; i++) for (let j = 0; j < b.length; j++) pairs.add(a[i], e.kept0 + b[j]);
    }
  }
  // Edges in the order pairs were first met, which the input alone decides.
  const list = new EdgeList(pairs.size);
  pairs.forEach((source, target, weight) => {
    if (weight >= e.minWeight) list.push(source, target, weight);
  });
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
