import { describe, expect, it } from "vitest";
import { buildCall, buildModelMessages, mediaStart, type BuildInput } from "./modelMessages";
import { notificationText, STOPPED_CALL } from "./texts";
import { user } from "./testing";
import type { ChatMessage, Notification } from "./types";

const base = (messages: ChatMessage[], over: Partial<BuildInput> = {}): BuildInput => ({
  messages,
  injected: new Set(),
  tools: new Set(["execute", "wait", "lookup"]),
  currentUser: "u2",
  messageLimit: 262_144,
  key: "k",
  ...over,
});

const tool = (name: string, extra: Record<string, unknown>) => ({ type: `tool-${name}`, toolCallId: `c-${name}`, input: { b: 1, a: 2 }, ...extra });
const mark = (key: string, extra: Record<string, unknown> = {}) => ({ type: "data-prefix", data: { v: 3, call: "c", key, ...extra } });
const cut = { type: "text", text: "long...", truncated: true };
const signed = (text: string) => ({ type: "reasoning", text, providerMetadata: { anthropic: { signature: `sig-${text}` } } });

describe("model messages", () => {
  it("sorts keys, drops notifications from execute and wait, and tools no longer present", () => {
    const reply: ChatMessage = {
      id: "r1",
      role: "assistant",
      parts: [
        { type: "step-start" },
        tool("execute", { state: "output-available", output: { z: 1, notifications: [1], a: { d: 1, c: 2 } } }),
        tool("gone", { state: "output-available", output: "x" }),
        tool("lookup", { state: "input-available" }),
        tool("wait", { state: "output-available", output: { woke: true, notifications: [] } }),
      ],
    };
    const out = buildModelMessages(base([user("u1", "a"), reply, user("u2", "b")]));
    const text = JSON.stringify(out);
    expect(text).toContain('"input":{"a":2,"b":1}');
    expect(text).toContain('"value":{"a":{"c":2,"d":1},"z":1}');
    expect(text).toContain('{"type":"json","value":{"woke":true}}');
    expect(text).not.toContain("gone");
    expect(text).toContain(JSON.stringify({ type: "error-text", value: STOPPED_CALL }));
  });

  it("sends the model's own input when it differs from the stored one", () => {
    const reply: ChatMessage = { id: "r1", role: "assistant", parts: [tool("lookup", { state: "output-available", output: 1, callProviderMetadata: { zentrova: { input: { sent: true } } } })] };
    expect(JSON.stringify(buildModelMessages(base([user("u1", "a"), reply, user("u2", "b")])))).toContain('"input":{"sent":true}');
  });

  it("folds texts before the first step into the user message, and later ones into their own", () => {
    const reply: ChatMessage = {
      id: "r2",
      role: "assistant",
      parts: [
        mark("k"),
        { type: "data-context", data: { sections: [["date", "## Date\nToday"]] } },
        { type: "step-start" },
        { type: "text", text: "working" },
        { type: "data-injected", data: { text: "Queued text", ids: ["q1"] } },
        { type: "step-start" },
        { type: "text", text: "more" },
      ],
    };
    const out = buildModelMessages(base([user("u2", "Question"), reply, user("q1", "Queued text")], { injected: new Set(["q1"]) }));
    expect(out.map((m) => m.role)).toEqual(["user", "assistant", "user", "assistant"]);
    expect(out[0]!.content).toEqual([
      { type: "text", text: "Question" },
      { type: "text", text: "Context for this conversation. Each section below replaces any earlier section with the same heading.\n\n## Date\nToday" },
    ]);
    expect(out[2]!.content).toEqual([{ type: "text", text: "Queued text" }]);
  });

  it("names each model message after its message, and texts sent on their own '<id>-said-<n>'", () => {
    const reply: ChatMessage = {
      id: "r2",
      role: "assistant",
      parts: [
        { type: "step-start" },
        tool("lookup", { state: "output-available", output: 1 }),
        { type: "data-injected", data: { text: "Queued" } },
        { type: "data-notification", data: { id: "n1", from: "ag1", kind: "subagent", text: "News" } },
        { type: "step-start" },
        { type: "text", text: "done" },
      ],
    };
    const built = buildCall(base([user("u1", "a"), user("u2", "Question"), reply], { summary: "Before" }));
    expect(built.messages.map((m) => m.role)).toEqual(["user", "user", "user", "assistant", "tool", "user", "user", "assistant"]);
    expect(built.ids).toEqual(["u2-summary", "u1", "u2", "r2", "r2-1", "r2-said-1", "r2-said-2", "r2-2"]);
  });

  it.each<[string, ChatMessage["parts"][], string[]]>([
    ["keeps signed reasoning after the first mark", [[mark("k"), signed("a")]], ["a"]],
    ["drops reasoning before a mark with another key", [[mark("old"), signed("a")], [mark("k"), signed("b")]], ["b"]],
    ["drops reasoning before a reset", [[mark("k"), signed("a"), mark("k", { reset: true }), signed("b")]], ["b"]],
    ["keeps reasoning across marks of the same key", [[mark("k"), signed("a")], [mark("k"), signed("b")]], ["a", "b"]],
    ["drops reasoning up to the end of a message with a cut part", [[mark("k"), signed("a"), cut], [signed("b")]], ["b"]],
    ["drops reasoning up to the next mark after a cut part", [[mark("k"), signed("a"), cut, mark("k"), signed("b")]], ["b"]],
  ])("%s", (_name, replies, kept) => {
    const messages: ChatMessage[] = [];
    replies.forEach((parts, i) => messages.push(user(`p${i}`, "q"), { id: `r${i}`, role: "assistant", parts: [...parts, { type: "text", text: "t" }] }));
    const out = buildModelMessages(base([...messages, user("u2", "now")]));
    const reasoning = out.flatMap((m) => (typeof m.content === "string" ? [] : m.content.filter((c) => c.type === "reasoning").map((c) => (c as { text: string }).text)));
    expect(reasoning).toEqual(kept);
  });
});

