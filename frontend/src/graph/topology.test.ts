// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { GraphChart } from "../workspace/dashboard/config";
import { topologyRequest } from "./request";
import { EdgeList, buildTopology, type TopologyInput } from "./topology";
import { serveTopology } from "./topologyWorker";

/** Co-occurrence input over records given as lists of value numbers. */
function cooccurrence(records: number[][], nodeCount: number, extra: Partial<TopologyInput> & { minWeight?: number; capped?: boolean } = {}): TopologyInput {
  const offsets = new Int32Array(records.length + 1);
  records.forEach((r, i) => (offsets[i + 1] = offsets[i] + r.length));
  const { minWeight = 1, capped = false, ...rest } = extra;
  return {
    nodeCount,
    counts: new Int32Array(nodeCount).fill(1),
    sides: new Uint8Array(nodeCount),
    external: new Uint8Array(nodeCount),
    edges: { kind: 0, rowCount: records.length, sideCount: 1, rows0: { offsets, items: Int32Array.from(records.flat()) }, kept0: nodeCount, minWeight, capped },
    grouping: { kind: 0 },
    isolated: 1,
    ...rest,
  };
}

const edges = (t: { sources: Int32Array; targets: Int32Array; values: Float64Array }) =>
  Array.from(t.sources, (s, i) => [s, t.targets[i], t.values[i]]);

describe("topology", () => {
  it.each([
    ["one shared patent at minCount 2 draws no edge", [[0, 1]], 2, []],
    ["two shared patents at minCount 2 draw one", [[0, 1], [1, 0, 0]], 2, [[0, 1, 2]]],
    ["each pair of a record counts once", [[2, 0, 1]], 1, [[0, 1, 1], [0, 2, 1], [1, 2, 1]]],
  ])("%s", (_name, records, minWeight, expected) => {
    expect(edges(buildTopology(cooccurrence(records as number[][], 3, { minWeight: minWeight as number })))).toEqual(expected);
  });

  it("keeps a record's 128 lowest values when capped", () => {
    const record = Array.from({ length: 130 }, (_, i) => 129 - i);
    const t = buildTopology(cooccurrence([record], 130, { capped: true, isolated: 0 }));
    expect(t.nodes.length).toBe(128);
    expect(Math.max(...t.nodes)).toBe(127);
    expect(t.sources.length).toBe((128 * 127) / 2);
  });

  it("starts the edge list with room for at most 2^20 and grows it", () => {
    expect(new EdgeList(5_000_000).capacity).toBe(1 << 20);
    const list = new EdgeList(2);
    for (let i = 0; i < 5; i++) list.push(i, i + 1, 1);
    expect([list.length, list.capacity, Array.from(list.targets.subarray(0, 5))]).toEqual([5, 8, [1, 2, 3, 4, 5]]);
  });

  it("numbers bipartite side-1 values after side 0", () => {
    const input = cooccurrence([[0, 1]], 3);
    input.edges = { ...input.edges, kind: 0, sideCount: 2, kept0: 2, kept1: 1, rows1: { offsets: Int32Array.from([0, 1]), items: Int32Array.from([0]) } } as TopologyInput["edges"];
    expect(edges(buildTopology(input))).toEqual([[0, 2, 1], [1, 2, 1]]);
  });

  it("links citing records to the kept records they cite, weight 1, targets sorted", () => {
    const t = buildTopology({
      ...cooccurrence([], 4),
      edges: { kind: 1, count: 4, offsets: Int32Array.from([0, 3, 3, 4, 4]), items: Int32Array.from([3, 1, 2, 0]), keep: Uint8Array.from([1, 1, 0, 1]), bound: 4 },
    });
    expect(edges(t)).toEqual([[0, 1, 1], [0, 3, 1]]);
  });

  it("drops nodes without edges unless isolated ones are kept, and renumbers the rest", () => {
    const t = buildTopology(cooccurrence([[1, 3], [2]], 4, { isolated: 0, counts: Int32Array.from([5, 6, 7, 8]) }));
    expect([Array.from(t.nodes), Array.from(t.counts), edges(t)]).toEqual([[1, 3], [6, 8], [[0, 1, 1]]]);
  });

  it("groups by category value, by record, and by communities the same way each time", () => {
    const base = cooccurrence([[0, 1], [2, 3]], 4);
    const byValue = buildTopology({ ...base, grouping: { kind: 1, valueCount: 3, values: Int32Array.from([2, 2, 0, -1]) } });
    expect([Array.from(byValue.group), Array.from(byValue.groupSizes)]).toEqual([[2, 2, 0, -1], [1, 0, 2]]);
    const byRecord = buildTopology({ ...base, grouping: { kind: 1, valueCount: 2, byRecord: Int32Array.from([1, 0, 1, 0]) } });
    expect(Array.from(byRecord.group)).toEqual([1, 0, 1, 0]);
    // Two triangles joined by one light edge: two communities.
    const triangles = cooccurrence([[0, 1], [1, 2], [0, 2], [3, 4], [4, 5], [3, 5], [2, 3]], 6, { grouping: { kind: 2 } });
    const once = buildTopology(triangles);
    expect(Array.from(once.group)).toEqual([0, 0, 0, 1, 1, 1]);
    expect(Array.from(buildTopology(triangles).group)).toEqual(Array.from(once.group));
  });
});

