import type { UIMessage } from "ai";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../../test/fakeBridge";
import { fakeAgentsPerTest, type FakeAgentHost } from "../../test/fakeAgentProcess";
import { readReply, said, user } from "../engine/testing";
import type { ChatMessage } from "../engine/types";
import { ClaudeSession } from "./claude";
import { readSession } from "./sessions";
import type { HarnessSessionOptions } from "./session";
import { CONTINUE_TEXT, DISALLOWED } from "./texts";
import { FRESH_INTRO } from "./transcript";

const INIT = { type: "system", subtype: "init", session_id: "${arg:--session-id}", mcp_servers: [] };
const RESUMED = { type: "system", subtype: "init", session_id: "${arg:--resume}", mcp_servers: [] };
const reply = (text: string) => [
  { type: "stream_event", event: { type: "message_start", message: { id: "m", usage: { input_tokens: 3 } } } },
  { type: "stream_event", event: { type: "content_block_start", index: 0, content_block: { type: "text" } } },
  { type: "stream_event", event: { type: "content_block_delta", index: 0, delta: { type: "text_delta", text } } },
  { type: "stream_event", event: { type: "content_block_stop", index: 0 } },
  { type: "result", is_error: false, result: text },
];
const USER = '"type":"user"';
const answering = (text = "Done.") => ({ start: [{ write: [INIT] }, { arg: "--resume", write: [RESUMED] }], steps: [{ match: USER, write: reply(text), repeat: true }] });

let bridge: FakeBridge;
let host: FakeAgentHost;
fakeAgentsPerTest((fakes) => ({ bridge, host } = fakes));

function session(overrides: Partial<HarnessSessionOptions> = {}) {
  return new ClaudeSession({
    agent: "agent1",
    context: () => ({}),
    resolve: async () => ({ binary: "claude", account: "a1", systemPrompt: "SP", skills: [], constrained: false, mcpConfig: '{"mcpServers":{}}' }),
    log: () => {},
    ...overrides,
  });
}

const send = (s: ClaudeSession, messages: ChatMessage[], abortSignal?: AbortSignal) =>
  s.sendMessages({ chatId: "c", messages: messages as unknown as UIMessage[], abortSignal, trigger: "submit-message", messageId: undefined });

const userLines = (lines: string[]) => lines.map((l) => JSON.parse(l)).filter((l) => l.type === "user");
const lineText = (line: { message: { content: Array<{ text?: string }> } }) => line.message.content[0]!.text!;

