// @vitest-environment node
import type { ChatTransport, UIMessage, UIMessageChunk } from "ai";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { answerRow, markSeen, shownQuestions } from "./cards";
import { Publisher } from "./publisher";
import { clock, textChunks, turnsCloud } from "./testing";
import { PUBLISH_TEXTS, TURN_FUNCTIONS as F } from "./texts";

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

function setUp(running: string[] = []) {
  const cloud = turnsCloud();
  const conversation = { abortRuns: vi.fn(), closeBrowsers: vi.fn(), closeTurnBrowsers: vi.fn() };
  const logs: string[] = [];
  const publisher = new Publisher({
    cloud: cloud.cloud,
    holder: "holder-1",
    clock,
    conversation,
    running: () => running,
    runner: () => ({ provider: "anthropic", model: "claude-x", device: "dev-1" }),
    zone: () => "Europe/Berlin",
    log: (t) => logs.push(t),
  });
  return { cloud, conversation, logs, publisher };
}

/** A transport whose reply the test releases chunk by chunk. */
function gatedTransport() {
  const sent: { chatId: string; messages: unknown[] }[] = [];
  const controllers: ReadableStreamDefaultController<UIMessageChunk>[] = [];
  const transport: ChatTransport<UIMessage> = {
    sendMessages: async ({ chatId, messages, abortSignal }) => {
      sent.push({ chatId, messages });
      return new ReadableStream<UIMessageChunk>({
        start(controller) {
          controllers.push(controller);
          abortSignal?.addEventListener("abort", () => controller.close());
        },
      });
    },
    reconnectToStream: async () => null,
  };
  return { transport, sent, controllers };
}

const question = [{ title: "Which claim?", options: ["1", "2"] }];

describe("publishing a turn", () => {
  it("records it with a client runner and the time zone, then runs it from its history to a completed settle", async () => {
    const { cloud, publisher } = setUp();
    cloud.cloud.on(F.send, { agent: "agent-1", turn: "turn-1", reply: "reply-1", labels: 3 });
    cloud.cloud.on(F.history, { messages: [{ id: "u1", role: "user", parts: [{ type: "text", text: "Hi" }] }], labels: 5 });
    const ids = await publisher.publish({ agent: "agent-1", message: { id: "u1", role: "user", parts: [] }, thinking: "medium" });
    expect(ids).toEqual({ agent: "agent-1", turn: "turn-1", reply: "reply-1", labels: 3 });
    expect(cloud.calls(F.send)[0]!.args).toMatchObject({
      agent: "agent-1",
      thinking: "medium",
      runner: { kind: "client", provider: "anthropic", model: "claude-x", device: "dev-1", holder: "holder-1" },
      zone: "Europe/Berlin",
    });
    const { transport, sent, controllers } = gatedTransport();
    const done = publisher.run({ turn: "turn-1" }, transport);
    await vi.advanceTimersByTimeAsync(0);
    expect(cloud.calls(F.history)[0]!.args).toEqual({ turn: "turn-1", holder: "holder-1" });
    expect(sent).toEqual([{ chatId: "agent-1", messages: [{ id: "u1", role: "user", parts: [{ type: "text", text: "Hi" }] }] }]);
    expect(publisher.active("agent-1")?.labels).toBe(5);
    for (const c of textChunks("t", "Answer", 2)) controllers[0]!.enqueue(c);
    controllers[0]!.close();
    expect(await done).toEqual({ outcome: "completed" });
    expect(cloud.stored.get("turn-1")).toEqual([{ type: "text", text: "Answer", state: "done" }]);
    expect(publisher.get("turn-1")).toBeUndefined();
  });

  it.each([
    ["a failed history read", () => Promise.reject(new Error("[Request ID: 1] Server Error")), PUBLISH_TEXTS.couldNotStart],
    ["the backend's refusal", () => Promise.reject(Object.assign(new Error("x"), { data: "This turn was cancelled." })), "This turn was cancelled."],
  ])("settles %s as failed", async (_name, history, text) => {
    const { cloud, publisher } = setUp();
    cloud.cloud.on(F.history, history);
    publisher.open({ turn: "turn-1", agent: "agent-1" });
    expect(await publisher.run({ turn: "turn-1" }, gatedTransport().transport)).toEqual({ outcome: "failed", error: text });
    expect(cloud.calls(F.settle)[0]!.args).toMatchObject({ outcome: "failed", error: text });
  });

  it("runs one turn of a conversation at a time, killing the older root turn", async () => {
    const { cloud, publisher } = setUp();
    cloud.cloud.on(F.history, { messages: [] });
    const { transport, controllers } = gatedTransport();
    publisher.open({ turn: "first", agent: "agent-1" });
    const first = publisher.run({ turn: "first" }, transport);
    await vi.advanceTimersByTimeAsync(0);
    publisher.open({ turn: "second", agent: "agent-1" });
    const second = publisher.run({ turn: "second" }, transport);
    await vi.advanceTimersByTimeAsync(0);
    expect(await first).toEqual({ outcome: "stopped" });
    await vi.advanceTimersByTimeAsync(0);
    expect(cloud.calls(F.history).map((c) => (c.args as { turn: string }).turn)).toEqual(["first", "second"]);
    controllers[1]!.close();
    expect(await second).toEqual({ outcome: "completed" });
  });
});

