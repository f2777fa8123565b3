// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Publisher } from "./publisher";
import { clock, textChunks, turnsCloud, type TurnsCloud } from "./testing";
import { PUBLISH_TEXTS, TURN_FUNCTIONS as F } from "./texts";
import type { PublishedTurn } from "./turn";

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

function setUp(options: { child?: boolean; registered?: boolean } = {}) {
  const cloud = turnsCloud();
  const conversation = { abortRuns: vi.fn(), closeBrowsers: vi.fn(), closeTurnBrowsers: vi.fn() };
  const logs: string[] = [];
  const publisher = new Publisher({ cloud: cloud.cloud, holder: "holder-1", clock, conversation, registered: () => options.registered === true, log: (t) => logs.push(t) });
  const turn = publisher.open({ turn: "turn-1", agent: "agent-1", child: options.child });
  return { cloud, conversation, logs, publisher, turn };
}

const streams = (c: TurnsCloud) => c.calls(F.stream).map((call): Record<string, unknown> & { at: number } => ({ ...call.args, at: call.at }));
const gaps = (times: number[]) => times.slice(1).map((t, i) => t - times[i]!);
const tool = (id: string, input: unknown = {}) => ({ type: "tool-input-available", toolCallId: id, toolName: "execute", input }) as const;
const output = (id: string, value: unknown = "ok") => ({ type: "tool-output-available", toolCallId: id, output: value }) as const;

