// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { liveDeps } from "../subagents/open";
import { Scheduler, TEXTS, type RunContext, type StreamPart } from "../subagents/scheduler";
import { Publisher } from "./publisher";
import { clock, turnsCloud } from "./testing";
import { TURN_FUNCTIONS as F } from "./texts";

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

const flush = () => vi.advanceTimersByTimeAsync(0);

/** A scheduler whose cloud runs are published, with one run the test steps through by hand. */
function setUp() {
  const cloud = turnsCloud();
  cloud.cloud.on("turns:accept", { from: 1, database: "db-1" });
  const publisher = new Publisher({ cloud: cloud.cloud, holder: "holder-1", clock });
  const scheduler = new Scheduler(clock);
  const store = { load: async () => null, save: async () => undefined };
  void scheduler.configure(liveDeps({ client: cloud.cloud, holder: () => "holder-1", runnable: () => true, publisher, abortRun: (id) => scheduler.abort(id) }, store));
  let push: (p: StreamPart) => void = () => undefined;
  let end: (error?: Error) => void = () => undefined;
  let context: RunContext | undefined;
  scheduler.register("m", async function* (_first, ctx) {
    context = ctx;
    const queue: StreamPart[] = [];
    let wake: (() => void) | undefined;
    let done: Error | null | undefined;
    push = (p) => (queue.push(p), wake?.());
    end = (error) => ((done = error ?? null), wake?.());
    for (;;) {
      while (queue.length) yield queue.shift()!;
      if (done === null) return;
      if (done) throw done;
      await new Promise<void>((r) => (wake = r));
    }
  });
  scheduler.enqueue([{ id: "child-1", turn: "turn-c", parent: "agent-1", title: "Prior art", prompt: "look", selection: "m" }]);
  return { cloud, publisher, scheduler, push: (...ps: StreamPart[]) => ps.forEach((p) => push(p)), end: (e?: Error) => end(e), ctx: () => context };
}

describe("a published subagent run", () => {
  it("seals its parts after each step, from the position its acceptance gave, with no live tail", async () => {
    const { cloud, push } = setUp();
    await flush();
    push({ type: "start-step" }, { type: "text-start", id: "t" }, { type: "text-delta", id: "t", delta: "Found two" }, { type: "text-end", id: "t" }, { type: "finish-step" });
    await flush();
    const writes = cloud.calls(F.stream).map((c) => c.args as Record<string, unknown>);
    expect(writes.at(-1)).toMatchObject({ turn: "turn-c", from: 1, tail: [] });
    expect(cloud.stored.get("turn-c")).toEqual([undefined, { type: "step-start" }, { type: "text", text: "Found two", state: "done" }]);
  });

  it.each([
    ["no reason", undefined, { outcome: "completed", heard: 0 }],
    ["a cancel", "cancel", { outcome: "stopped" }],
    ["an error", new Error("Search failed"), { outcome: "failed", error: "Search failed" }],
  ])("settles an end with %s", async (_name, how, settle) => {
    const { cloud, scheduler, push, end } = setUp();
    await flush();
    push({ type: "start-step" });
    await flush();
    if (how === "cancel") scheduler.abort("child-1");
    else end(how as Error | undefined);
    await vi.advanceTimersByTimeAsync(2_000);
    const settles = cloud.calls(F.settle).map((c) => c.args);
    expect(settles).toHaveLength(1);
    expect(settles[0]).toMatchObject({ turn: "turn-c", holder: "holder-1", ...settle });
    if (how !== undefined) expect(settles[0]).not.toHaveProperty("heard");
  });

  it("is cancelled here when the cloud stops its turn", async () => {
    const { cloud, publisher, push, ctx } = setUp();
    await flush();
    cloud.answer(F.stream, { control: "stop", reason: "user" });
    push({ type: "start-step" }, { type: "finish-step" });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(ctx()!.signal.aborted).toBe(true);
    expect(ctx()!.signal.reason).toBe(TEXTS.cancelled);
    expect(publisher.get("turn-c")).toBeUndefined();
    expect(cloud.calls(F.settle)[0]!.args).toMatchObject({ outcome: "stopped" });
  });
});
