import { APICallError, type LanguageModelV3 } from "@ai-sdk/provider";
import { jsonSchema, tool, wrapLanguageModel } from "ai";
import { describe, expect, it } from "vitest";
import { useFakeAi } from "../../test/fakeAiBridge";
import { runTurn, wrapTools, type TurnOptions } from "./loop";
import type { StepUsage } from "./usage";
import type { ChatMessage } from "./types";
import { fakeResolver, readReply, user } from "./testing";
import { SECOND_WAIT } from "./texts";

const ai = useFakeAi();

async function turn(id: string, over: Partial<TurnOptions> = {}) {
  const { model, profile } = await fakeResolver(ai).resolve(id);
  return readReply(runTurn({ model, profile, system: "You help.", messages: [user("u1", "Hello")], ...over }));
}

const types = (parts: { type?: unknown }[]) => parts.map((p) => p.type);
const lookup = tool({ description: "Looks up", inputSchema: jsonSchema({ type: "object", properties: { q: { type: "string" } } }), execute: async () => ({ found: 1 }) });

describe("the step loop", () => {
  it("answers text in one step, marking the window and the cache", async () => {
    ai.fake.queue({ text: "Hi there" });
    const { reply, chunks } = await turn("anthropic-key:claude-sonnet-5-5");
    expect(types(reply.parts)).toEqual(["data-prefix", "step-start", "text"]);
    expect(reply.id).toMatch(/^reply-/);
    expect(chunks.at(-1)).toMatchObject({ type: "finish", finishReason: "stop" });
    const body = ai.fake.requests[0]!.body;
    expect(body.system).toEqual([{ type: "text", text: "You help.", cache_control: { type: "ephemeral" } }]);
  });

  it("runs tool steps until a text-only step", async () => {
    ai.fake.queue({ toolCalls: [{ id: "t1", name: "lookup", input: { q: "x" } }] }, { text: "Done" });
    const { reply } = await turn("anthropic-key:claude-sonnet-5-5", { tools: { lookup } });
    expect(ai.fake.requests).toHaveLength(2);
    expect(reply.parts.find((p) => p.type === "tool-lookup")).toMatchObject({ state: "output-available", output: { found: 1 } });
    const second = ai.fake.requests[1]!.body.messages;
    expect(JSON.stringify(second)).toContain('"tool_result"');
    // The part the first call sent last carries the cache mark in the second.
    expect(JSON.stringify(second[0])).toContain("ephemeral");
  });

  it("keeps the input the model sent when checking changed it, and replays that input", async () => {
    const schema = { type: "object", properties: { q: { type: "string" }, limit: { type: "number" } } } as const;
    const withDefault = jsonSchema<{ q: string; limit: number }>(schema, {
      validate: (v) => ({ success: true, value: { limit: 10, ...(v as { q: string }) } }),
    });
    const search = tool({ inputSchema: withDefault, execute: async () => "found" });
    const plain = tool({ inputSchema: jsonSchema(schema), execute: async () => "found" });
    ai.fake.queue({ toolCalls: [{ id: "t1", name: "search", input: { q: "x" } }, { id: "t2", name: "plain", input: { q: "y" } }] }, { text: "Done" });
    const { reply } = await turn("anthropic-key:claude-sonnet-5-5", { tools: { search, plain } });
    const calls = Object.fromEntries(reply.parts.filter((p) => String(p.type).startsWith("tool-")).map((p) => [p.type, p]));
    expect(calls["tool-search"]).toMatchObject({ input: { q: "x", limit: 10 }, callProviderMetadata: { zentrova: { input: { q: "x" } } } });
    expect(JSON.stringify(calls["tool-plain"])).not.toContain("zentrova");
    const replayed = JSON.stringify(ai.fake.requests[1]!.body.messages);
    expect(replayed).toContain('"input":{"q":"x"}');
    expect(replayed).not.toContain('"limit"');
  });

  it("lets one wait or ask run per step", async () => {
    let waits = 0;
    const wait = tool({ inputSchema: jsonSchema({ type: "object", properties: {} }), execute: async () => ({ woke: ++waits }) });
    ai.fake.queue({ toolCalls: [{ id: "w1", name: "wait", input: {} }, { id: "w2", name: "ask", input: {} }] }, { text: "ok" });
    const { reply } = await turn("anthropic-key:claude-sonnet-5-5", { tools: { wait, ask: wait } });
    const calls = reply.parts.filter((p) => p.type === "tool-wait" || p.type === "tool-ask");
    expect(calls.map((c) => c.state)).toEqual(["output-available", "output-error"]);
    expect(calls[1]).toMatchObject({ errorText: SECOND_WAIT });
    expect(waits).toBe(1);
  });

  it("normalises todos and answers how many are done", async () => {
    const todos = tool({ inputSchema: jsonSchema({ type: "object", properties: {} }) , execute: async () => "unused" });
    const items = [{ text: "a", status: "Done" }, { text: " ", status: "done" }, { text: "b", status: "in_progress", progress: 3 }, { text: "c", status: "ACT-IVE" }];
    ai.fake.queue({ toolCalls: [{ id: "t1", name: "todos", input: { todos: items } }] }, { text: "ok" });
    const { reply } = await turn("anthropic-key:claude-sonnet-5-5", { tools: { todos } });
    expect(reply.parts.find((p) => p.type === "data-todos")).toMatchObject({
      data: { items: [{ text: "a", status: "done" }, { text: "b", status: "pending", progress: 1 }, { text: "c", status: "active" }] },
    });
    expect(reply.parts.find((p) => p.type === "tool-todos")).toMatchObject({ output: "1 of 3 done" });
  });

  it("ends an aborted turn and reports its usage from the estimate", async () => {
    const abort = new AbortController();
    const slow = tool({ inputSchema: jsonSchema({ type: "object", properties: {} }), execute: () => { abort.abort(new Error("Stopped by the user")); return new Promise(() => {}); } });
    ai.fake.queue({ toolCalls: [{ id: "s1", name: "slow", input: {} }] });
    const usage: StepUsage[] = [];
    await turn("anthropic-key:claude-sonnet-5-5", { tools: { slow }, abortSignal: abort.signal, onStepUsage: (u) => usage.push(u) });
    expect(ai.fake.requests).toHaveLength(1);
    expect(usage).toEqual([expect.objectContaining({ estimated: true, reason: "new+aborted", first: true })]);
    expect(usage[0]!.estimate.inputTokens).toBeGreaterThan(0);
  });

  it("rejects wrapped calls with the turn's abort reason, else Aborted", async () => {
    const never = { execute: () => new Promise(() => {}) } as never;
    const state = { waited: false, pending: new Set<Promise<unknown>>() };
    for (const [reason, text] of [[new Error("User stopped"), "User stopped"], [undefined, "Aborted"]] as const) {
      const abort = new AbortController();
      const tools = wrapTools({ x: never }, () => {}, () => state, abort.signal);
      const call = tools.x!.execute!({}, { toolCallId: "1", messages: [] });
      abort.abort(reason ?? "");
      await expect(call).rejects.toThrow(text);
    }
  });

  // The provider's own answer asks for no wait before a retry, so no case waits out the backoff.
  const retryAtOnce = (model: LanguageModelV3) =>
    wrapLanguageModel({
      model,
      middleware: {
        specificationVersion: "v3",
        wrapStream: async ({ doStream }) => {
          try {
            return await doStream();
          } catch (e) {
            if (!APICallError.isInstance(e)) throw e;
            throw new APICallError({ ...e, message: e.message, responseHeaders: { ...e.responseHeaders, "retry-after-ms": "0" } });
          }
        },
      },
    });
  it.each<[string, Partial<TurnOptions>, number]>([
    ["a root conversation retries a model call once", { role: "root" }, 2],
    ["a subagent retries it four times", { role: "child" }, 5],
    ["an explicit limit wins over the role", { role: "child", maxRetries: 0 }, 1],
  ])("%s", async (_name, over, calls) => {
    for (let i = 0; i < calls; i++) ai.fake.queue({ status: 503, error: "Overloaded" });
    const { model, profile } = await fakeResolver(ai).resolve("anthropic-key:claude-sonnet-5-5");
    const { chunks } = await readReply(runTurn({ model: retryAtOnce(model), profile, system: "S", messages: [user("u1", "Hi")], ...over }));
    expect(ai.fake.requests).toHaveLength(calls);
    expect(chunks.at(-1)).toMatchObject({ type: "error" });
  });

  it("reports each call's usage with the estimate and the reason", async () => {
    ai.fake.queue({ toolCalls: [{ id: "t1", name: "lookup", input: {} }] }, { text: "Done" });
    const usage: StepUsage[] = [];
    await turn("anthropic-key:claude-sonnet-5-5", { tools: { lookup }, onStepUsage: (u) => usage.push(u) });
    expect(usage.map((u) => [u.step, u.first, u.reason])).toEqual([[0, true, "new"], [1, false, ""]]);
    expect(usage[0]).toMatchObject({ inputTokens: expect.any(Number), outputTokens: expect.any(Number) });
    expect(usage[0]!.estimate.inputTokens).toBeGreaterThan(2);
  });

  it.each([
    ["Invalid `signature` in `thinking` block"],
    ["this thinking is bound to a different conversation"],
  ])("retries once with a reset after a 400 naming %s", async (error) => {
    ai.fake.queue({ status: 400, error }, { text: "recovered" });
    const { reply } = await turn("anthropic-key:claude-sonnet-5-5");
    const marks = reply.parts.filter((p) => p.type === "data-prefix");
    expect(marks).toHaveLength(2);
    expect(marks[1]).toMatchObject({ data: { reset: true } });
    expect(reply.parts.at(-1)).toMatchObject({ type: "text", text: "recovered" });
  });

  it("ends with the error when the reset call fails again, or at once for other errors", async () => {
    ai.fake.queue({ status: 400, error: "Invalid `signature` in `thinking` block" }, { status: 400, error: "Invalid `signature` in `thinking` block" });
    const twice = await turn("anthropic-key:claude-sonnet-5-5");
    expect(twice.chunks.at(-1)).toMatchObject({ type: "error", errorText: "Invalid `signature` in `thinking` block" });
    expect(ai.fake.requests).toHaveLength(2);
    ai.fake.requests.length = 0;
    ai.fake.queue({ status: 400, error: "Bad request" });
    const other = await turn("anthropic-key:claude-sonnet-5-5", { onError: (e) => `shown: ${(e as Error).message}` });
    expect(other.chunks.at(-1)).toMatchObject({ type: "error", errorText: "shown: Bad request" });
    expect(ai.fake.requests).toHaveLength(1);
  });

  it("takes at most three more steps while notifications keep arriving", async () => {
    let n = 0;
    const receive = () => (n++ === 0 ? [] : [{ id: `n${n}`, from: "agent-2", title: "Scout", kind: "siblings", text: `news ${n}` }]);
    const { reply } = await turn("anthropic-key:claude-sonnet-5-5", { receive });
    expect(ai.fake.requests).toHaveLength(4);
    expect(reply.parts.filter((p) => p.type === "data-notification")).toHaveLength(3);
    expect(JSON.stringify(ai.fake.requests[1]!.body.messages)).toContain("Message from the agent \\\"Scout\\\" (agent-2) to all the agents working beside it.");
  });

  it("stops after a text step without notifications, and when shouldStop says so", async () => {
    ai.fake.queue({ toolCalls: [{ id: "t1", name: "lookup", input: {} }] });
    await turn("anthropic-key:claude-sonnet-5-5", { tools: { lookup }, shouldStop: () => true });
    expect(ai.fake.requests).toHaveLength(1);
  });
});

