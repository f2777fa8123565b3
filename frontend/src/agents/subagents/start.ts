import { liveDeps, type OpenOptions } from "./open";
import { scheduler as pageScheduler, type RunStore, type Scheduler } from "./scheduler";

/** Configures the page's scheduler and closes every run when the page goes away; answers the undo. */
export function startSubagents(options: OpenOptions & { target?: EventTarget; store?: RunStore; scheduler?: Scheduler }): () => void {
  const s = options.scheduler ?? pageScheduler;
  void s.configure(liveDeps({ abortRun: (id) => s.abort(id), ...options }, options.store));
  const target = options.target ?? window;
  const unload = () => s.stop();
  target.addEventListener("pagehide", unload);
  return () => target.removeEventListener("pagehide", unload);
}
