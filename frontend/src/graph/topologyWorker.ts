import { buildTopology, topologyBuffers, type TopologyInput } from "./topology";
import { messageKind, type WorkerScope } from "./workerScope";

/** Answers topology requests {kind "topology", id, numeric} on a port; announces itself with "ready". */
export function serveTopology(scope: WorkerScope): void {
  scope.addEventListener("message", (event) => {
    const data = event.data as { id?: unknown; numeric?: unknown };
    if (messageKind(data) !== "topology" || typeof data.id !== "number") return;
    try {
      const topology = buildTopology(data.numeric as TopologyInput);
      scope.postMessage({ kind: "done", id: data.id, topology }, topologyBuffers(topology));
    } catch (error) {
      scope.postMessage({ kind: "failed", id: data.id, error: error instanceof Error ? error.message : String(error) });
    }
  });
  scope.postMessage({ kind: "ready" });
}