describe("questions", () => {
  async function parked() {
    const s = setUp();
    s.cloud.cloud.on(F.byHolder, []);
    s.publisher.start();
    const turn = s.publisher.open({ turn: "turn-1", agent: "agent-1" });
    turn.feed({ type: "tool-input-available", toolCallId: "q1", toolName: "ask", input: { questions: question } });
    s.cloud.answer(F.stream, { parked: { question: "row-1" } });
    const answer = turn.ask("q1", question);
    await vi.advanceTimersByTimeAsync(0);
    return { ...s, turn, answer };
  }

  it("take an answer given on another computer through the holder watch and close the card here", async () => {
    const { cloud, publisher, answer } = await parked();
    expect(publisher.board.cards("agent-1")).toHaveLength(1);
    cloud.cloud.on(F.byHolder, [{ turn: "turn-1", answer: { toolCallId: "q1", answers: [{ selected: ["2"] }] } }]);
    cloud.cloud.changed(F.byHolder);
    expect(await answer).toEqual({ answers: [{ selected: ["2"] }] });
    expect(publisher.board.cards("agent-1")).toEqual([]);
    expect(cloud.calls(F.answer)).toEqual([]);
  });

  it("refuse five answers with the too-long notice, show the card again, and forward an accepted answer to the row", async () => {
    const { cloud, publisher, answer } = await parked();
    const card = publisher.board.cards("agent-1")[0]!;
    expect(publisher.board.answer(card.id, Array(5).fill({ selected: ["1"] }))).toBe(PUBLISH_TEXTS.tooLong);
    const again = publisher.board.cards("agent-1");
    expect(again).toHaveLength(1);
    expect(again[0]!.id).not.toBe(card.id);
    expect(publisher.board.answer(card.id, [{ selected: ["1"] }])).toBe(PUBLISH_TEXTS.noLongerWaiting);
    expect(publisher.board.answer(again[0]!.id, [{ selected: ["1"] }])).toBeUndefined();
    expect(await answer).toEqual({ answers: [{ selected: ["1"] }] });
    await vi.advanceTimersByTimeAsync(0);
    expect(cloud.calls(F.answer).map((c) => c.args)).toEqual([{ question: "row-1", answers: [{ selected: ["1"] }] }]);
  });

  it.each([
    ["stops at once when the question no longer waits", [new Error(PUBLISH_TEXTS.noLongerWaiting)], 1, []],
    ["gives up after five failures and logs it", Array(5).fill(new Error("[Request ID: 3] Server Error")), 5, [PUBLISH_TEXTS.forwardLog]],
  ])("forwarding %s", async (_name, failures, calls, logged) => {
    const { cloud, publisher, logs } = await parked();
    cloud.fail(F.answer, ...failures);
    publisher.board.answer(publisher.board.cards("agent-1")[0]!.id, [{ selected: ["1"] }]);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(cloud.calls(F.answer)).toHaveLength(calls);
    expect(logs.filter((l) => l === PUBLISH_TEXTS.forwardLog)).toEqual(logged);
  });

  it("answer every card of the window that asks the same questions", async () => {
    const { publisher } = setUp();
    const a = publisher.ask("agent-1", "q1", question);
    const b = publisher.ask("agent-1", "q2", [{ title: "which claim", options: ["1", "2."] }]);
    const shown = publisher.board.cards("agent-1");
    expect(shown).toHaveLength(1);
    publisher.board.answer(shown[0]!.id, [{ selected: ["1"] }]);
    expect(await Promise.all([a, b])).toEqual([{ answers: [{ selected: ["1"] }] }, { answers: [{ selected: ["1"] }] }]);
  });

  it.each([
    ["the backend's text", Object.assign(new Error("x"), { data: "Only members may answer." }), "Only members may answer."],
    ["the fixed text", new Error("[Request ID: 1] Server Error"), PUBLISH_TEXTS.couldNotSend],
  ])("answering a cloud row that fails shows %s", async (_name, error, text) => {
    const { cloud } = setUp();
    cloud.fail(F.answer, error);
    expect(await answerRow(cloud.cloud, "row-1", [{ selected: ["1"] }])).toBe(text);
    expect(await answerRow(cloud.cloud, undefined, [])).toBe(PUBLISH_TEXTS.noLongerWaiting);
  });
});