describe("topology worker", () => {
  it("announces itself, answers by kind with transferred buffers and reports a failure", async () => {
    const { port1, port2 } = new MessageChannel();
    const answers: { kind: string; id?: number; topology?: { nodes: Int32Array }; error?: string }[] = [];
    const got = (n: number) => new Promise<void>((resolve) => {
      port1.onmessage = (e) => {
        answers.push(e.data);
        if (answers.length >= n) resolve();
      };
    });
    port2.start();
    const ready = got(1);
    serveTopology(port2 as unknown as import("./workerScope").WorkerScope);
    await ready;
    const more = got(3);
    port1.postMessage({ id: 9, numeric: cooccurrence([[0, 1]], 2) });
    port1.postMessage({ kind: "topology", id: 1, numeric: cooccurrence([[0, 1]], 2) });
    port1.postMessage({ kind: "topology", id: 2, numeric: { edges: null } });
    await more;
    port1.close();
    expect(answers.map((a) => [a.kind, a.id])).toEqual([["ready", undefined], ["done", 1], ["failed", 2]]);
    expect(Array.from(answers[1].topology!.nodes)).toEqual([0, 1]);
  });
});

describe("chart to request", () => {
  const patents = new Map<string, unknown>([
    ["EP1", ["Ada", "Bo"]],
    ["EP2", ["Ada", "Bo", "Cy"]],
    ["EP3", ["Ada"]],
    ["EP4", ["Dee"]],
    ["EP5", ["Cy", "Ada", "Ada"]],
  ]);
  const config: GraphChart = { type: "graph", relation: { kind: "cooccurrence", axis: { kind: "list", attribute: "inventors" } }, groupBy: { kind: "community" }, limit: 50, isolated: false };

  it("builds inventor collaboration over five patents", () => {
    const { input, labels } = topologyRequest(config, [...patents.keys()], { values: () => patents });
    expect(labels).toEqual(["Ada", "Bo", "Cy", "Dee"]);
    expect(Array.from(input.counts)).toEqual([4, 2, 2, 1]);
    const t = buildTopology(input);
    expect(Array.from(t.nodes, (n) => labels[n])).toEqual(["Ada", "Bo", "Cy"]);
    expect(edges(t)).toEqual([[0, 1, 2], [0, 2, 2], [1, 2, 1]]);
    expect(t.groupSizes.reduce((a, b) => a + b, 0)).toBe(3);
  });

  it("keeps only the top values by count", () => {
    const { labels, input } = topologyRequest({ ...config, limit: 2 as never }, [...patents.keys()], { values: () => patents });
    expect(labels).toEqual(["Ada", "Bo"]);
    expect(edges(buildTopology(input))).toEqual([[0, 1, 2]]);
  });
});
