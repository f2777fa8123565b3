import type { UIMessage } from "ai";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../../test/fakeBridge";
import { fakeAgentsPerTest, type FakeAgentHost } from "../../test/fakeAgentProcess";
import { readReply, user } from "../engine/testing";
import type { ChatMessage } from "../engine/types";
import { CodexSession, codexConnectors } from "./codex";
import { readSession } from "./sessions";
import type { HarnessSessionOptions } from "./session";
import type { ExtraServer } from "./connectors";
import { CONTINUE_TEXT } from "./texts";

const ok = (result: unknown = {}) => ({ id: "${id}", result });
const rpc = (method: string) => `"method":"${method}"`;
const handshake = [
  { match: rpc("initialize"), write: [ok()] },
  { match: rpc("skills/extraRoots/set"), write: [ok()] },
  { match: rpc("thread/start"), write: [ok({ thread: { id: "th1" } }), { method: "thread/started", params: { thread: { id: "th1" } } }] },
];
const delta = (text: string) => ({ method: "item/agentMessage/delta", params: { threadId: "th1", itemId: "m1", delta: text } });
const completed = { method: "turn/completed", params: { threadId: "th1", turn: { status: "completed" } } };

let bridge: FakeBridge;
let host: FakeAgentHost;
fakeAgentsPerTest((fakes) => ({ bridge, host } = fakes));

function session(overrides: Partial<HarnessSessionOptions> = {}) {
  return new CodexSession({
    agent: "agent1",
    context: () => ({}),
    resolve: async () => ({
      binary: "codex",
      account: "a1",
      model: "gpt-6",
      systemPrompt: "SP",
      skills: [],
      constrained: false,
      mcpUrl: "http://127.0.0.1:9/mcp",
      mcpToken: "tok",
      extraServers: [
        { slug: "docs", url: "https://docs.example/mcp", headers: { Authorization: "Bearer dt" } },
        { slug: "keyed", url: "https://k.example/mcp", headers: { "x-api-key": "k" } },
      ] as ExtraServer[],
    }),
    effort: () => "high",
    log: () => {},
    ...overrides,
  });
}

const send = (s: CodexSession, messages: ChatMessage[], abortSignal?: AbortSignal) =>
  s.sendMessages({ chatId: "c", messages: messages as unknown as UIMessage[], abortSignal, trigger: "submit-message", messageId: undefined });
const sent = (host: FakeAgentHost) => host.runs[0]!.input().map((l) => JSON.parse(l));

describe("the Codex connectors", () => {
  it("passes the bearer-only servers with their tokens and skips the rest", () => {
    const logs: string[] = [];
    const connectors = codexConnectors(
      [
        { slug: "my-docs", url: "https://d.example/mcp", headers: { Authorization: "Bearer secret" } },
        { slug: "open", url: "https://o.example/mcp", headers: {} },
        { slug: "keyed", url: "https://k.example/mcp", headers: { "x-api-key": "k" } },
        { slug: 'x"]\nevil', url: "https://e.example/mcp", headers: {} },
      ],
      (t) => logs.push(t),
    );
    expect(connectors).toEqual([
      { slug: "my-docs", url: "https://d.example/mcp", token: "secret" },
      { slug: "open", url: "https://o.example/mcp" },
    ]);
    expect(logs).toEqual(["Skipped connector keyed: codex only supports bearer auth.", '[connectors] skipped x"]\nevil for the harness']);
  });
});

