// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Message } from "./scheduler";
import { fitResult, runWait, WAIT_CEILING_MS, WAIT_TEXTS, type WaitResult, type WaitWorld, type WorkKind } from "./wait";

const clock = {
  now: () => Date.now(),
  setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** A caller "root" with subagents k1..k3 (titles T-k1..), a workflow w1 and a webset s1. */
function fakeWorld(role: WaitWorld["role"] = "root") {
  const kinds: Record<string, WorkKind> = { k1: "subagent", k2: "subagent", k3: "subagent", w1: "workflow", s1: "webset" };
  const ended = new Set<string>();
  const unread: Message[] = [];
  const listeners = new Set<() => void>();
  let user = false;
  const changed = () => listeners.forEach((l) => l());
  const world: WaitWorld = {
    role,
    caller: "root",
    userQueued: () => user,
    kind: (id) => kinds[id],
    ended: (id) => ended.has(id),
    phaseDone: () => false,
    running: () => Object.keys(kinds).filter((id) => kinds[id] === "subagent" && !ended.has(id)).map((id) => ({ id, title: `T-${id}` })),
    unread: () => unread,
    rows: (ids) => ({ agents: ids.filter((id) => kinds[id] === "subagent").map((id) => ({ agent: id, status: ended.has(id) ? "completed" : "running" })) }),
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  return {
    world,
    end: (id: string) => (ended.add(id), changed()),
    message: (from: string, urgent = false) => {
      unread.push({ id: from, from, title: `T-${from}`, kind: "subagent", text: "x", sentAt: 0, seq: unread.length + 1, ...(urgent ? { urgent: true as const } : {}) });
      changed();
    },
    userWrites: () => ((user = true), changed()),
  };
}

const options = (started: string[] = [], reported = new Set<string>()) => ({ clock, started, reported, ceilingMs: WAIT_CEILING_MS.local });

describe("wait", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("returns at once as done when nothing was started", async () => {
    const f = fakeWorld();
    expect(await runWait({}, f.world, options())).toMatchObject({ woke: ["done"], waited: 0, note: WAIT_TEXTS.alreadyDone });
  });

  it("refuses while the user's message waits, and ids that are not the caller's", async () => {
    const f = fakeWorld();
    await expect(runWait({ until: "zz1" }, f.world, options())).rejects.toThrow(
      `${WAIT_TEXTS.foreign("zz1")} Still running: k1 (T-k1), k2 (T-k2), k3 (T-k3).${WAIT_TEXTS.scriptHint}`,
    );
    await expect(runWait({ until: "phase(k1, Review)" }, f.world, options())).rejects.toThrow("phase takes a workflow id, and k1 is a subagent.");
    await expect(runWait({ until: "notification(s1)" }, f.world, options())).rejects.toThrow(WAIT_TEXTS.notifyKind("s1"));
    await expect(runWait({ until: "k1" }, fakeWorld("external").world, options())).rejects.toThrow(WAIT_TEXTS.foreign("k1"));
    f.userWrites();
    await expect(runWait({ until: "k1" }, f.world, options())).rejects.toThrow(WAIT_TEXTS.userWaiting);
  });

  it("wakes when the started work ends, remembers it, and leaves it out of the next started", async () => {
    const f = fakeWorld();
    const reported = new Set<string>();
    const shown: unknown[] = [];
    f.world.emit = (rows) => shown.push(rows.agents!.map((a) => a.status));
    const done = runWait({}, f.world, options(["k1", "k2"], reported));
    f.end("k1");
    await vi.advanceTimersByTimeAsync(5_000);
    f.end("k2");
    const result = await done;
    expect(result).toMatchObject({ woke: ["done"], waited: 5, pending: [], agents: [{ agent: "k1" }, { agent: "k2" }] });
    expect([...reported]).toEqual(["k1", "k2"]);
    expect(shown).toEqual([["completed", "running"], ["completed", "completed"]]);
    expect(await runWait({}, f.world, options(["k1", "k2"], reported))).toMatchObject({ woke: ["done"], agents: [] });
  });

  it("orders the reasons and notes the user and the ceiling", async () => {
    const f = fakeWorld();
    const both = runWait({ until: "k1 or notification(k2)" }, f.world, options());
    f.message("k2", true);
    f.userWrites();
    expect(await both).toMatchObject({ woke: ["notification", "user"], pending: ["k1"], from: [{ agent: "k2", title: "T-k2" }], note: WAIT_TEXTS.userSent });

    const g = fakeWorld();
    const long = runWait({ until: "k3", timeout: 3_600 }, g.world, options());
    await vi.advanceTimersByTimeAsync(1_500_000);
    const r = await long;
    expect(r).toMatchObject({ woke: ["ceiling"], left: 2_100, pending: ["k3"] });
    expect(r.note).toBe("One wait lasts at most 25 minutes on the user's own computer. To keep waiting, call wait again with the same until.");

    const timer = runWait({ timeout: 30 }, g.world, options(["k3"]));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await timer).toMatchObject({
      woke: ["time"],
      note: "timeout is at least 60 seconds, so it was raised to 60. 1 thing this turn started is still running. To wait on it, call wait({}).",
    });
  });

  it("does not wait on notifications from agents that are no longer running", async () => {
    const f = fakeWorld();
    f.end("k1");
    expect(await runWait({ until: "notification(k1)" }, f.world, options())).toMatchObject({ woke: [], note: WAIT_TEXTS.nobodyToNotify });
  });

  it("cuts a large result: strings first, then rows by quarters", () => {
    const result = (rows: number, text: number): WaitResult => ({
      woke: ["done"],
      waited: 1,
      pending: [],
      from: [],
      agents: Array.from({ length: rows }, (_, i) => ({ agent: `k${i}`, title: "t".repeat(text) })),
      note: "",
      notifications: [],
    });
    const strings = fitResult(result(10, 5_000));
    expect((strings.agents![0]!.title as string).length).toBe(400);
    expect(strings.agents).toHaveLength(10);
    const rows = fitResult(result(200, 390));
    expect(rows.agents!.length).toBeLessThan(200);
    expect(JSON.stringify(rows).length).toBeLessThanOrEqual(32_000);
    expect(rows.note).toBe(`${200 - rows.agents!.length} more rows were left out; the agents tool lists them.`);
  });
});