describe("watches", () => {
  it("watch the stops of at most 64 cloud conversations, sorted, and abort on a changed or null stamp", async () => {
    const running = [...Array.from({ length: 70 }, (_, i) => `agent-${String(i).padStart(2, "0")}`), "l0c" + "a".repeat(29)].reverse();
    const { cloud, conversation, publisher } = setUp(running);
    let rows: unknown[] = [
      { agent: "agent-00", stamp: "s1" },
      { agent: "agent-01", stamp: null },
    ];
    cloud.cloud.on(F.stops, () => rows);
    cloud.cloud.on(F.byHolder, []);
    publisher.start();
    await vi.advanceTimersByTimeAsync(0);
    const agents = (cloud.calls(F.stops)[0]!.args as { agents: string[] }).agents;
    expect(agents).toHaveLength(64);
    expect(agents[0]).toBe("agent-00");
    expect(agents).toEqual([...agents].sort());
    expect(conversation.abortRuns.mock.calls).toEqual([["agent-01"]]);
    rows = [
      { agent: "agent-00", stamp: "s1" },
      { agent: "agent-02", stamp: "first" },
    ];
    cloud.cloud.changed(F.stops);
    await vi.advanceTimersByTimeAsync(0);
    expect(conversation.abortRuns.mock.calls).toEqual([["agent-01"]]);
    rows = [{ agent: "agent-00", stamp: "s2" }];
    cloud.cloud.changed(F.stops);
    await vi.advanceTimersByTimeAsync(0);
    expect(conversation.abortRuns.mock.calls).toEqual([["agent-01"], ["agent-00"]]);
    expect(conversation.closeBrowsers.mock.calls).toEqual([["agent-01"], ["agent-00"]]);
  });

  it("stop a turn whose holder row says stop", async () => {
    const { cloud, publisher } = setUp();
    cloud.cloud.on(F.byHolder, []);
    publisher.start();
    const turn = publisher.open({ turn: "turn-1", agent: "agent-1" });
    cloud.cloud.on(F.byHolder, [{ turn: "turn-1", control: "stop", reason: "stopped" }]);
    cloud.cloud.changed(F.byHolder);
    await vi.advanceTimersByTimeAsync(0);
    expect(turn.signal.aborted).toBe(true);
    expect(await turn.finish()).toEqual({ outcome: "stopped" });
  });

  it("raise heard only once the notifications are in the reply", async () => {
    const { cloud, publisher } = setUp();
    cloud.cloud.on(F.history, { messages: [] });
    cloud.cloud.on(F.unheard, { items: [{ id: "n1", text: "Sibling done" }], heard: 7 });
    publisher.open({ turn: "turn-1", agent: "agent-1" });
    const { transport, controllers } = gatedTransport();
    const done = publisher.run({ turn: "turn-1" }, transport);
    await vi.advanceTimersByTimeAsync(0);
    expect(await publisher.receive("agent-1")).toEqual([{ id: "n1", text: "Sibling done" }]);
    expect(cloud.calls(F.unheard)[0]!.args).toEqual({ turn: "turn-1", holder: "holder-1", after: 0 });
    const turn = publisher.active("agent-1")!;
    expect(turn.heard).toBe(0);
    controllers[0]!.enqueue({ type: "data-notification", data: { text: "Sibling done" } } as UIMessageChunk);
    controllers[0]!.close();
    await done;
    expect(turn.heard).toBe(7);
    expect(cloud.calls(F.settle)[0]!.args).toMatchObject({ heard: 7 });
  });
});

describe("the questions a window shows", () => {
  it("are its cards and the cloud's open questions no card links to or repeats, each marked seen once", () => {
    const { cloud, publisher } = setUp();
    publisher.open({ turn: "turn-1", agent: "agent-1" });
    cloud.cloud.on(F.history, { messages: [] });
    void publisher.ask("agent-1", "q1", question);
    const cards = publisher.board.cards("agent-1");
    cards[0]!.entry.row = "linked";
    const shown = shownQuestions(cards, [
      { _id: "linked", questions: [{ title: "Other" }] },
      { _id: "same", questions: [{ title: "which CLAIM?", options: ["1", "2"] }] },
      { _id: "member", questions: [{ title: "Budget?" }], name: "Dana's agent" },
      { _id: "child", questions: [{ title: "Scope?" }], subagent: true },
    ]);
    expect(shown.rows.map((r) => [r._id, r.label])).toEqual([
      ["member", "Dana's agent"],
      ["child", "A subagent"],
    ]);
    expect(shown.hidden.map((r) => r._id)).toEqual(["linked", "same"]);
    const marked = new Set<string>();
    markSeen(cloud.cloud, shown, marked);
    markSeen(cloud.cloud, shown, marked);
    expect(cloud.calls(F.seen).map((c) => (c.args as { question: string }).question)).toEqual(["member", "child", "linked", "same"]);
  });
});
