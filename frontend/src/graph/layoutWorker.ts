import { layoutSteps, runSlice, type LayoutInput } from "./layout";
import { messageKind, type WorkerScope } from "./workerScope";

/**
 * Lays out tasks {kind "layout", task, numeric} on a port in 24 ms slices,
 * with a heartbeat after each; "cancel" stops a task and "release" hands a
 * positions buffer back for the next task of that size.
 */
export function serveLayout(scope: WorkerScope, now: () => number = () => performance.now()): void {
  const cancelled = new Set<number>();
  const spare: Float32Array[] = [];
  scope.addEventListener("message", (event) => {
    const data = event.data as { task?: unknown; numeric?: unknown; buffer?: unknown };
    const kind = messageKind(data);
    if (typeof data.task !== "number") return;
    const task = data.task;
    if (kind === "cancel") return void cancelled.add(task);
    if (kind === "release") {
      if (Object.prototype.toString.call(data.buffer) === "[object ArrayBuffer]" && spare.length < 4) spare.push(new Float32Array(data.buffer as ArrayBuffer));
      return;
    }
    if (kind !== "layout") return;
    cancelled.delete(task);
    try {
      const input = data.numeric as LayoutInput;
      const reuseAt = spare.findIndex((b) => b.length === input.nodeCount * 2);
      const reuse = reuseAt >= 0 ? spare.splice(reuseAt, 1)[0] : undefined;
      const steps = layoutSteps(input, reuse);
      const slice = () => {
        if (cancelled.delete(task)) return;
        try {
          const out = runSlice(steps, now);
          if (out.done) {
            const { positions, groupCentres } = out.result;
            scope.postMessage({ kind: "done", task, positions, groupCentres }, [positions.buffer as ArrayBuffer, groupCentres.buffer as ArrayBuffer]);
            return;
          }
          scope.postMessage({ kind: "heartbeat", task, stage: out.stage, progress: out.progress });
          setTimeout(slice, 0);
        } catch (error) {
          scope.postMessage({ kind: "failed", task, error: error instanceof Error ? error.message : String(error) });
        }
      };
      slice();
    } catch (error) {
      scope.postMessage({ kind: "failed", task, error: error instanceof Error ? error.message : String(error) });
    }
  });
  scope.postMessage({ kind: "ready" });
}
