import { SERIES_COLORS } from "../records/attributes";
import type { LayoutResult, LayoutStage } from "./layout";
import { LayoutPool, MainThreadLayout, type LayoutWorkerLike } from "./pool";
import type { GraphRequest } from "./request";
import { buildTopology, type Topology, type TopologyInput } from "./topology";
import { messageKind } from "./workerScope";

export interface GraphViewOptions {
  canvas: HTMLCanvasElement;
  /** Module workers by default; tests hand in port shims. */
  spawnTopology?: () => LayoutWorkerLike;
  spawnLayout?: () => LayoutWorkerLike;
  cores?: number;
  coarsePointer?: boolean;
  onProgress?(stage: LayoutStage, progress: number): void;
  onFallback?(reason: string): void;
}

export interface GraphView {
  /** Builds, lays out and draws a chart's graph; fails with the error the chart shows. */
  show(request: GraphRequest): Promise<{ topology: Topology; layout: LayoutResult }>;
  readonly onMainThread: boolean;
  destroy(): void;
}

const topologyWorker = (): LayoutWorkerLike => new Worker(new URL("./topology.worker.ts", import.meta.url), { type: "module" });
const layoutWorker = (): LayoutWorkerLike => new Worker(new URL("./layout.worker.ts", import.meta.url), { type: "module" });

/** Asks the topology worker for one topology; the worker announces itself before it answers. */
function topologyFrom(worker: LayoutWorkerLike, ready: Promise<void>, id: number, input: TopologyInput): Promise<Topology> {
  return ready.then(
    () =>
      new Promise<Topology>((resolve, reject) => {
        worker.addEventListener("message", (event) => {
          const data = (event as MessageEvent).data as { id?: number; topology?: Topology; error?: string };
          if (data?.id !== id) return;
          const kind = messageKind(data);
          if (kind === "done" && data.topology) resolve(data.topology);
          else if (kind === "failed") reject(new Error(data.error ?? "topology failed"));
        });
        worker.postMessage({ kind: "topology", id, numeric: input });
      }),
  );
}

function draw(canvas: HTMLCanvasElement, request: GraphRequest, topology: Topology, { positions }: LayoutResult) {
  const context = canvas.getContext("2d");
  if (!context) return;
  const { width, height } = canvas;
  const pad = 24;
  const x = (i: number) => pad + positions[i * 2] * (width - pad * 2);
  const y = (i: number) => pad + positions[i * 2 + 1] * (height - pad * 2);
  context.clearRect(0, 0, width, height);
  context.globalAlpha = 0.25;
  context.strokeStyle = "#888";
  for (let e = 0; e < topology.sources.length; e++) {
    context.lineWidth = Math.min(4, 0.5 + Math.log2(topology.values[e] || 1));
    context.beginPath();
    context.moveTo(x(topology.sources[e]), y(topology.sources[e]));
    context.lineTo(x(topology.targets[e]), y(topology.targets[e]));
    context.stroke();
  }
  context.globalAlpha = 1;
  const maxCount = Math.max(1, ...topology.counts);
  const labelled = Array.from(topology.nodes.keys()).sort((a, b) => topology.counts[b] - topology.counts[a]).slice(0, 30);
  for (let i = 0; i < topology.nodes.length; i++) {
    const g = topology.group[i];
    context.fillStyle = g >= 0 ? SERIES_COLORS[g % SERIES_COLORS.length] : "#8B8B8B";
    context.beginPath();
    context.arc(x(i), y(i), 3 + 9 * Math.sqrt(topology.counts[i] / maxCount), 0, 2 * Math.PI);
    context.fill();
  }
  context.fillStyle = "#333";
  context.font = "11px sans-serif";
  for (const i of labelled) context.fillText(request.labels[topology.nodes[i]] ?? "", x(i) + 8, y(i) + 4);
}

/** The graph canvas of a chart: topology in a worker, layout in the pool, drawing on a 2D canvas. */
export function createGraphView(options: GraphViewOptions): GraphView {
  const cores = options.cores ?? (typeof navigator !== "undefined" ? navigator.hardwareConcurrency : undefined);
  const pool = new LayoutPool({
    spawn: options.spawnLayout ?? layoutWorker,
    cores,
    mainThread: new MainThreadLayout({ coarsePointer: options.coarsePointer ?? matchMedia?.("(pointer: coarse)")?.matches ?? false }),
    onFallback: options.onFallback,
  });
  let topology: LayoutWorkerLike | null = null;
  let topologyReady: Promise<void> = Promise.resolve();
  try {
    topology = (options.spawnTopology ?? topologyWorker)();
    const worker = topology;
    topologyReady = new Promise((resolve) =>
      worker.addEventListener("message", (event) => {
        if (messageKind((event as MessageEvent).data) === "ready") resolve();
      }),
    );
  } catch {
    topology = null;
  }
  let nextId = 1;
  let current: { cancel(): void } | null = null;
  return {
    get onMainThread() {
      return pool.onMainThread;
    },
    async show(request) {
      current?.cancel();
      const id = nextId++;
      const built = topology ? await topologyFrom(topology, topologyReady, id, request.input) : buildTopology(request.input);
      const run = pool.layout(
        { nodeCount: built.nodes.length, sources: built.sources, targets: built.targets, values: built.values, group: built.group },
        { urgent: true, onHeartbeat: options.onProgress },
      );
      current = run;
      const layout = await run.result;
      if (current === run) current = null;
      draw(options.canvas, request, built, layout);
      return { topology: built, layout };
    },
    destroy() {
      current?.cancel();
      pool.dispose();
      topology?.terminate();
    },
  };
}
