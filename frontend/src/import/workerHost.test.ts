import { afterEach, describe, expect, it, vi } from "vitest";
import type { WorkerScope } from "../graph/workerScope";
import { portWorker } from "../test/workerPorts";
import { runWorker, WORKER_TIMEOUT_MS } from "./workerHost";

/** A worker whose behaviour on being posted to the test decides; it records its termination. */
class StandIn extends EventTarget {
  terminated = 0;
  posted: unknown[] = [];
  constructor(private readonly onPost: (self: StandIn, message: unknown) => void = () => {}) {
    super();
  }
  postMessage(message: unknown) {
    this.posted.push(message);
    this.onPost(this, message);
  }
  terminate() {
    this.terminated++;
  }
}

const asWorker = (w: unknown) => w as Worker;

afterEach(() => {
  vi.useRealTimers();
});

describe("runWorker", () => {
  it("answers the worker's reply and ends the worker", async () => {
    const seen: unknown[] = [];
    const port = portWorker((scope: WorkerScope) =>
      scope.addEventListener("message", (event) => {
        seen.push(event.data);
        scope.postMessage({ ok: true, echo: (event.data as { n: number }).n + 1 });
      }),
    );
    const terminate = vi.spyOn(port, "terminate");
    const bytes = new Uint8Array([1, 2, 3]);
    const answer = await runWorker<{ ok: boolean; echo: number }>(() => asWorker(port), { n: 41, bytes }, [bytes.buffer]);
    expect(answer).toEqual({ ok: true, echo: 42 });
    expect(seen).toHaveLength(1);
    expect(terminate).toHaveBeenCalledTimes(1);
    expect(bytes.byteLength).toBe(0); // the buffer went to the worker
  });

  it.each([
    ["throws while handling the message", (w: StandIn) => queueMicrotask(() => w.dispatchEvent(new Event("error")))],
    ["answers something that cannot be read", (w: StandIn) => queueMicrotask(() => w.dispatchEvent(new MessageEvent("messageerror")))],
    ["replies with nothing", (w: StandIn) => queueMicrotask(() => w.dispatchEvent(new MessageEvent("message", { data: undefined })))],
  ])("answers null when the worker %s, and ends it", async (_name, onPost) => {
    const worker = new StandIn(onPost);
    expect(await runWorker(() => asWorker(worker), { go: 1 })).toBeNull();
    expect(worker.terminated).toBe(1);
  });

  it("answers null when the worker module fails to load, before any reply", async () => {
    const worker = new StandIn();
    const answer = runWorker(() => {
      // A module that cannot be fetched or parsed reports an error event after construction.
      queueMicrotask(() => worker.dispatchEvent(new Event("error")));
      return asWorker(worker);
    }, {});
    expect(await answer).toBeNull();
    expect(worker.terminated).toBe(1);
  });

  it("answers null when the worker cannot be created or posted to", async () => {
    expect(
      await runWorker(() => {
        throw new DOMException("blocked", "SecurityError");
      }, {}),
    ).toBeNull();
    const refusing = new StandIn(() => {
      throw new DOMException("cannot clone", "DataCloneError");
    });
    expect(await runWorker(() => asWorker(refusing), { f: () => 1 })).toBeNull();
    expect(refusing.terminated).toBe(1);
  });

  it("gives up on a hanging worker at the time-out and ignores its late reply", async () => {
    vi.useFakeTimers();
    const worker = new StandIn();
    let answer: unknown = "pending";
    void runWorker(() => asWorker(worker), {}).then((value) => (answer = value));
    await vi.advanceTimersByTimeAsync(WORKER_TIMEOUT_MS - 1);
    expect(answer).toBe("pending");
    expect(worker.terminated).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toBeNull();
    expect(worker.terminated).toBe(1);
    worker.dispatchEvent(new MessageEvent("message", { data: { ok: true } }));
    await vi.advanceTimersByTimeAsync(0);
    expect(answer).toBeNull();
    expect(worker.terminated).toBe(1);
  });

  it("honours a shorter time-out", async () => {
    vi.useFakeTimers();
    const worker = new StandIn();
    const answer = runWorker(() => asWorker(worker), {}, undefined, 50);
    await vi.advanceTimersByTimeAsync(50);
    expect(await answer).toBeNull();
  });
});
