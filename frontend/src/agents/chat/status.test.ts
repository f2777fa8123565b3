// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { MessageQueue, sendCloudQueue } from "./queue";
import { runState, suggestedSkills, watchNotResponding } from "./status";
import { stopConversation, turnError } from "./stop";
import type { Clock } from "../subagents/scheduler";

/** A clock whose timers run only when the test moves it on. */
function manualClock(start = 0) {
  let now = start;
  let timers: { at: number; fn: () => void; id: number }[] = [];
  let ids = 0;
  const clock: Clock = {
    now: () => now,
    setTimeout: (fn, ms) => {
      timers.push({ at: now + ms, fn, id: ++ids });
      return ids;
    },
    clearTimeout: (id) => {
      timers = timers.filter((t) => t.id !== id);
    },
  };
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      const next = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      timers = timers.filter((t) => t !== next);
      now = next.at;
      next.fn();
    }
    now = end;
  };
  return { clock, advance, pending: () => timers.length };
}

const user = (id: string, text: string) => ({ id, role: "user" as const, parts: [{ type: "text", text }] });

describe("not responding", () => {
  it.each([
    { device: "Lab PC", shown: "Lab PC" },
    { device: "web", shown: "The browser tab" },
  ])("names $shown once the computer was last seen over 3 minutes ago, checking every 30 s", ({ device, shown }) => {
    const { clock, advance, pending } = manualClock(1_000_000);
    let seen = 1_000_000 - 4 * 60_000;
    const changes: (string | null)[] = [];
    const stop = watchNotResponding({ lastSeen: () => seen, device, clock, onChange: (n) => changes.push(n) });
    expect(changes).toEqual([shown]);
    seen = clock.now();
    advance(29_999);
    expect(changes).toEqual([shown]);
    advance(1);
    expect(changes).toEqual([shown, null]);
    // Seen 180,000 ms ago at this check: not yet late.
    advance(150_000);
    expect(changes).toEqual([shown, null]);
    advance(30_000);
    expect(changes).toEqual([shown, null, shown]);
    stop();
    expect(pending()).toBe(0);
  });
});

describe("run states and suggested skills", () => {
  it.each([
    [{ running: true }, "working"],
    [{ running: true, asking: true }, "waiting"],
    [{ running: true, waiting: true }, "resting"],
    [{ running: false }, "idle"],
    [{ running: false, ended: "stopped" as const }, "stopped"],
    [{ running: false, ended: "failed" as const }, "failed"],
    [{ running: false, ended: "completed" as const }, "done"],
  ])("%j is %s", (facts, state) => expect(runState(facts)).toBe(state));

  it.each([
    [{ patents: true, products: true }, ["infringement-claim-charting"]],
    [{ patents: true, products: false }, ["infringement-detection", "patent-classification"]],
    [{ patents: false, products: true }, ["freedom-to-operate"]],
    [{ patents: false, products: false }, []],
  ])("a database holding %j suggests %j", (holds, skills) => expect(suggestedSkills(holds)).toEqual(skills));
});

describe("queue", () => {
  it("gives the running turn what was typed, sends the rest when it ends, and dequeues", () => {
    const q = new MessageQueue();
    q.enqueue(user("a", "first"));
    expect(q.interject()).toEqual([{ id: "a", text: "first" }]);
    expect(q.interject()).toEqual([]);
    q.enqueue(user("b", "second"));
    q.enqueue(user("c", "third"));
    q.enqueue(user("d", "fourth"));
    expect(q.dequeue("c")).toBe(true);
    expect(q.dequeue("a")).toBe(false);
    expect(q.next()?.id).toBe("b");
    expect(q.items.map((i) => i.id)).toEqual(["d"]);
  });

  it("sends a cloud conversation's own untaken queued messages after a fresh sign-in check", async () => {
    const sent: unknown[] = [];
    const fresh: boolean[] = [];
    const rows = [
      { _id: "q1", message: "mine", mine: true },
      { _id: "q2", message: "taken", mine: true, taken: true },
      { _id: "q3", message: "theirs", mine: false },
    ];
    const deps = (problem: string | null, fail = false) => ({
      signIn: async (f: boolean) => (fresh.push(f), problem),
      send: async (messages: unknown[], ids: string[]) => {
        if (fail) throw new Error("x");
        sent.push([messages, ids]);
      },
    });
    expect(await sendCloudQueue(rows, deps(null))).toBeNull();
    expect(sent).toEqual([[["mine"], ["q1"]]]);
    expect(await sendCloudQueue(rows, deps("Your subscription sign-in has expired."))).toBe("Your subscription sign-in has expired.");
    expect(await sendCloudQueue(rows, deps(null, true))).toBe("Could not send the queued messages.");
    expect(await sendCloudQueue(rows.slice(1), deps(null))).toBeNull();
    expect(fresh).toEqual([true, true, true]);
  });
});

describe("stop and turn errors", () => {
  it.each([
    { cloudRecorded: false, local: 1, calls: [] },
    { cloudRecorded: true, local: 0, calls: [["turns:stop", { agent: "a1" }]] },
  ])("stops the subagents, then the local turn or the cloud's (cloud-recorded: $cloudRecorded)", async ({ cloudRecorded, local, calls }) => {
    const cloud = new FakeCloud();
    const abortLocal = vi.fn();
    const subagents = { abort: vi.fn() };
    const stopping: boolean[] = [];
    await stopConversation({ agent: "a1", cloudRecorded, abortLocal, subagents, cloud, stopping: (on) => stopping.push(on) });
    expect(subagents.abort).toHaveBeenCalledWith("a1");
    expect(abortLocal).toHaveBeenCalledTimes(local);
    expect(cloud.calls.map((c) => [c.name, c.args])).toEqual(calls);
    expect(stopping).toEqual([true, false]);
  });

  it.each([
    { text: "Your subscription sign-in has expired.", problem: null, shown: "Your subscription sign-in has expired.", recheck: true },
    { text: "Your local install is out of date.", problem: "Sign in to Claude again.", shown: "Sign in to Claude again.", recheck: true },
    { text: "Rate limit exceeded", problem: null, shown: "Rate limit exceeded", recheck: false },
  ])("shows $text with a fresh re-check: $recheck", async ({ text, problem, shown, recheck }) => {
    const fresh: boolean[] = [];
    expect(await turnError(text, async (f) => (fresh.push(f), problem))).toEqual({ text: shown, recheck });
    expect(fresh).toEqual(recheck ? [true] : []);
  });
});
