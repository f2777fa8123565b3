// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { cloudWorkflowStore, WORKFLOW_FUNCTIONS } from "../workflows/cloudStore";
import { scriptAgentFunctions } from "./functions";
import { Scheduler, type RunContext, type StreamPart } from "./scheduler";
import type { WaitResult } from "./wait";
import { startSubagents } from "./start";
import { schedulerWaitWorld, waitHandler } from "./waitWorld";

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

describe("spawning, waiting and cancelling on one scheduler", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("wakes a wait on started work when the subagents end, and cancels one by id", async () => {
    const s = new Scheduler();
    const finish = new Map<string, () => void>();
    await s.configure({
      store: { load: async () => null, save: async () => {} },
      open: async () => ({ step: () => true, end: async () => {} }),
      close: async () => {},
      runnable: () => true,
    });
    s.register("sel", async function* (_f, ctx: RunContext): AsyncIterable<StreamPart> {
      await new Promise<void>((r) => finish.set(ctx.agent, r));
      yield { type: "text-delta", id: "t", delta: "ok" };
    });
    let n = 0;
    const fns = scriptAgentFunctions({
      scheduler: s,
      caller: "root",
      spawn: { scheduler: s, parent: "root", selection: "sel", window: true, create: async (c) => ({ agents: c.map(() => ({ agent: `k${++n}` })), group: "g" }) },
    });
    const spawned = (await fns.spawnAgents!({ agents: [{ prompt: "one" }, { prompt: "two" }, { prompt: "three" }] })) as { agents: { agent: string }[] };
    const ids = spawned.agents.map((a) => a.agent);
    await flush();
    expect(await fns.cancelAgent!({ agent: "k3" })).toEqual({ agent: "k3", status: "aborted" });
    await expect(fns.cancelAgent!({ agent: "zz" })).rejects.toThrow("zz is not a subagent this conversation started.");

    const world = schedulerWaitWorld({ scheduler: s, role: "root", caller: "root", userQueued: () => false, unread: () => [] });
    const wait = waitHandler({ world, started: () => ids, reported: new Set(["k3"]), clock: { now: () => Date.now(), setTimeout: (f, ms) => setTimeout(f, ms), clearTimeout: (h) => clearTimeout(h as number) } });
    const waiting = wait({}, {}) as Promise<WaitResult>;
    finish.get("k1")!();
    await flush();
    finish.get("k2")!();
    await flush();
    const result = await waiting;
    expect(result.woke).toEqual(["done"]);
    expect(result.agents).toEqual([
      { agent: "k1", title: "one", status: "completed" },
      { agent: "k2", title: "two", status: "completed" },
    ]);
  });
});

describe("the page's scheduler", () => {
  it("closes every run when the page goes away", async () => {
    const s = new Scheduler();
    const page = new EventTarget();
    const cloud = new FakeCloud();
    const undo = startSubagents({ client: cloud, holder: () => "dev", runnable: () => true, target: page, scheduler: s, store: { load: async () => null, save: async () => {} } });
    s.enqueue([{ id: "k1", parent: "root", title: "t", prompt: "p", selection: "nowhere" }]);
    await flush();
    page.dispatchEvent(new Event("pagehide"));
    expect(s.get("k1")).toMatchObject({ status: "error", error: "Stopped when the app closed." });
    undo();
  });
});

describe("the cloud workflow store", () => {
  it("calls the backend's functions and reads their answers", async () => {
    const cloud = new FakeCloud()
      .on(WORKFLOW_FUNCTIONS.create, "wf9")
      .on(WORKFLOW_FUNCTIONS.update, false)
      .on(WORKFLOW_FUNCTIONS.advance, ["wf9", 3])
      .on(WORKFLOW_FUNCTIONS.watch, { status: "running", round: 2, agents: { done: 0, total: 0 } });
    const store = cloudWorkflowStore(cloud);
    expect(await store.create({ parent: "root", script: "return 1", args: "null" })).toBe("wf9");
    expect(await store.update({ workflow: "wf9", round: 1, next: 2, phase: "", phases: [], logs: "" })).toBe(false);
    expect(await store.advance({ agent: "root", device: "d1" })).toEqual(["wf9"]);
    const seen: unknown[] = [];
    const stop = store.watch("wf9", (r) => seen.push(r));
    await vi.waitFor(() => expect(seen).toEqual([{ id: "wf9", status: "running", round: 2, agents: { done: 0, total: 0 }, entries: [] }]));
    stop();
    expect(cloud.calls.map((c) => c.name)).toEqual([WORKFLOW_FUNCTIONS.create, WORKFLOW_FUNCTIONS.update, WORKFLOW_FUNCTIONS.advance, WORKFLOW_FUNCTIONS.watch]);
  });
});