describe("attachments and media", () => {
  const withFile = (id: string): ChatMessage => ({
    id,
    role: "user",
    parts: [{ type: "text", text: "see file" }, { type: "file", url: "data:application/pdf;base64,AAAA", mediaType: "application/pdf" }],
  });
  const userTexts = (out: ReturnType<typeof buildModelMessages>, i: number) => JSON.stringify(out[i]!.content);

  it.each<[string, Record<string, string> | undefined, string[], boolean]>([
    ["sends files as they are without prepared text", undefined, ["file", "file"], false],
    ["replaces only the current message's files: not a prefix break", { u2: "Prepared: b.pdf" }, ["file", "Prepared: b.pdf"], false],
    ["replaces an earlier message's files: a prefix break", { u1: "Prepared: a.pdf", u2: "Prepared: b.pdf" }, ["Prepared: a.pdf", "Prepared: b.pdf"], true],
  ])("%s", (_name, inline, sent, files) => {
    const built = buildCall(base([withFile("u1"), withFile("u2")], { inline }));
    expect(built.files).toBe(files);
    sent.forEach((what, i) => {
      const text = userTexts(built.messages, i);
      expect(text).toContain(what === "file" ? '"type":"file"' : what);
      if (what !== "file") expect(text).not.toContain('"type":"file"');
    });
  });

  it("drops signed reasoning before this turn's calls in a reply continued after a cut-off", () => {
    const reply: ChatMessage = { id: "r2", role: "assistant", parts: [mark("k"), { type: "step-start" }, signed("a"), { type: "text", text: "half" }, { type: "step-start" }, signed("b"), { type: "text", text: "rest" }] };
    const kept = (continuedFrom?: number) =>
      JSON.stringify(buildModelMessages(base([user("u2", "q"), reply], { replyId: "r2", continuedFrom }))).match(/"type":"reasoning","text":"(\w)"/g)?.map((r) => r.at(-2));
    expect(kept()).toEqual(["a", "b"]);
    expect(kept(4)).toEqual(["b"]);
  });

  it("drops signed reasoning before the next real user message after a trimmed one with files", () => {
    const reply = (id: string, text: string): ChatMessage => ({ id, role: "assistant", parts: [mark("k"), signed(text), { type: "text", text: "t" }] });
    const messages = [withFile("u0"), reply("r0", "a"), user("u1", "q"), reply("r1", "b"), user("u2", "now")];
    const reasoning = (trimBefore?: string) =>
      JSON.stringify(buildModelMessages(base(messages, { trimBefore }))).match(/"type":"reasoning","text":"(\w)"/g)?.map((r) => r.at(-2));
    expect(reasoning()).toEqual(["a", "b"]);
    expect(reasoning("u1")).toEqual(["b"]);
  });

  it("calls a call lossy when it sends a truncated part", () => {
    const cut: ChatMessage = { id: "r1", role: "assistant", parts: [{ type: "step-start" }, { type: "text", text: "long...", truncated: true }] };
    expect(buildCall(base([user("u1", "a"), cut, user("u2", "b")])).lossy).toBe(true);
    expect(buildCall(base([user("u1", "a"), user("u2", "b")])).lossy).toBe(false);
  });

  const media = (id: string, chars: number) => ({
    type: "tool-show",
    toolCallId: id,
    state: "output-available",
    output: { kind: "tool-media", value: "shot", parts: [{ data: "x".repeat(chars), mediaType: "image/png" }] },
  });
  const parts = [{ type: "step-start" }, media("m1", 400), { type: "text", text: "t" }, media("m2", 400), media("m3", 400)];
  it.each<[string, number, { toolCallId: string; index: number } | undefined, { toolCallId: string; index: number } | undefined]>([
    ["stays from the start while everything fits", 5_000, undefined, undefined],
    ["moves to the earliest result from which the media fit", 1_000, undefined, { toolCallId: "m2", index: 3 }],
    ["keeps a start that still fits", 1_000, { toolCallId: "m2", index: 3 }, { toolCallId: "m2", index: 3 }],
    ["finds a start whose index went stale by its call id", 1_000, { toolCallId: "m2", index: 9 }, { toolCallId: "m2", index: 9 }],
    ["keeps at least the newest result", 100, undefined, { toolCallId: "m3", index: 4 }],
  ])("the media start %s", (_name, limit, from, expected) => {
    expect(mediaStart(parts, from, limit)).toEqual(expected);
  });

  it("sends media inline only from the media start of the reply", () => {
    const reply: ChatMessage = { id: "r2", role: "assistant", parts: parts.slice(0, 4) };
    const out = JSON.stringify(buildModelMessages(base([user("u2", "show"), reply], { tools: new Set(["show"]), replyId: "r2", liveFrom: 3 })));
    expect(out.match(/"type":"media"/g)).toHaveLength(1);
  });
});

describe("notification texts", () => {
  const n = (over: Partial<Notification>): Notification => ({ id: "n", from: "ag1", title: "Scout", text: "Body", ...over });
  it.each<[Partial<Notification>, string]>([
    [{ kind: "monitor" }, 'Change reported by monitor "Scout" (ag1). Zentrova wrote this from what changed, not the user.\n\nBody'],
    [{ kind: "monitor", clipped: true }, 'Change reported by monitor "Scout" (ag1). Zentrova wrote this from what changed, not the user. This copy is cut short; its second line says where to read all of it.\n\nBody'],
    [{ kind: "subagent" }, "Message from the agent that started you (ag1). An agent wrote this, not the user.\n\nBody"],
    [{ kind: "parent", member: "Ana" }, 'Message from Ana\'s agent "Scout" (ag1), which you started. An agent wrote this, not the user.\n\nBody'],
    [{ kind: "siblings", clipped: true }, 'Message from the agent "Scout" (ag1) to all the agents working beside it. An agent wrote this, not the user. This copy is cut short, and getNotifications({ agent: "ag1" }) in execute returns the whole message.\n\nBody'],
  ])("%o", (over, text) => expect(notificationText(n(over))).toBe(text));
});
