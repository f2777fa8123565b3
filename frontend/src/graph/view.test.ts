// @vitest-environment node
import { expect, it, vi } from "vitest";
import { portWorker } from "../test/workerPorts";
import { serveLayout } from "./layoutWorker";
import { topologyRequest } from "./request";
import { serveTopology } from "./topologyWorker";
import { createGraphView } from "./view";

it("builds the topology and the layout in their workers and never falls back", async () => {
  const onFallback = vi.fn();
  // A 2D context that records the shapes drawn; jsdom draws nothing.
  const drawn = { arc: 0, lineTo: 0, labels: [] as string[] };
  const context = new Proxy({}, {
    get: (_t, name) =>
      name === "arc" ? () => void drawn.arc++ : name === "lineTo" ? () => void drawn.lineTo++ : name === "fillText" ? (text: string) => void drawn.labels.push(text) : () => {},
    set: () => true,
  });
  const canvas = { width: 300, height: 200, getContext: () => context } as unknown as HTMLCanvasElement;
  const stages: string[] = [];
  const view = createGraphView({
    canvas,
    spawnTopology: () => portWorker(serveTopology),
    spawnLayout: () => portWorker(serveLayout),
    cores: 2,
    coarsePointer: false,
    onFallback,
    onProgress: (stage) => stages.push(stage),
  });
  const values = new Map<string, unknown>([["EP1", ["Ada", "Bo"]], ["EP2", ["Bo", "Cy"]], ["EP3", ["Dee"]]]);
  const request = topologyRequest(
    { type: "graph", relation: { kind: "cooccurrence", axis: { kind: "list", attribute: "inventors" } }, groupBy: { kind: "community" }, limit: 50, isolated: false },
    [...values.keys()],
    { values: () => values },
  );
  const { topology, layout } = await view.show(request);
  view.destroy();
  expect(Array.from(topology.nodes, (n) => request.labels[n])).toEqual(["Bo", "Ada", "Cy"]);
  expect([drawn.arc, drawn.lineTo, drawn.labels.sort()]).toEqual([3, 2, ["Ada", "Bo", "Cy"]]);
  expect(layout.positions.length).toBe(6);
  expect([view.onMainThread, onFallback.mock.calls.length]).toEqual([false, 0]);
});
