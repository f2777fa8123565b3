import { describe, expect, it, vi } from "vitest";
import { recordingNotifier } from "../test/viewHarness";
import { keyDirection, offeredStack, outcomeOf, readStack, SETTLE_BEFORE_UNDO_MS, STEP_LIFETIME_MS, UndoRunner, untilExpiry, type StackEntry } from "./undo";

const NOW = 1_800_000_000_000;
const entry = (extra: Partial<StackEntry> = {}): StackEntry => ({ step: "s1", label: "Delete chart", stackedAt: NOW - 1000, agent: null, ...extra });

describe("the stack", () => {
  it("offers an entry for a day and says when the first one expires", () => {
    const stack = readStack({ undo: entry({ stackedAt: NOW - STEP_LIFETIME_MS + 5000 }), redo: entry({ stackedAt: NOW - 25 * 3_600_000 }) });
    expect(offeredStack(stack, NOW)).toEqual({ undo: stack.undo, redo: null });
    expect(untilExpiry(stack, NOW)).toBe(5001);
    expect(offeredStack(stack, NOW + 5001).undo).toBeNull();
    expect(readStack({ undo: { label: "no step" }, redo: "x" })).toEqual({ undo: null, redo: null });
  });

  it.each([
    [{ key: "z", ctrlKey: true }, false, "undo"],
    [{ key: "Z", ctrlKey: true, shiftKey: true }, false, "redo"],
    [{ key: "y", ctrlKey: true }, false, "redo"],
    [{ key: "y", metaKey: true }, true, null],
    [{ key: "z", metaKey: true }, true, "undo"],
    [{ key: "z", ctrlKey: true }, true, null],
    [{ key: "z" }, false, null],
  ])("%j (mac %s) asks for %s", (event, mac, direction) =>
    expect(keyDirection({ ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...event }, mac)).toBe(direction),
  );
});

describe("outcomes", () => {
  it.each([
    ["undo", entry(), null, { kind: "retire", title: "Can't undo" }],
    ["redo", entry(), { status: "gone" }, { kind: "silent" }],
    ["redo", entry(), { status: "refused", message: "Status has changed since then." }, { kind: "refused", title: "Can't redo", description: "Status has changed since then." }],
    ["undo", entry({ agent: { id: "a1", title: "Scout" } }), { status: "applied" }, { kind: "done", title: "Undone", description: "Scout: Delete chart" }],
    ["undo", entry({ agent: { id: "a1", title: "" } }), { status: "applied" }, { kind: "done", title: "Undone", description: "Untitled agent: Delete chart" }],
    [
      "redo",
      entry({ label: "Delete page Notes" }),
      { status: "applied", renamed: [{ from: "Notes", to: "Notes 2" }, { from: "Notes", to: "Notes 3" }] },
      { kind: "done", title: "Redone", description: 'Delete page Notes. Restored as "Notes 2", "Notes 3".' },
    ],
  ] as const)("%s of %j answered %j", (direction, e, result, outcome) => expect(outcomeOf(direction, e, result)).toEqual(outcome));
});

describe("the run queue", () => {
  function runner(answers: unknown[], flush = vi.fn(async () => false)) {
    const notifier = recordingNotifier();
    const calls: [string, unknown][] = [];
    let stack = { undo: entry(), redo: null as StackEntry | null };
    const wait = vi.fn(async () => {});
    const r = new UndoRunner({
      database: "db",
      notifier,
      wait,
      query: async () => stack,
      mutate: async (name, args) => {
        calls.push([name, args]);
        if (name === "operations:retire") return null;
        const answer = answers.shift();
        stack = { undo: entry({ step: "s0", label: "Rename page Intro" }), redo: entry() };
        return answer;
      },
    });
    r.addFlusher(flush);
    return { r, notifier, calls, wait };
  }

  it("runs one after another, each on the stack it reads then", async () => {
    const { r, calls, notifier } = runner([{ status: "applied" }, { status: "applied" }]);
    await Promise.all([r.run("undo"), r.run("undo")]);
    expect(calls.map(([, a]) => (a as { expected: string }).expected)).toEqual(["s1", "s0"]);
    expect(notifier.notices.map((n) => n.description)).toEqual(["Delete chart", "Rename page Intro"]);
  });

  it("retires a step the backend answers null for", async () => {
    const { r, calls, notifier } = runner([null]);
    await r.run("undo");
    expect(notifier.titles()).toEqual(["Can't undo"]);
    expect(calls.map(([name]) => name)).toEqual(["operations:undo", "operations:retire"]);
  });

  it("writes unsaved settings first and waits for them to land", async () => {
    const flush = vi.fn(async () => true);
    const { r, wait, calls } = runner([{ status: "gone" }], flush);
    await r.run("undo");
    expect(flush).toHaveBeenCalledOnce();
    expect(wait).toHaveBeenCalledWith(SETTLE_BEFORE_UNDO_MS);
    expect(calls).toHaveLength(1);
  });
});
