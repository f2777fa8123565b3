import type { LayoutWorkerLike } from "../graph/pool";
import type { WorkerScope } from "../graph/workerScope";

/** A worker module run over a message port, as the page's worker would be. */
export function portWorker(serve: (scope: WorkerScope) => void): LayoutWorkerLike {
  const { port1, port2 } = new MessageChannel();
  serve(port2 as unknown as WorkerScope);
  port2.start();
  port1.start();
  return {
    postMessage: (message, transfer) => port1.postMessage(message, transfer ?? []),
    addEventListener: (type, listener) => {
      if (type === "message") port1.addEventListener("message", listener as (event: MessageEvent) => void);
    },
    terminate: () => {
      port1.close();
      port2.close();
    },
  };
}
