// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Run } from "../subagents/scheduler";
import { activityLine, age, droppedOrder, duration, elapsed, filterAgents, orderAgents, questionNote, readActivity, readSchedule, readTodos, scheduleLine, subagentRows, type PreviousAgent } from "./lists";

const MIN = 60_000;
const HOUR = 60 * MIN;
const NOW = 1_700_000_000_000;

describe("times", () => {
  it.each([
    [elapsed, 42_000, "42s"],
    [elapsed, 185_000, "3m 5s"],
    [elapsed, 3_720_000, "1h 2m"],
    [elapsed, 59_999, "59s"],
    [duration, 5 * MIN, "5 min"],
    [duration, HOUR, "1 hour"],
    [duration, 2 * HOUR + 10 * MIN, "2 hours"],
    [duration, 24 * HOUR, "1 day"],
    [duration, 3 * 24 * HOUR, "3 days"],
    [age, 10_000, "1m ago"],
    [age, 3 * HOUR, "3h ago"],
    [age, 49 * HOUR, "2d ago"],
  ])("%o(%d) = %s", (fn, ms, text) => expect(fn(ms)).toBe(text));
});

describe("activity", () => {
  it.each<[string, Record<string, unknown>, string]>([
    ["a schedule starting", { schedule: { starting: true }, state: "completed" }, "Starting now"],
    ["a schedule within a minute", { schedule: { nextRunAt: NOW + 30_000 } }, "Starting now"],
    ["a schedule later", { schedule: { nextRunAt: NOW + 5 * MIN } }, "Next run in 5 min"],
    ["a scheduled agent needing attention", { schedule: { nextRunAt: NOW + 5 * MIN }, needsAttention: true }, "Needs attention"],
    ["open questions", { questions: [{}], state: "running", needsAttention: true }, "Waiting for an answer"],
    ["a long timed wait", { wait: { until: NOW + 2 * HOUR }, state: "running" }, "Continues in 2 hours"],
    ["a wait ending soon", { wait: { until: NOW + 20_000 } }, "Waiting"],
    ["an open wait", { waiting: true }, "Waiting"],
    ["running", { state: "running" }, "Working"],
    ["running since", { state: "running", startedAt: NOW - 42_000 }, "42s"],
    ["queued", { state: "queued" }, "Queued"],
    ["monitoring", { state: "monitoring" }, "Monitoring"],
    ["failed", { state: "failed", lastMessageAt: NOW - 3 * HOUR }, "Failed 3h ago"],
    ["stopped", { state: "stopped", lastMessageAt: NOW - 5 * MIN }, "Stopped 5m ago"],
    ["finished", { state: "completed", lastMessageAt: NOW }, "Finished 1m ago"],
  ])("%s", (_, agent, line) => expect(activityLine(readActivity(agent), NOW)).toBe(line));

  it("notes who asks and how many more wait", () => {
    expect(questionNote({ asker: "Claim mapper", waiting: 2 })).toBe("Claim mapper needs a decision · 2 more questions waiting");
    expect(questionNote({ waiting: 1 })).toBe("1 more question waiting");
    expect(questionNote({ waiting: 0 })).toBe("");
  });
});

describe("schedules", () => {
  const date = (ms: number) => `at ${ms}`;
  it.each<[string, Record<string, unknown>, string]>([
    ["deleted", { deletedAt: 5, paused: true }, "This schedule was deleted."],
    ["an ended monitor", { kind: "monitor", status: "ended" }, "This monitor has ended."],
    ["a monitor without reports", { kind: "monitor", reports: [], nextRunAt: 99 }, "No changes yet"],
    ["a monitor with reports", { kind: "monitor", reports: 2, nextRunAt: 99 }, "Next run at 99"],
    ["paused", { paused: true }, "Paused"],
    ["paused with a reason", { paused: true, pausedReason: "The model is no longer available." }, "Paused. The model is no longer available."],
    ["waiting for a named computer", { device: { name: "Workstation" }, lastRun: { status: "waiting" } }, "Waiting for Workstation"],
    ["waiting for this computer", { device: "d1", lastRun: { status: "waiting" } }, "Waiting for your computer"],
    ["running", { lastRun: { status: "started" }, due: true }, "Running"],
    ["not due", { nextRunAt: 99 }, "Next run at 99"],
    ["not due and no next run", { cadence: "Every Monday" }, "Every Monday"],
    ["due", { due: true, nextRunAt: 99 }, "Starting when the conversation is free"],
  ])("%s", (_, schedule, line) => expect(scheduleLine(readSchedule(schedule), date)).toBe(line));
});

describe("subagents", () => {
  const run = (id: string, status: Run["status"], extra: Partial<Run> = {}): Run => ({ id, parent: "ag1", title: `Run ${id}`, prompt: "", selection: "s", status, queuedAt: 1, produced: 0, ...extra });

  it("prefers this computer's runs, then the reply's rows, then the cloud's children", () => {
    const runs = [run("r1", "queued"), run("r2", "waiting"), run("r3", "done"), run("r4", "error", { error: "Boom" }), run("x", "active", { parent: "other" })];
    expect(subagentRows({ parent: "ag1", runs, reported: [{ id: "no" }] }).map((r) => [r.id, r.status, r.error])).toEqual([
      ["r1", "running", undefined],
      ["r2", "running", undefined],
      ["r3", "completed", undefined],
      ["r4", "failed", "Boom"],
    ]);
    expect(subagentRows({ parent: "ag1", runs: [], reported: { agents: [{ id: "a", title: "Reader", status: "completed" }] }, children: [{ _id: "c" }] }).map((r) => r.name)).toEqual(["Reader"]);
    expect(subagentRows({ parent: "ag1", runs: [], reported: [], children: [{ _id: "c", title: "Child", state: "running", waitingOnUser: true, workflow: "wf1" }] })).toEqual([
      { id: "c", name: "Child", status: "running", error: undefined, startedAt: undefined, endedAt: undefined, workflow: true, asking: true, waiting: false },
    ]);
  });

  it("reads to-dos", () => {
    expect(readTodos({ items: [{ content: "A", status: "completed" }, { text: "B" }, { status: "pending" }, 3] })).toEqual([
      { text: "A", done: true },
      { text: "B", done: false },
    ]);
  });
});

describe("previous agents", () => {
  const agent = (id: string, created: number, order?: number, title = id): PreviousAgent => ({ _id: id, _creationTime: created, order, title });

  it("orders by order or minus the creation time, ties newest first, and filters by title", () => {
    const list = [agent("old", 100), agent("new", 200), agent("zero", 50, 0), agent("tie", 300, 0), agent("top", 1, -5_000)];
    expect(orderAgents(list).map((a) => a._id)).toEqual(["top", "new", "old", "tie", "zero"]);
    expect(filterAgents(list, "  O").map((a) => a._id)).toEqual(["old", "zero", "top"]);
  });

  it.each<[string, PreviousAgent[], string, number, number]>([
    ["to the top of a list starting at 0", [agent("a", 1, 0), agent("b", 2, 10)], "b", 0, -1_024],
    ["to the end", [agent("a", 1, 0), agent("b", 2, 10), agent("c", 3, 20)], "a", 2, 1_044],
    ["between two", [agent("a", 1, 0), agent("b", 2, 10), agent("c", 3, 20)], "c", 1, 5],
    ["alone", [agent("a", 1, 7)], "a", 0, 0],
    ["before a row without order", [agent("a", 2_000), agent("b", 1, 10)], "b", 0, -3_024],
  ])("dropping %s", (_, list, moved, to, order) => expect(droppedOrder(list, moved, to)).toBe(order));
});
