import { afterEach, describe, expect, it, vi } from "vitest";
import { layoutHash, layoutSteps, runSlice, type LayoutInput } from "./layout";
import { serveLayout } from "./layoutWorker";
import { LayoutPool, MainThreadLayout, OVER_MAIN_THREAD_CAPS, checkMainThreadCaps, STOPPED_RESPONDING, workerCount, type LayoutWorkerLike } from "./pool";
import { portWorker } from "../test/workerPorts";

const ring = (n: number): LayoutInput => ({
  nodeCount: n,
  sources: Int32Array.from({ length: n }, (_, i) => i),
  targets: Int32Array.from({ length: n }, (_, i) => (i + 1) % n),
  values: new Float64Array(n).fill(1),
  group: Int32Array.from({ length: n }, (_, i) => i % 2),
});

/** The real layout module over a port, on a clock where each step fills a slice. */
function layoutPort(): LayoutWorkerLike {
  let t = 0;
  return portWorker((scope) => serveLayout(scope, () => (t += 30)));
}

/** A worker the test speaks for. */
function scriptedWorker() {
  const listeners: ((e: MessageEvent | Event) => void)[] = [];
  const errors: ((e: Event) => void)[] = [];
  const worker = {
    sent: [] as { kind: string; task: number }[],
    terminated: false,
    postMessage: (m: unknown) => void worker.sent.push(m as { kind: string; task: number }),
    addEventListener: (type: string, listener: (e: MessageEvent | Event) => void) => void (type === "error" ? errors : listeners).push(listener),
    terminate: () => void (worker.terminated = true),
    say: (data: unknown) => listeners.forEach((l) => l(new MessageEvent("message", { data }))),
    fail: () => errors.forEach((l) => l(new Event("error"))),
  };
  return worker;
}

const mainThread = () => new MainThreadLayout({ coarsePointer: false }, () => 0);

afterEach(() => {
  vi.useRealTimers();
});

describe("layout", () => {
  it("runs its stages in slices and places every node in the unit square", () => {
    let t = 0;
    const steps = layoutSteps(ring(30));
    const stages: string[] = [];
    for (;;) {
      const out = runSlice(steps, () => (t += 10), 0);
      if (out.done) {
        expect(out.result.positions.length).toBe(60);
        expect(Array.from(out.result.positions).every((v) => v >= 0 && v <= 1)).toBe(true);
        expect(out.result.groupCentres.length).toBe(4);
        break;
      }
      stages.push(out.stage);
    }
    expect(new Set(stages)).toEqual(new Set(["compile", "place", "refine", "pack", "groups", "finish"]));
  });

  it("hashes equal inputs alike and different ones apart", () => {
    expect(layoutHash(ring(5))).toBe(layoutHash(ring(5)));
    const other = ring(5);
    other.values[2] = 2;
    expect(layoutHash(other)).not.toBe(layoutHash(ring(5)));
  });
});

describe("main thread", () => {
  it.each([
    [false, 5_001, 0, true],
    [false, 5_000, 20_001, true],
    [false, 5_000, 20_000, false],
    [true, 751, 0, true],
    [true, 750, 3_001, true],
    [true, 750, 3_000, false],
  ])("coarse %s, %i nodes, %i edges refused: %s", async (coarsePointer, nodes, edges, refused) => {
    const input: LayoutInput = { nodeCount: nodes, sources: new Int32Array(edges), targets: new Int32Array(edges), values: new Float64Array(edges) };
    const layout = new MainThreadLayout({ coarsePointer }, () => 0);
    if (refused) expect(() => checkMainThreadCaps(input, layout.caps)).toThrow(OVER_MAIN_THREAD_CAPS);
    else expect(() => checkMainThreadCaps(input, layout.caps)).not.toThrow();
  });

  it("reuses the finished layout for an equal input", async () => {
    const layout = mainThread();
    const first = await layout.run(ring(8));
    expect(await layout.run(ring(8))).toBe(first);
    await expect(layout.run({ ...ring(2), nodeCount: 6_000 })).rejects.toThrow(OVER_MAIN_THREAD_CAPS);
  });
});