describe("what a turn pulls in", () => {
  it("sends only changed context sections, and an emptied one once", async () => {
    ai.fake.queue({ text: "one" }, { text: "two" }, { text: "three" });
    const { model, profile } = await fakeResolver(ai).resolve("anthropic-key:claude-sonnet-5-5");
    const go = (messages: ChatMessage[], context: Record<string, string>) => readReply(runTurn({ model, profile, system: "S", messages, context }));
    const first = await go([user("u1", "a")], { date: "## Date\nMon", memories: "## Memories\nx" });
    expect(first.reply.parts.find((p) => p.type === "data-context")).toMatchObject({ data: { sections: [["date", "## Date\nMon"], ["memories", "## Memories\nx"]] } });
    const second = await go([user("u1", "a"), first.reply, user("u2", "b")], { date: "## Date\nMon" });
    const emptied = second.reply.parts.find((p) => p.type === "data-context") as { data: { sections: [string, string][] } };
    expect(emptied.data.sections.map(([k]) => k)).toEqual(["memories"]);
    const third = await go([user("u1", "a"), first.reply, user("u2", "b"), second.reply, user("u3", "c")], { date: "## Date\nMon" });
    expect(third.reply.parts.some((p) => p.type === "data-context")).toBe(false);
  });

  it("pulls decisions and queued messages between steps at most every 5,000 ms", async () => {
    let clock = 0;
    const pulls: number[] = [];
    ai.fake.queue({ toolCalls: [{ id: "t1", name: "lookup", input: {} }] }, { toolCalls: [{ id: "t2", name: "lookup", input: {} }] }, { text: "done" });
    const timed = tool({ inputSchema: jsonSchema({ type: "object", properties: {} }), execute: async () => ((clock += 3_000), "ok") });
    const { reply } = await turn("anthropic-key:claude-sonnet-5-5", {
      tools: { lookup: timed },
      now: () => clock,
      pending: [{ id: "q0", text: "also this" }],
      decisions: () => (pulls.push(clock), ["Use claim 1"]),
      interject: () => [{ id: "q1", text: "and that" }],
    });
    expect(pulls).toEqual([6_000]);
    const injected = reply.parts.filter((p) => p.type === "data-injected").map((p) => p.data);
    expect(injected).toEqual([
      { text: "Sent by the user while you were working. Fold it into what you are doing rather than starting over.\nalso this", ids: ["q0"] },
      { text: "Decisions taken while you were working. They are settled: work to them, and never put one back to the user.\n- Use claim 1" },
      { text: "Sent by the user while you were working. Fold it into what you are doing rather than starting over.\nand that", ids: ["q1"] },
    ]);
    expect(JSON.stringify(ai.fake.requests[2]!.body.messages)).toContain("- Use claim 1");
  });

  it("notes a reply cut off at the output limit", async () => {
    ai.fake.queue({ text: "half", finish: "length" });
    const { reply } = await turn("anthropic-key:claude-sonnet-5-5");
    expect(reply.parts.at(-1)).toMatchObject({ type: "data-notice", data: { text: "Reply cut off at the output limit" } });
  });

  it("asks the model to continue a reply that was cut off", async () => {
    ai.fake.queue({ text: "continued" });
    await turn("anthropic-key:claude-sonnet-5-5", { truncatedReply: true });
    expect(JSON.stringify(ai.fake.requests[0]!.body.messages)).toContain("Your previous reply was cut off before it finished. Continue it.");
  });
});