describe("a streaming reply", () => {
  it("is written every 1,500 ms with its live tail and nothing sealed while it stays under 65,536 characters", async () => {
    const { cloud, publisher, turn } = setUp();
    turn.feed({ type: "start-step" });
    turn.feed({ type: "text-start", id: "t" });
    for (let i = 0; i < 100; i++) {
      turn.feed({ type: "text-delta", id: "t", delta: "y".repeat(400) });
      await vi.advanceTimersByTimeAsync(100);
    }
    turn.feed({ type: "text-end", id: "t" });
    const during = streams(cloud);
    expect(during.map((w) => w.at)).toEqual([0, 1_500, 3_000, 4_500, 6_000, 7_500, 9_000]);
    expect(during.every((w) => (w.parts as unknown[]).length === 0 && w.from === 0 && !("produced" in w))).toBe(true);
    const tailText = during.map((w) => String(((w.tail as { text?: string }[])[1] ?? {}).text ?? "").length);
    expect(tailText.slice(1).every((n, i) => n > tailText[i]!)).toBe(true);

    expect(await publisher.end(turn)).toEqual({ outcome: "completed" });
    const last = streams(cloud).at(-1)!;
    expect(last).toMatchObject({ from: 0, tail: [] });
    expect((last.parts as unknown[]).length).toBe(2);
    expect(last.produced).toBe(10_000);
    expect(cloud.calls(F.settle).map((c) => c.args)).toEqual([{ turn: "turn-1", holder: "holder-1", outcome: "completed", from: 2, produced: 10_000, heard: 0 }]);
  });

  it("seals the finished lead once the unsealed parts pass 65,536 characters, never a part still streaming", async () => {
    const { cloud, turn } = setUp();
    turn.feed({ type: "start-step" });
    for (let k = 0; k < 4; k++) {
      for (const c of textChunks(`t${k}`, "z".repeat(20_000), 4)) turn.feed(c);
      await vi.advanceTimersByTimeAsync(2_000);
    }
    for (const c of textChunks("open", "w".repeat(70_000), 2).slice(0, -1)) turn.feed(c);
    await vi.advanceTimersByTimeAsync(2_000);
    const sealing = streams(cloud).filter((w) => (w.parts as unknown[]).length > 0);
    expect(sealing).toHaveLength(1);
    expect(sealing[0]!.at).toBe(6_000);
    expect((sealing[0]!.parts as { type: string; state?: string }[]).map((p) => p.state ?? p.type)).toEqual(["step-start", "done", "done", "done", "done"]);
    expect(cloud.stored.get("turn-1")).toHaveLength(5);
    const after = streams(cloud).at(-1)!;
    expect(after).toMatchObject({ from: 5, parts: [] });
    expect((after.tail as { state?: string }[])[0]!.state).toBe("streaming");
  });

  it("puts a banner out at once", async () => {
    const { cloud, turn } = setUp();
    turn.feed({ type: "start-step" });
    await vi.advanceTimersByTimeAsync(200);
    turn.feed({ type: "data-waiting", id: "limit", data: { text: "Usage limit reached; resets at 17:00" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(streams(cloud).map((w) => w.at)).toEqual([0, 200]);
  });
});

describe("amendments", () => {
  it("sends a call sealed while it ran again when it ends", async () => {
    const { cloud, publisher, turn } = setUp();
    const window = "agent-1";
    turn.feed({ type: "start-step" });
    turn.feed(tool("slow", { code: "return 1" }));
    turn.feed({ type: "tool-input-available", toolCallId: "q1", toolName: "ask", input: { questions: [{ title: "Which claim?" }] } });
    cloud.answer(F.stream, {}, { parked: { question: "row-1" } });
    void turn.ask("q1", [{ title: "Which claim?" }]);
    await vi.advanceTimersByTimeAsync(1_500);
    const wait = streams(cloud).find((w) => w.wait);
    expect(wait).toMatchObject({ wait: { toolCallId: "q1" }, from: 0 });
    expect((wait!.parts as { toolCallId?: string }[]).map((p) => p.toolCallId)).toEqual([undefined, "slow", "q1"]);
    expect(publisher.board.cards(window)).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(180_000);
    turn.feed(output("slow", { rows: 3 }));
    await vi.advanceTimersByTimeAsync(0);
    const amended = streams(cloud).at(-1)!;
    expect(amended.amend).toEqual([expect.objectContaining({ toolCallId: "slow", state: "output-available", output: { rows: 3 } })]);
    expect(turn.unfinished.has("slow")).toBe(false);
    expect(turn.unfinished.has("q1")).toBe(true);
  });

  it("carries at most 917,504 bytes of amendments in one write, at least one", async () => {
    const { cloud, turn } = setUp({ child: true });
    turn.feed({ type: "start-step" });
    for (const id of ["a", "b"]) turn.feed(tool(id, { code: "x".repeat(500_000) }));
    await turn.step();
    expect(cloud.stored.get("turn-1")).toHaveLength(3);
    turn.feed(output("a"));
    turn.feed(output("b"));
    await turn.step();
    const amends = streams(cloud)
      .filter((w) => w.amend)
      .map((w) => (w.amend as { toolCallId: string }[]).map((p) => p.toolCallId));
    expect(amends).toEqual([["a"], ["b"]]);
    expect(streams(cloud).every((w) => (w.tail as unknown[]).length === 0)).toBe(true);
  });
});

describe("control answers", () => {
  it.each([
    ["a write", F.stream],
    ["a heartbeat", F.beat],
  ])("a release from %s ends the turn with no settle", async (_name, fn) => {
    const { cloud, turn } = setUp();
    const sawAbort = vi.fn();
    turn.signal.addEventListener("abort", () => sawAbort((turn.signal.reason as Error).message));
    cloud.answer(fn, { control: "release" });
    turn.feed({ type: "start-step" });
    await vi.advanceTimersByTimeAsync(fn === F.beat ? 60_000 : 0);
    expect(sawAbort).toHaveBeenCalledWith(PUBLISH_TEXTS.lostContact);
    expect(await turn.finish()).toEqual({ outcome: "released" });
    expect(cloud.calls(F.settle)).toHaveLength(0);
  });

  it.each([
    ["stopped", false, "conversation"],
    ["superseded", false, "turn"],
    ["other reason", false, "turn"],
    ["failed", false, "none"],
    ["other reason", true, "conversation"],
    ["superseded", true, "turn"],
  ] as const)("a first stop %j (subagent run: %s) closes the %s", async (reason, child, closes) => {
    const { cloud, conversation, turn } = setUp({ child });
    cloud.answer(F.stream, { control: "stop", reason }, { control: "stop", reason: "stopped" });
    turn.feed({ type: "start-step" });
    await vi.advanceTimersByTimeAsync(0);
    turn.stopFromCloud("stopped");
    expect(conversation.abortRuns.mock.calls.length > 0).toBe(closes === "conversation");
    expect(conversation.closeBrowsers.mock.calls.length > 0).toBe(closes === "conversation");
    expect(conversation.closeTurnBrowsers.mock.calls).toEqual(closes === "turn" ? [["agent-1", "turn-1"]] : []);
    expect((await turn.finish()).outcome).toBe("stopped");
  });
});

describe("failed writes", () => {
  it("count failures differing only in digits as the same and settle the fifth as failed", async () => {
    const { cloud, logs, turn } = setUp();
    cloud.fail(F.stream, ...[1, 2, 3, 4, 5].map((n) => new Error(`[Request ID: ${n}a${n}] Write ${n} of turn failed`)));
    for (const c of textChunks("t", "partial", 1).slice(0, 2)) turn.feed(c);
    await vi.advanceTimersByTimeAsync(60_000);
    const tries = streams(cloud).map((w) => w.at);
    expect(gaps(tries)).toEqual([1_500, 3_000, 6_000, 12_000]);
    expect(logs).toEqual(Array(5).fill(PUBLISH_TEXTS.mirrorLog));
    expect(turn.signal.aborted).toBe(true);
    expect(await turn.finish()).toEqual({ outcome: "failed", error: "Write 5 of turn failed" });
    const settle = cloud.calls(F.settle)[0]!.args;
    expect(settle).toMatchObject({ outcome: "failed", error: "Write 5 of turn failed" });
    expect(settle).not.toHaveProperty("parts");
  });

  it("retry a signed-out write until the patience has passed", async () => {
    const { cloud, turn } = setUp({ registered: false });
    cloud.fail(F.stream, ...Array.from({ length: 200 }, () => new Error("Unauthenticated")));
    turn.feed({ type: "start-step" });
    await vi.advanceTimersByTimeAsync(1_799_000);
    expect(turn.signal.aborted).toBe(false);
    expect(streams(cloud).length).toBeGreaterThan(50);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(turn.signal.aborted).toBe(true);
    expect(turn.fatal).toBe("Unauthenticated");
  });
});

describe("heartbeats", () => {
  it("beat every 60,000 ms unless a write went out in the last 30,000, and report a usage limit at once and every 120,000", async () => {
    const { cloud, turn } = setUp();
    turn.feed({ type: "start-step" });
    await vi.advanceTimersByTimeAsync(45_000);
    turn.feed({ type: "text-start", id: "t" });
    await vi.advanceTimersByTimeAsync(85_000);
    turn.setLimit("You reached the usage limit.");
    await vi.advanceTimersByTimeAsync(170_000);
    turn.setLimit(null);
    await vi.advanceTimersByTimeAsync(0);
    const beats = cloud.calls(F.beat).map((c) => [c.at, (c.args as { limit?: { text: string } }).limit?.text ?? null]);
    expect(beats).toEqual([
      [120_000, null],
      [130_000, "You reached the usage limit."],
      [250_000, "You reached the usage limit."],
      [300_000, null],
    ]);
  });
});

describe("settling", () => {
  it("settles a stream error as failed, and a stop here as stopped with the unsealed tail", async () => {
    const a = setUp();
    a.turn.feed({ type: "error", errorText: "Model overloaded" });
    expect(await a.turn.finish()).toEqual({ outcome: "failed", error: "Model overloaded" });

    const b = setUp();
    b.cloud.fail(F.stream, new Error("offline"), new Error("offline"));
    b.turn.feed({ type: "text-start", id: "t" });
    b.turn.stop();
    const settled = b.turn.finish();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await settled).toEqual({ outcome: "stopped" });
    expect(b.cloud.calls(F.settle)[0]!.args).toMatchObject({ outcome: "stopped", from: 1 });
    expect(b.cloud.calls(F.settle)[0]!.args).not.toHaveProperty("heard");
  });

  it("retries a failed settle five times, then sends a last failed settle with the failure's text", async () => {
    const { cloud, turn } = setUp();
    cloud.fail(F.settle, ...Array.from({ length: 6 }, (_, i) => new Error(`[Request ID: ${i}] Server Error`)));
    const settled = turn.finish();
    await vi.advanceTimersByTimeAsync(120_000);
    await settled;
    const calls = cloud.calls(F.settle);
    expect(gaps(calls.map((c) => c.at)).slice(0, 4)).toEqual([1_500, 3_000, 6_000, 12_000]);
    expect(calls).toHaveLength(6);
    expect(calls[5]!.args).toEqual({ turn: "turn-1", holder: "holder-1", outcome: "failed", error: "Server Error" });
  });
});

describe("questions of a turn", () => {
  async function asking(turn: PublishedTurn, cloudAnswer: Record<string, unknown>, cloud: TurnsCloud) {
    turn.feed({ type: "tool-input-available", toolCallId: "q1", toolName: "ask", input: { questions: [{ title: "Which claim?" }] } });
    cloud.answer(F.stream, {}, cloudAnswer);
    const answer = turn.ask("q1", [{ title: "Which claim?" }]);
    await vi.advanceTimersByTimeAsync(1_500);
    return answer;
  }

  it("take the cloud's answer or refusal from the announcing write", async () => {
    const a = setUp();
    expect(await asking(a.turn, { answers: [{ selected: ["1"] }] }, a.cloud)).toEqual({ answers: [{ selected: ["1"] }] });
    expect(a.publisher.board.cards("agent-1")).toEqual([]);
    const b = setUp();
    expect(await asking(b.turn, { error: "Questions are off for this conversation." }, b.cloud)).toEqual({ error: "Questions are off for this conversation." });
  });

  it("check again every 1,500 ms until the cloud parks the question, adopting an ask part under another id", async () => {
    const { cloud, turn } = setUp();
    turn.feed({ type: "tool-input-available", toolCallId: "model-id", toolName: "ask", input: { questions: [{ title: "Which  claim" }] } });
    cloud.answer(F.stream, {}, { parked: { question: "row-9" } });
    void turn.ask("engine-id", [{ title: "which claim?" }]);
    await vi.advanceTimersByTimeAsync(6_000);
    const waits = streams(cloud).filter((w) => w.wait);
    expect(waits.map((w) => [w.at, (w.wait as { toolCallId: string }).toolCallId])).toEqual([
      [0, "model-id"],
      [1_500, "model-id"],
    ]);
    expect(turn.queue[0]!.row).toBe("row-9");
  });

  it("are refused when the turn stops before the answer", async () => {
    const { turn } = setUp();
    const answer = turn.ask("q1", [{ title: "Which claim?" }]);
    turn.stopFromCloud("stopped");
    expect(await answer).toEqual({ error: PUBLISH_TEXTS.stoppedBeforeAnswer });
  });
});
