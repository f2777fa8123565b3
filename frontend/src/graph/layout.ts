import Graph from "graphology";
import forceAtlas2 from "graphology-layout-forceatlas2";
import FORCE_DEFAULTS from "graphology-layout-forceatlas2/defaults.js";
import { assignLayoutChanges, graphToByteArrays } from "graphology-layout-forceatlas2/helpers.js";
import iterate from "graphology-layout-forceatlas2/iterate.js";
import { seededRandom } from "./topology";

export interface LayoutInput {
  nodeCount: number;
  sources: Int32Array;
  targets: Int32Array;
  values: Float64Array;
  group?: Int32Array;
}

export type LayoutStage = "compile" | "place" | "refine" | "pack" | "groups" | "finish";

export interface LayoutResult {
  /** x and y of each node, in [0, 1]. */
  positions: Float32Array;
  /** x and y of each group's centre. */
  groupCentres: Float32Array;
}

export const SLICE_MS = 24;
const REFINE_ROUNDS = 60;
const ITERATIONS_PER_ROUND = 5;
const EDGES_PER_STEP = 4_096;
// Fields of a node in the force layout's matrix.
const NODE_FIELDS = 10;

/**
 * The layout as a sequence of small steps, so it can run in 24 ms slices:
 * build the graph, place the nodes by group on a circle, refine with a force
 * model, then scale into the unit square.
 */
export function* layoutSteps(input: LayoutInput, reuse?: Float32Array): Generator<{ stage: LayoutStage; progress: number }, LayoutResult> {
  const n = input.nodeCount;
  yield { stage: "compile", progress: 0 };
  const graph = new Graph({ type: "undirected", multi: false, allowSelfLoops: false });
  for (let i = 0; i < n; i++) graph.addNode(i);
  for (let i = 0; i < input.sources.length; i++) {
    if (i > 0 && i % EDGES_PER_STEP === 0) yield { stage: "compile", progress: i / input.sources.length };
    const s = input.sources[i], t = input.targets[i];
    if (s === t || s < 0 || t < 0 || s >= n || t >= n) continue;
    if (!graph.hasEdge(s, t)) graph.addEdge(s, t, { weight: input.values[i] || 1 });
  }
  yield { stage: "place", progress: 0 };
  const random = seededRandom(1);
  const groups = input.group;
  for (let i = 0; i < n; i++) {
    const g = groups?.[i] ?? -1;
    const angle = g >= 0 ? (g * 2.399963) % (2 * Math.PI) : random() * 2 * Math.PI;
    const radius = g >= 0 ? 10 : 5 + random() * 10;
    graph.mergeNodeAttributes(i, { x: Math.cos(angle) * radius + random(), y: Math.sin(angle) * radius + random() });
  }
  if (graph.size > 0) {
    // Rounds of a few iterations, each starting at rest as a fresh run of the
    // force layout does; the graph is converted once and every iteration is
    // a step of its own, so that a slice ends close to its time.
    const settings = { ...FORCE_DEFAULTS, ...forceAtlas2.inferSettings(graph), barnesHutOptimize: n > 1_000 };
    const matrices = graphToByteArrays(graph, (_edge, attributes) => attributes.weight as number);
    const nodes = matrices.nodes;
    for (let round = 0; round < REFINE_ROUNDS; round++) {
      if (round > 0)
        for (let at = 0; at < nodes.length; at += NODE_FIELDS) {
          nodes[at + 2] = 0;
          nodes[at + 3] = 0;
          nodes[at + 4] = 0;
          nodes[at + 5] = 0;
          nodes[at + 7] = 1;
        }
      for (let i = 0; i < ITERATIONS_PER_ROUND; i++) {
        yield { stage: "refine", progress: (round * ITERATIONS_PER_ROUND + i) / (REFINE_ROUNDS * ITERATIONS_PER_ROUND) };
        iterate(settings, nodes, matrices.edges);
      }
    }
    assignLayoutChanges(graph, nodes, null);
  }
  yield { stage: "pack", progress: 0 };
  const positions = reuse && reuse.length === n * 2 ? reuse : new Float32Array(n * 2);
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  graph.forEachNode((_node, a) => {
    minX = Math.min(minX, a.x); maxX = Math.max(maxX, a.x);
    minY = Math.min(minY, a.y); maxY = Math.max(maxY, a.y);
  });
  const span = Math.max(maxX - minX, maxY - minY) || 1;
  for (let i = 0; i < n; i++) {
    const a = graph.getNodeAttributes(i);
    positions[i * 2] = (a.x - minX) / span;
    positions[i * 2 + 1] = (a.y - minY) / span;
  }
  yield { stage: "groups", progress: 0 };
  let groupCount = 0;
  if (groups) for (const g of groups) groupCount = Math.max(groupCount, g + 1);
  const groupCentres = new Float32Array(groupCount * 2);
  const sizes = new Int32Array(groupCount);
  if (groups)
    for (let i = 0; i < n; i++) {
      const g = groups[i];
      if (g < 0) continue;
      sizes[g] += 1;
      groupCentres[g * 2] += positions[i * 2];
      groupCentres[g * 2 + 1] += positions[i * 2 + 1];
    }
  for (let g = 0; g < groupCount; g++) if (sizes[g]) { groupCentres[g * 2] /= sizes[g]; groupCentres[g * 2 + 1] /= sizes[g]; }
  yield { stage: "finish", progress: 1 };
  return { positions, groupCentres };
}

/**
 * Runs steps until the slice's time is up; answers the result when the layout
 * is done. A step is not started when the last one, which the next is like,
 * would not fit in what is left of the slice.
 */
export function runSlice(
  steps: Generator<{ stage: LayoutStage; progress: number }, LayoutResult>,
  now: () => number,
  budget = SLICE_MS,
): { done: true; result: LayoutResult } | { done: false; stage: LayoutStage; progress: number } {
  let started = now();
  const end = started + budget;
  for (;;) {
    const step = steps.next();
    if (step.done) return { done: true, result: step.value };
    const finished = now();
    if (finished + (finished - started) >= end) return { done: false, ...step.value };
    started = finished;
  }
}

/** Two 32-bit multiplicative hashes over the input's words, so equal inputs find a finished layout. */
export function layoutHash(input: LayoutInput): string {
  let a = 0x811c9dc5 | 0, b = 0x01000193 | 0;
  const word = (w: number) => {
    a = Math.imul(a ^ w, 0x9e3779b1);
    b = Math.imul(b ^ w, 0x85ebca6b) ^ (b >>> 13);
  };
  word(input.nodeCount);
  word(input.sources.length);
  for (const v of input.sources) word(v);
  for (const v of input.targets) word(v);
  const values = new Int32Array(Float64Array.from(input.values).buffer);
  for (const v of values) word(v);
  if (input.group) for (const v of input.group) word(v);
  return `${(a >>> 0).toString(16)}:${(b >>> 0).toString(16)}`;
}
