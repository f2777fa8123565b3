// One conversion, one worker: a crash, a hang or a hostile file ends only that call.

export const WORKER_TIMEOUT_MS = 120_000;

/**
 * Starts a fresh worker, posts `message` and answers the worker's first reply. The worker is terminated after
 * its reply, an error or the time-out. Every failure (the worker cannot be created or loaded, it throws, it hangs,
 * its reply cannot be read) answers null, "no result"; checking the reply's shape is the caller's.
 */
export function runWorker<T>(
  create: () => Worker,
  message: unknown,
  transfer?: Transferable[],
  timeoutMs = WORKER_TIMEOUT_MS,
): Promise<T | null> {
  return new Promise((resolve) => {
    let worker: Worker | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let settled = false;
    const finish = (answer: T | null) => {
      if (settled) return;
      settled = true;
      if (timer !== undefined) clearTimeout(timer);
      try {
        worker?.terminate();
      } catch {
        // A worker that cannot even be terminated is gone already.
      }
      resolve(answer);
    };
    try {
      worker = create();
      timer = setTimeout(() => finish(null), timeoutMs);
      worker.addEventListener("message", (event: MessageEvent) => finish((event.data ?? null) as T | null));
      worker.addEventListener("error", () => finish(null));
      worker.addEventListener("messageerror", () => finish(null));
      worker.postMessage(message, transfer ?? []);
    } catch {
      finish(null);
    }
  });
}