describe("layout pool", () => {
  it.each([
    [undefined, 3],
    [1, 1],
    [2, 1],
    [3, 2],
    [16, 3],
  ])("%s cores give %i workers", (cores, count) => expect(workerCount(cores)).toBe(count));

  it("lays out in a worker over a port with heartbeats and no fallback", async () => {
    const onFallback = vi.fn();
    const pool = new LayoutPool({ spawn: layoutPort, cores: 2, mainThread: mainThread(), onFallback });
    const beats: string[] = [];
    const { result } = pool.layout(ring(12), { onHeartbeat: (stage) => beats.push(stage) });
    const done = await result;
    pool.dispose();
    expect(done.positions.length).toBe(24);
    expect(beats.slice(0, 2)).toEqual(["compile", "place"]);
    expect(onFallback).not.toHaveBeenCalled();
  });

  it.each([
    ["not ready within 10,000 ms", (_w: ReturnType<typeof scriptedWorker>) => vi.advanceTimersByTime(10_000)],
    ["an error event", (w: ReturnType<typeof scriptedWorker>) => w.fail()],
    ["a failed task", (w: ReturnType<typeof scriptedWorker>) => (w.say({ kind: "ready" }), w.say({ kind: "failed", task: 1, error: "x" }))],
  ])("moves to the main thread on %s", async (_name, trigger) => {
    vi.useFakeTimers();
    const workers: ReturnType<typeof scriptedWorker>[] = [];
    const onFallback = vi.fn();
    const pool = new LayoutPool({ spawn: () => (workers.push(scriptedWorker()), workers.at(-1)!), cores: 2, mainThread: mainThread(), onFallback });
    const { result } = pool.layout(ring(4));
    trigger(workers[0]);
    await vi.runAllTimersAsync();
    expect((await result).positions.length).toBe(8);
    expect([pool.onMainThread, workers[0].terminated, onFallback.mock.calls.length]).toEqual([true, true, 1]);
  });

  it("falls back when the worker cannot be made", async () => {
    const pool = new LayoutPool({ spawn: () => { throw new Error("no workers"); }, mainThread: mainThread() });
    expect(pool.onMainThread).toBe(true);
    expect((await pool.layout(ring(3)).result).positions.length).toBe(6);
  });

  it("stops a worker silent for 30,000 ms twice, fails its job and serves the queue on a new worker", async () => {
    vi.useFakeTimers();
    const workers: ReturnType<typeof scriptedWorker>[] = [];
    const pool = new LayoutPool({ spawn: () => (workers.push(scriptedWorker()), workers.at(-1)!), cores: 2, mainThread: mainThread() });
    workers[0].say({ kind: "ready" });
    const first = pool.layout(ring(4)).result.catch((e: Error) => e.message);
    const second = pool.layout(ring(5));
    workers[0].say({ kind: "heartbeat", task: 1, stage: "refine", progress: 0.5 });
    vi.advanceTimersByTime(59_999);
    expect(workers[0].terminated).toBe(false);
    vi.advanceTimersByTime(1);
    expect(await first).toBe(STOPPED_RESPONDING);
    expect([workers[0].terminated, workers.length]).toEqual([true, 2]);
    workers[1].say({ kind: "ready" });
    expect(workers[1].sent.map((m) => [m.kind, m.task])).toEqual([["layout", 2]]);
    second.cancel();
    expect(workers[1].sent.at(-1)).toEqual({ kind: "cancel", task: 2 });
    await expect(second.result).rejects.toThrow("cancelled");
    pool.dispose();
  });

  it("serves the first queue first, drops a cancelled queued job and hands released buffers back", () => {
    const workers: ReturnType<typeof scriptedWorker>[] = [];
    const pool = new LayoutPool({ spawn: () => (workers.push(scriptedWorker()), workers.at(-1)!), cores: 2, mainThread: mainThread() });
    const later = pool.layout(ring(3));
    const dropped = pool.layout(ring(3), { urgent: true });
    pool.layout(ring(4), { urgent: true });
    dropped.cancel();
    later.result.catch(() => {});
    dropped.result.catch(() => {});
    workers[0].say({ kind: "ready" });
    expect(workers[0].sent.map((m) => m.task)).toEqual([3]);
    const buffer = new ArrayBuffer(8);
    pool.release(3, buffer);
    expect(workers[0].sent.at(-1)).toEqual({ kind: "release", task: 3, buffer });
    pool.dispose();
  });
});