describe("a Codex session", () => {
  it("starts its thread, sends the turn, refuses requests and stores the thread", async () => {
    host.scenarios.push({
      steps: [
        ...handshake,
        {
          match: rpc("turn/start"),
          write: [
            ok({ turn: { id: "t1" } }),
            { id: 900, method: "item/commandExecution/requestApproval", params: { threadId: "th1", command: "rm -rf ~" } },
            { id: 901, method: "item/tool/elicit", params: {} },
            delta("Hel"),
            delta("lo"),
            { method: "item/completed", params: { threadId: "th1", item: { type: "agentMessage", id: "m1", text: "Hello" } } },
            completed,
          ],
        },
      ],
    });
    const s = session();
    const { reply } = await readReply(await send(s, [user("u1", "Hi")]));
    expect(reply.parts.filter((p) => p.type === "text").map((p) => p.text)).toEqual(["Hello"]);
    const run = host.runs[0]!;
    expect(run.spawn).toMatchObject({ kind: "codex", account: "a1", binary: "codex" });
    expect(run.record().env).toMatchObject({ ZENTROVA_MCP_TOKEN: "tok", ZENTROVA_CONNECTOR_DOCS: "dt" });
    expect((run.spawn.connectors as { slug: string }[]).map((c) => c.slug)).not.toContain("keyed");
    expect(run.spawn).not.toHaveProperty("args");
    expect(run.spawn).not.toHaveProperty("env");
    await vi.waitFor(() => expect(sent(host).filter((l) => l.id === 900 || l.id === 901)).toHaveLength(2));
    const lines = sent(host);
    expect(lines.slice(0, 5)).toEqual([
      { jsonrpc: "2.0", id: 1, method: "initialize", params: { clientInfo: { name: "zentrova_desktop", title: "Zentrova", version: "1" }, capabilities: { experimentalApi: true } } },
      { jsonrpc: "2.0", method: "initialized" },
      { jsonrpc: "2.0", id: 2, method: "skills/extraRoots/set", params: { extraRoots: [expect.stringMatching(/skills$/)] } },
      {
        jsonrpc: "2.0",
        id: 3,
        method: "thread/start",
        params: { cwd: expect.any(String), approvalPolicy: "never", sandbox: "read-only", approvalsReviewer: "user", developerInstructions: "SP", model: "gpt-6" },
      },
      {
        jsonrpc: "2.0",
        id: 4,
        method: "turn/start",
        params: {
          threadId: "th1",
          approvalPolicy: "never",
          approvalsReviewer: "user",
          sandboxPolicy: { type: "readOnly" },
          model: "gpt-6",
          effort: "high",
          input: [{ type: "text", text: "Hi" }],
        },
      },
    ]);
    expect(lines).toContainEqual({ jsonrpc: "2.0", id: 900, result: { decision: "decline" } });
    expect(lines).toContainEqual({ jsonrpc: "2.0", id: 901, error: { code: -32601, message: "Unsupported request: item/tool/elicit" } });
    expect(readSession("codex", "agent1")).toMatchObject({ resume: "th1", account: "a1", seen: "u1" });
    await s.dispose();
  });

  it("resumes a stored thread, and starts a fresh one when the resume gives no id", async () => {
    localStorage.setItem("zentrova.harness.sessions", JSON.stringify({ "codex:agent1": { workspace: "w1", resume: "old", account: "a1", seen: "u0" } }));
    host.scenarios.push({
      steps: [
        { match: rpc("initialize"), write: [ok()] },
        { match: rpc("skills/extraRoots/set"), write: [ok()] },
        { match: rpc("thread/resume"), write: [{ id: "${id}", error: { code: 1, message: "no such thread" } }] },
        ...handshake.slice(2),
        { match: rpc("turn/start"), write: [ok(), completed] },
      ],
    });
    const s = session();
    await readReply(await send(s, [user("u1", "Hi")]));
    const methods = sent(host).map((l) => l.method);
    expect(methods).toEqual(["initialize", "initialized", "skills/extraRoots/set", "thread/resume", "thread/start", "turn/start"]);
    expect(sent(host)[3].params).toEqual({ threadId: "old", developerInstructions: "SP", model: "gpt-6" });
    expect(readSession("codex", "agent1")).toMatchObject({ workspace: "w1", resume: "th1" });
    await s.dispose();
  });

  it("sends at most 16 images as local files and retries as text when the turn refuses them", async () => {
    const png = "data:image/png;base64,iVBORw0KGgo=";
    const message: ChatMessage = {
      id: "u1",
      role: "user",
      parts: [{ type: "text", text: "Look" }, ...Array.from({ length: 20 }, (_, i) => ({ type: "file", mediaType: "image/png", filename: `shot ${i}.png`, url: png }))],
    };
    host.scenarios.push({
      steps: [...handshake, { match: '"localImage"', write: [{ id: "${id}", error: { code: 1, message: "images not supported" } }] }, { match: rpc("turn/start"), write: [ok(), completed] }],
    });
    const s = session();
    await readReply(await send(s, [message]));
    const turns = sent(host).filter((l) => l.method === "turn/start");
    expect(turns).toHaveLength(2);
    const images = turns[0].params.input.filter((i: { type: string }) => i.type === "localImage");
    expect(images).toHaveLength(16);
    expect(images[0].path).toMatch(/attachments\/shot-0\.png$/);
    expect(turns[0].params.input[0].text).toContain("4 files are saved in");
    expect(turns[0].params.input[0].text).toContain("shot-19.png is saved at");
    expect(turns[1].params.input).toEqual([{ type: "text", text: `${turns[0].params.input[0].text}\n\n[image attachments could not be delivered to this model]` }]);
    await s.dispose();
  });

  it("fails the turn when the program exits", async () => {
    host.scenarios.push({ steps: [...handshake, { match: rpc("turn/start"), exit: 1 }] });
    const s = session();
    const { chunks } = await readReply(await send(s, [user("u1", "Hi")]));
    expect(chunks.filter((c) => c.type === "error")).toEqual([{ type: "error", errorText: "Codex exited with code 1." }]);
    await s.dispose();
  });

  it("fails the start when the thread has no id", async () => {
    host.scenarios.push({ steps: [handshake[0]!, handshake[1]!, { match: rpc("thread/start"), write: [ok({})] }] });
    await expect(send(session(), [user("u1", "Hi")])).rejects.toThrow("codex did not return a thread id");
  });

  it("interrupts the turn on abort", async () => {
    host.scenarios.push({ steps: [...handshake, { match: rpc("turn/start"), write: [ok(), delta("Work")] }, { match: rpc("turn/interrupt"), write: [ok()] }] });
    const s = session();
    const abort = new AbortController();
    const reader = (await send(s, [user("u1", "Hi")], abort.signal)).getReader();
    for (let next = await reader.read(); !next.done; next = await reader.read()) if (next.value.type === "text-delta") abort.abort();
    await vi.waitFor(() => expect(sent(host).find((l) => l.method === "turn/interrupt")).toMatchObject({ params: { threadId: "th1" } }));
    await s.dispose();
  });

  it("continues after a usage limit with a new turn of the same settings", async () => {
    const limited = { method: "turn/completed", params: { threadId: "th1", turn: { error: { message: "Usage limit reached", retry_after: 30 } } } };
    host.scenarios.push({
      steps: [...handshake, { match: "Your usage limit has reset", write: [ok(), delta("Again"), completed] }, { match: rpc("turn/start"), write: [ok(), limited] }],
    });
    // Only the session's timers are fake: the wait runs out as soon as the banner shows.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const banners: Array<[string, number | undefined]> = [];
    const s = session({
      reportLimit: (text, until) => {
        banners.push([text, until]);
        if (text) queueMicrotask(() => vi.runOnlyPendingTimers());
      },
    });
    const started = Date.now();
    const { reply } = await readReply(await send(s, [user("u1", "Hi")])).finally(() => vi.useRealTimers());
    expect(banners[0]![1]! - started).toBeGreaterThanOrEqual(30_000);
    expect(banners.map((b) => b[0])).toEqual(["Usage limit reached", ""]);
    expect(reply.parts.filter((p) => p.type === "text").map((p) => p.text)).toEqual(["Again"]);
    const [first, again] = sent(host).filter((l) => l.method === "turn/start");
    expect(again.params).toEqual({ ...first.params, input: [{ type: "text", text: CONTINUE_TEXT }] });
    await s.dispose();
  });
});
