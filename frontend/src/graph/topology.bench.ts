// @vitest-environment node
import { bench, describe } from "vitest";
import { buildTopology, type TopologyInput } from "./topology";

// 10,000 inventors over 50,000 patents, two to five inventors each.
let seed = 7;
const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296);
const records = Array.from({ length: 50_000 }, () => Array.from({ length: 2 + Math.floor(random() * 4) }, () => Math.floor(random() * 10_000)));
const offsets = new Int32Array(records.length + 1);
records.forEach((r, i) => (offsets[i + 1] = offsets[i] + r.length));
const input: TopologyInput = {
  nodeCount: 10_000,
  counts: new Int32Array(10_000).fill(1),
  sides: new Uint8Array(10_000),
  external: new Uint8Array(10_000),
  edges: { kind: 0, rowCount: records.length, sideCount: 1, rows0: { offsets, items: Int32Array.from(records.flat()) }, kept0: 10_000, minWeight: 1, capped: true },
  grouping: { kind: 0 },
  isolated: 0,
};

describe("10,000 inventors over 50,000 patents: the topology beside counting the pairs in one Map", () => {
  bench("pairs counted in one Map", () => {
    const pairs = new Map<number, number>();
    for (const r of records) {
      const v = [...new Set(r)].sort((a, b) => a - b);
      for (let i = 0; i < v.length; i++) for (let j = i + 1; j < v.length; j++) pairs.set(v[i] * 10_000 + v[j], (pairs.get(v[i] * 10_000 + v[j]) ?? 0) + 1);
    }
  });
  bench("topology", () => {
    buildTopology(input);
  });
});
