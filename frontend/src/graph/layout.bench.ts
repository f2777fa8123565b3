// @vitest-environment node
import { afterAll, bench, describe } from "vitest";
import { SLICE_MS, layoutSteps, runSlice, type LayoutInput } from "./layout";
import { seededRandom } from "./topology";

// A graph in 20 groups, clustered as co-occurrence graphs are.
function graphOf(nodes: number, edges: number): LayoutInput {
  const random = seededRandom(3);
  const sources = new Int32Array(edges), targets = new Int32Array(edges);
  for (let e = 0; e < edges; e++) {
    const s = Math.floor(random() * nodes);
    sources[e] = s;
    targets[e] = random() < 0.8 ? (s + 1 + Math.floor(random() * 50)) % nodes : Math.floor(random() * nodes);
  }
  const group = Int32Array.from({ length: nodes }, (_, i) => Math.floor(i / (nodes / 20)));
  return { nodeCount: nodes, sources, targets, values: new Float64Array(edges).fill(1), group };
}

const now = () => performance.now();
const overshoots = new Map<string, number[]>();

// The main thread's two caps: 5,000 nodes and 20,000 edges, and 750 and 3,000 with a coarse pointer.
for (const [nodes, edges] of [
  [5_000, 20_000],
  [750, 3_000],
]) {
  const name = `${nodes.toLocaleString("en")} nodes and ${edges.toLocaleString("en")} edges`;
  const seen: number[] = [];
  overshoots.set(name, seen);
  describe(`a layout of ${name} in ${SLICE_MS} ms slices`, () => {
    bench(
      "every slice of one layout",
      async () => {
        const steps = layoutSteps(graphOf(nodes, edges));
        for (;;) {
          const start = now();
          const out = runSlice(steps, now);
          seen.push(now() - start - SLICE_MS);
          if (out.done) break;
          // Between slices the page gets its turn, as it does in the worker and on the main thread.
          await new Promise((resolve) => setTimeout(resolve, 0));
        }
      },
      { iterations: 1, warmupIterations: 0, time: 0 },
    );
  });
}

afterAll(() => {
  for (const [name, seen] of overshoots) {
    const sorted = [...seen].sort((a, b) => a - b);
    const at = (q: number) => Math.max(0, sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]).toFixed(1);
    console.log(`${name}: slices past ${SLICE_MS} ms by p50 ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${at(1)} ms over ${sorted.length} slices (target: under 5 ms)`);
  }
});