describe("a Claude session", () => {
  it("starts the program with its spawn record, writes the turn as one user line and stores the session", async () => {
    host.scenarios.push(answering("Hello there"));
    const s = session({ promptCacheTtl: "5m" });
    const { reply: message, chunks } = await readReply(await send(s, [user("u1", "Hi")]));
    expect(message.parts.filter((p) => p.type === "text").map((p) => p.text)).toEqual(["Hello there"]);
    expect(chunks.at(-1)).toEqual({ type: "finish" });
    const run = host.runs[0]!;
    expect(run.spawn).toMatchObject({
      kind: "claude",
      account: "a1",
      systemPrompt: "SP",
      permissionMode: "default",
      allowedTools: ["mcp__zentrova__*", "Skill", "WebFetch", "WebSearch", "Read(./**)"],
      disallowedTools: DISALLOWED,
    });
    expect(DISALLOWED).toHaveLength(25);
    expect(run.spawn.resume).toBeUndefined();
    const env = run.record().env;
    expect(Object.keys(run.spawn.env as object)[0]).toBe("CLAUDE_CODE_MAX_OUTPUT_TOKENS");
    expect(env).toMatchObject({
      CLAUDE_CODE_MAX_OUTPUT_TOKENS: "128000",
      CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT: "1800000",
      ENABLE_TOOL_SEARCH: "false",
      CLAUDE_CODE_PROMPT_CACHE_TTL: "5m",
    });
    const [line] = run.input().map((l) => JSON.parse(l));
    expect(line).toEqual({ type: "user", message: { role: "user", content: [{ type: "text", text: "Hi" }] }, parent_tool_use_id: null, session_id: run.spawn.sessionId });
    expect(readSession("claude", "agent1")).toEqual({ workspace: run.spawn.workspace, resume: run.spawn.sessionId, account: "a1", seen: "u1", context: {} });
    await s.dispose();
    expect(bridge.namesCalled("stop_agent")).toEqual([{ sessionId: run.spawn.sessionId }]);
  });

  it.each([
    { name: "the same account resumes and sends only the new message", account: "a1", resume: "old", transcript: false },
    { name: "another account starts fresh and sends the whole transcript", account: "a2", resume: undefined, transcript: true },
  ])("a stored session: $name", async ({ account, resume, transcript }) => {
    localStorage.setItem("zentrova.harness.sessions", JSON.stringify({ "claude:agent1": { workspace: "w1", resume: "old", account, seen: "u1" } }));
    host.scenarios.push(answering());
    const s = session();
    await readReply(await send(s, [user("u1", "first"), said("r1", "answer"), user("u2", "second")]));
    const run = host.runs[0]!;
    expect(run.spawn.workspace).toBe("w1");
    expect(run.spawn.resume).toBe(resume);
    const text = lineText(userLines(run.input())[0]);
    if (transcript) {
      expect(text.startsWith(FRESH_INTRO)).toBe(true);
      expect(text).toContain("User:\nfirst\n\nAssistant:\nanswer");
      expect(text.endsWith("The user's new message:\n\nsecond")).toBe(true);
    } else expect(text).toBe("second");
    expect(readSession("claude", "agent1")?.account).toBe("a1");
    await s.dispose();
  });

  it("starts afresh and sends the turn again when the resume makes the program exit", async () => {
    localStorage.setItem("zentrova.harness.sessions", JSON.stringify({ "claude:agent1": { workspace: "w1", resume: "gone", account: "a1", seen: "u1" } }));
    host.scenarios.push({ start: [{ arg: "--resume", exit: 1 }] }, answering("Back"));
    const s = session();
    const { reply: message } = await readReply(await send(s, [user("u1", "first"), said("r1", "answer"), user("u2", "second")]));
    expect(message.parts.filter((p) => p.type === "text").map((p) => p.text)).toEqual(["Back"]);
    expect(host.runs.map((r) => r.spawn.resume)).toEqual(["gone", undefined]);
    expect(lineText(userLines(host.runs[1]!.input())[0]).startsWith(FRESH_INTRO)).toBe(true);
    expect(readSession("claude", "agent1")).toMatchObject({ workspace: "w1", resume: host.runs[1]!.spawn.sessionId, seen: "u2" });
    await s.dispose();
  });

  it("fails the turn when the program exits", async () => {
    host.scenarios.push({ start: [{ write: [INIT] }], steps: [{ match: USER, exit: 3 }] });
    const s = session();
    const { chunks } = await readReply(await send(s, [user("u1", "Hi")]));
    expect(chunks.filter((c) => c.type === "error")).toEqual([{ type: "error", errorText: "Harness exited with code 3." }]);
  });

  it("refuses permission prompts and sends the interrupt line on abort", async () => {
    const prompt = { type: "control_request", request_id: "p1", request: { subtype: "can_use_tool", tool_name: "Read", input: { file_path: "/home/u/.ssh/id_rsa" } } };
    const nameless = { type: "control_request", request_id: "p2", request: { subtype: "can_use_tool" } };
    host.scenarios.push({
      start: [{ write: [INIT] }],
      steps: [
        { match: USER, write: [prompt, nameless, reply("partial")[0], reply("partial")[1], reply("partial")[2]] },
        { match: '"subtype":"interrupt"', write: [{ type: "result", is_error: true, result: "interrupted" }] },
      ],
    });
    const s = session();
    const abort = new AbortController();
    const stream = await send(s, [user("u1", "Hi")], abort.signal);
    const reader = stream.getReader();
    for (let next = await reader.read(); !next.done; next = await reader.read()) if (next.value.type === "text-delta") abort.abort();
    const run = host.runs[0]!;
    await vi.waitFor(() => expect(run.input().some((l) => l.includes("interrupt"))).toBe(true));
    const lines = run.input().map((l) => JSON.parse(l));
    const denial = "Zentrova does not grant tool permission prompts in this session.";
    expect(lines).toContainEqual({ type: "control_response", response: { subtype: "success", request_id: "p1", response: { behavior: "deny", message: denial } } });
    expect(lines).toContainEqual({ type: "control_response", response: { subtype: "error", request_id: "p2", error: denial } });
    const interrupt = lines.find((l) => l.type === "control_request");
    expect(interrupt).toEqual({ type: "control_request", request_id: expect.stringMatching(/^[0-9a-f-]{36}$/), request: { subtype: "interrupt" } });
    await s.dispose();
  });

  it("waits out a usage limit, clears the banner and sends the continue message", async () => {
    const limited = [
      { type: "rate_limit_event", rate_limit_info: { status: "rejected", resetsAt: "${now}" } },
      { type: "result", is_error: true, api_error_status: 429, result: "Usage limit reached" },
    ];
    host.scenarios.push({
      start: [{ write: [INIT] }],
      steps: [
        { match: "Your usage limit has reset", write: reply("Resumed") },
        { match: USER, write: limited },
      ],
    });
    const banners: Array<[string, number | undefined]> = [];
    // The clock runs ahead, so the reset (plus its margin) has already passed.
    const s = session({ now: () => Date.now() + 60_000, reportLimit: (text, until) => banners.push([text, until]) });
    const { chunks, reply: message } = await readReply(await send(s, [user("u1", "Hi")]));
    // The reply builder keeps the first chunk as its part and updates it in place, so the texts are read from the banner.
    expect(chunks.filter((c) => c.type === "data-waiting").map((c) => (c as { id: string }).id)).toEqual(["waiting", "waiting"]);
    expect(banners).toEqual([["Usage limit reached", expect.any(Number)], ["", undefined]]);
    expect(message.parts.find((p) => p.type === "data-waiting")?.data).toEqual({ text: "" });
    expect(message.parts.filter((p) => p.type === "text").map((p) => p.text)).toEqual(["Resumed"]);
    expect(lineText(userLines(host.runs[0]!.input())[1])).toBe(CONTINUE_TEXT);
    await s.dispose();
  });

  it("gives a browse result the run the bridge recorded", async () => {
    const call = { type: "assistant", message: { content: [{ type: "tool_use", id: "b1", name: "mcp__zentrova__browse", input: { url: "https://a.example" } }] } };
    const result = { type: "user", message: { content: [{ type: "tool_result", tool_use_id: "b1", content: [{ type: "text", text: "Opened a.example" }, { type: "text", text: "The file is saved at /x.png." }] }] } };
    host.scenarios.push({ start: [{ write: [INIT] }], steps: [{ match: USER, write: [call, result, { type: "result", is_error: false }] }] });
    const s = session();
    const run = { kind: "tool-media", value: "Opened a.example", parts: [{ mediaType: "image/png", path: "/x.png" }] };
    s.turn({ type: "browse", text: "Opened a.example", run });
    const { chunks } = await readReply(await send(s, [user("u1", "Look")]));
    expect(chunks.find((c) => c.type === "tool-output-available")).toMatchObject({ toolCallId: "b1", output: run });
    await s.dispose();
  });
});
