// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { reportedStatus, Scheduler, TEXTS, type NewRun, type OpenedRun, type Run, type RunContext, type RunEnd, type SchedulerDeps, type StreamPart } from "./scheduler";

const clock = {
  now: () => Date.now(),
  setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

function harness(stored: unknown[] | null = null, runnable = (s: string) => s !== "gone") {
  const saved: string[] = [];
  const ends: { run: Run; end: RunEnd }[] = [];
  const closed: Run[] = [];
  const published: StreamPart[] = [];
  const deps: SchedulerDeps = {
    store: { load: async () => (stored ? JSON.stringify(stored) : null), save: async (t) => void saved.push(t) },
    open: async (run): Promise<OpenedRun> => ({
      step: () => true,
      end: async (end) => void ends.push({ run: { ...run }, end }),
      publish: (p) => void published.push(p),
    }),
    close: async (run) => void closed.push({ ...run }),
    runnable,
  };
  const s = new Scheduler(clock);
  return { s, deps, saved, ends, closed, published };
}

/** A run function the test finishes by hand, one gate per run. */
function gated() {
  const gates = new Map<string, { parts: StreamPart[]; wake?: () => void; done: boolean; ctx: RunContext }>();
  async function* run(_first: unknown, ctx: RunContext): AsyncIterable<StreamPart> {
    const gate: { parts: StreamPart[]; wake?: () => void; done: boolean; ctx: RunContext } = { parts: [], done: false, ctx };
    gates.set(ctx.agent, gate);
    for (;;) {
      while (gate.parts.length) yield gate.parts.shift()!;
      if (gate.done) return;
      await new Promise<void>((r) => (gate.wake = r));
    }
  }
  const push = (id: string, ...parts: StreamPart[]) => {
    const g = gates.get(id)!;
    g.parts.push(...parts);
    g.wake?.();
  };
  const finish = (id: string) => {
    const g = gates.get(id)!;
    g.done = true;
    g.wake?.();
  };
  return { run, gates, push, finish };
}

const newRun = (id: string, extra: Partial<NewRun> = {}): NewRun => ({ id, parent: "root", title: id, prompt: `do ${id}`, selection: "m", ...extra });

describe("scheduler", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs 30 runs four at a time on a place of limit 4, and never more than 25 over all places", async () => {
    const h = harness();
    const g = gated();
    await h.s.configure(h.deps);
    h.s.register("m", g.run, 4);
    h.s.enqueue(Array.from({ length: 30 }, (_, i) => newRun(`r${i}`)));
    await flush();
    expect(h.s.usage("m")).toEqual({ active: 4, limit: 4 });
    g.finish("r0");
    await flush();
    expect(h.s.snapshot().filter((r) => r.status === "active").map((r) => r.id)).toEqual(["r1", "r2", "r3", "r4"]);
    expect(h.s.get("r0")!.status).toBe("done");

    const wide = gated();
    h.s.register("wide", wide.run, 40);
    h.s.enqueue(Array.from({ length: 30 }, (_, i) => newRun(`w${i}`, { selection: "wide" })));
    await flush();
    expect(h.s.snapshot().filter((r) => r.status === "active").length).toBe(25);
  });

  it("frees a waiting run's slot and resumes it only when the place has room", async () => {
    const h = harness();
    const g = gated();
    await h.s.configure(h.deps);
    h.s.register("m", g.run, 1);
    h.s.enqueue([newRun("a"), newRun("b")]);
    await flush();
    let release!: () => void;
    const waited = g.gates.get("a")!.ctx.suspend(() => new Promise<void>((r) => (release = r)));
    await flush();
    expect(h.s.get("a")!.status).toBe("waiting");
    expect(h.s.get("b")!.status).toBe("active");
    release();
    await flush();
    expect(h.s.get("a")!.status).toBe("waiting");
    g.finish("b");
    await flush();
    await waited;
    expect(h.s.get("a")!.status).toBe("active");
    // The stall timer is re-armed for the long interval after resuming.
    vi.advanceTimersByTime(1_799_999);
    await flush();
    expect(h.s.get("a")!.status).toBe("active");
    vi.advanceTimersByTime(1);
    await flush();
    expect(h.s.get("a")).toMatchObject({ status: "error", error: TEXTS.stalled });
  });

  it("stops a run whose first part never comes, merges deltas and ends with its first message", async () => {
    const h = harness();
    const g = gated();
    await h.s.configure(h.deps);
    h.s.register("m", g.run);
    h.s.enqueue([newRun("quiet"), newRun("talk")]);
    await flush();
    g.push("talk", { type: "text-delta", id: "t", delta: "Hel" }, { type: "text-delta", id: "t", delta: "lo" });
    await flush();
    vi.advanceTimersByTime(100);
    g.push("talk", { type: "text-delta", id: "t", delta: "!" });
    await flush();
    g.finish("talk");
    await flush();
    expect(h.published.map((p) => p.delta)).toEqual(["Hello", "!"]);
    const talk = h.ends.find((e) => e.run.id === "talk")!.end;
    expect(talk.first).toEqual({ id: "spawn-talk", role: "user", parts: [{ type: "text", text: "do talk" }] });
    expect(talk.parts).toEqual([{ type: "text-delta", id: "t", delta: "Hello!" }]);
    expect(h.s.get("talk")!.produced).toBe(6);

    vi.advanceTimersByTime(300_000);
    await flush();
    expect(h.s.get("quiet")).toMatchObject({ status: "error", error: TEXTS.stalled });
  });

  it("publishes the produced count at most every 500 ms", async () => {
    const h = harness();
    const g = gated();
    await h.s.configure(h.deps);
    h.s.register("m", g.run);
    h.s.enqueue([newRun("a")]);
    await flush();
    let told = 0;
    h.s.subscribe(() => told++);
    for (let i = 0; i < 10; i++) {
      g.push("a", { type: "text-delta", id: "t", delta: "x" });
      await flush();
      vi.advanceTimersByTime(100);
    }
    // Ten deltas over a second are told at 0, 500 and 1,000 ms, and nothing after them.
    expect(told).toBe(3);
    vi.advanceTimersByTime(1_000);
    expect(told).toBe(3);
    expect(h.s.get("a")!.produced).toBe(10);
  });

  it("aborts a run with its children, and closes everything when the page unloads", async () => {
    const h = harness();
    const g = gated();
    await h.s.configure(h.deps);
    h.s.register("m", g.run, 2);
    h.s.enqueue([newRun("p"), newRun("c1", { parent: "p" }), newRun("c2", { parent: "p" }), newRun("other")]);
    await flush();
    h.s.abort("p");
    await flush();
    expect(["p", "c1", "c2"].map((id) => reportedStatus(h.s.get(id)!))).toEqual(["aborted", "aborted", "aborted"]);
    expect(h.closed.map((r) => r.id)).toEqual(["c2"]);
    h.s.enqueue([newRun("late")]);
    await flush();
    h.s.stop();
    await flush();
    expect([h.s.get("other")!.error, h.s.get("late")!.error]).toEqual([TEXTS.closed, TEXTS.closed]);
    expect(JSON.parse(h.saved.at(-1)!)).toEqual([]);
  });

  it("picks up the runs a restart left", async () => {
    const stored = [
      { ...newRun("was-active"), status: "active", queuedAt: 1, produced: 0 },
      { ...newRun("was-waiting"), status: "waiting", queuedAt: 1, produced: 0 },
      { ...newRun("orphan", { selection: "gone" }), status: "queued", queuedAt: 1, produced: 0 },
      { ...newRun("again"), status: "queued", queuedAt: 1, produced: 0 },
      { id: 7 },
    ];
    const h = harness(stored);
    vi.setSystemTime(5_000);
    await h.s.configure(h.deps);
    expect(h.closed.map((r) => [r.id, r.error])).toEqual([
      ["was-active", TEXTS.closed],
      ["was-waiting", TEXTS.closed],
      ["orphan", TEXTS.gone],
    ]);
    expect(h.s.get("again")).toMatchObject({ status: "queued", queuedAt: 5_000 });
    expect(JSON.parse(h.saved.at(-1)!).map((r: Run) => r.id)).toEqual(["again"]);
  });

  it("keeps running when the store fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const h = harness();
    h.deps.store = { load: async () => Promise.reject(new Error("x")), save: async () => Promise.reject(new Error("y")) };
    const g = gated();
    await h.s.configure(h.deps);
    h.s.register("m", g.run);
    h.s.enqueue([newRun("a")]);
    await flush();
    g.finish("a");
    await flush();
    expect(h.s.get("a")!.status).toBe("done");
    expect(warn.mock.calls.map((c) => c[0])).toEqual(expect.arrayContaining(["[agent] local runs load failed", "[agent] local runs persist failed"]));
    warn.mockRestore();
  });

  it("reports statuses in the words agents read", () => {
    const table: [Pick<Run, "status" | "error">, string][] = [
      [{ status: "done" }, "completed"],
      [{ status: "error", error: "Cancelled" }, "aborted"],
      [{ status: "error", error: "boom" }, "failed"],
      [{ status: "active" }, "running"],
      [{ status: "waiting" }, "idle"],
      [{ status: "queued" }, "queued"],
    ];
    for (const [run, word] of table) expect(reportedStatus(run)).toBe(word);
  });
});