describe("attachments and media", () => {
  it("sends the prepared text of files the model cannot take, keeps it in the mark, and reuses it in the next turn", async () => {
    ai.fake.queue({ text: "read it" }, { text: "still" });
    const { model } = await fakeResolver(ai).resolve("openai-key:gpt-6");
    const profile = { id: "openai" as const, supportsFileParts: false };
    const prepared: string[] = [];
    const attachments = (m: ChatMessage) => (prepared.push(m.id), `Attached a.pdf: text of ${m.id}`);
    const usage: StepUsage[] = [];
    const withFile: ChatMessage = {
      id: "u1",
      role: "user",
      parts: [{ type: "text", text: "Read this" }, { type: "file", url: "data:application/pdf;base64,JVBERg==", mediaType: "application/pdf" }],
    };
    const go = (messages: ChatMessage[]) => readReply(runTurn({ model, profile, system: "S", messages, attachments, onStepUsage: (u) => usage.push(u) }));
    const first = await go([withFile]);
    expect(first.reply.parts[0]).toMatchObject({ type: "data-prefix", data: { inline: { u1: "Attached a.pdf: text of u1" } } });
    const sent = JSON.stringify(ai.fake.requests[0]!.body);
    expect(sent).toContain("Attached a.pdf: text of u1");
    expect(sent).not.toContain("JVBERg==");
    await go([withFile, first.reply, user("u2", "More")]);
    // Prepared once; the next turn sends the same text in its place again.
    expect(prepared).toEqual(["u1"]);
    expect(JSON.stringify(ai.fake.requests[1]!.body)).toContain("Attached a.pdf: text of u1");
    expect(usage.map((u) => u.reason)).toEqual(["new", "files"]);
  });

  const noPdf = (type: string) => type !== "application/pdf";
  it.each<[string, boolean, number, ((type: string) => boolean)?]>([
    ["summarises a window whose files the model cannot take", false, 2],
    ["keeps a window whose files the model takes", true, 1],
    ["summarises a window with a PDF for a model that takes files but no PDF", true, 2, noPdf],
    ["keeps a window with a PDF for a model that takes PDFs among its types", true, 1, () => true],
  ])("%s", async (_name, supportsFileParts, calls, accepts) => {
    ai.fake.queue(...(calls === 2 ? [{ text: "<summary> Read a.pdf </summary>" }] : []), { text: "answer" });
    const { model } = await fakeResolver(ai).resolve("anthropic-key:claude-sonnet-5-5");
    const file: ChatMessage = { id: "u1", role: "user", parts: [{ type: "file", url: "data:application/pdf;base64,JVBERg==", mediaType: "application/pdf" }] };
    const earlier: ChatMessage = {
      id: "r1",
      role: "assistant",
      parts: [{ type: "data-prefix", data: { v: 3, call: "c0", key: "k0", windowStart: "u1", trimBefore: "u1" } }, { type: "step-start" }, { type: "text", text: "ok" }],
    };
    const { reply } = await readReply(
      runTurn({ model, profile: { id: "anthropic", supportsFileParts }, system: "S", messages: [file, earlier, user("u2", "Next")], attachments: () => "Prepared a.pdf", accepts }),
    );
    expect(ai.fake.requests).toHaveLength(calls);
    const last = JSON.stringify(ai.fake.requests.at(-1)!.body.messages);
    if (calls === 1) return expect(last).toContain("JVBERg==");
    expect(JSON.stringify(ai.fake.requests[0]!.body.messages)).toContain("Prepared a.pdf");
    expect(reply.parts.filter((p) => p.type === "data-summary")).toEqual([{ type: "data-summary", data: { start: "u2", text: "Read a.pdf" } }]);
    expect(last).not.toContain("JVBERg==");
    expect(last).not.toContain("Prepared a.pdf");
  });

  it("moves the media start when the reply's media outgrow one message, writing a new mark", async () => {
    let n = 0;
    const show = tool({
      inputSchema: jsonSchema({ type: "object", properties: {} }),
      execute: async () => ({ kind: "tool-media", value: `shot ${++n}`, parts: [{ data: "A".repeat(300_000), mediaType: "image/png" }] }),
    });
    ai.fake.queue({ toolCalls: [{ id: "s1", name: "show", input: {} }] }, { toolCalls: [{ id: "s2", name: "show", input: {} }] }, { text: "seen" });
    const { reply } = await turn("anthropic-key:claude-sonnet-5-5", { tools: { show } });
    const marks = reply.parts.filter((p) => p.type === "data-prefix").map((p) => p.data as { key: string; mediaFrom?: unknown });
    expect(marks).toHaveLength(2);
    expect(marks[1]).toMatchObject({ mediaFrom: { toolCallId: "s2" } });
    expect(marks[1]!.key).not.toBe(marks[0]!.key);
    const images = (i: number) => JSON.stringify(ai.fake.requests[i]!.body.messages).match(/"type":"image"/g)?.length ?? 0;
    expect([images(1), images(2)]).toEqual([1, 1]);
  });
});
