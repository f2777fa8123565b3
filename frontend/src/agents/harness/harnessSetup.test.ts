import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { stablePrompt } from "../prompt/stable";
import { claudeServers } from "./claude";
import { extraServers } from "./connectors";
import {
  bridgeHandler,
  dropGoneAccounts,
  harnessSkills,
  harnessSystemPrompt,
  isConstrained,
  readyAccount,
  selectionSignIn,
  setupKey,
  spendLabel,
  startHarness,
  type HarnessSetupInput,
  type ViewTools,
} from "./harnessSetup";
import type { HarnessAccount, HarnessStatus } from "./setup/harness";
import { ONE_WAIT, SUBAGENT_MESSAGES } from "./texts";

const account = (id: string, more: Partial<HarnessAccount> = {}): HarnessAccount => ({ id, label: id, pending: false, disabled: false, ...more });

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});

function viewTools(overrides: Partial<ViewTools> = {}): ViewTools {
  return { todos: () => {}, ask: async () => "asked", wait: async () => "waited", route: async (name) => `routed ${name}`, ...overrides };
}

function input(overrides: Partial<HarnessSetupInput> = {}): HarnessSetupInput {
  return { kind: "claude", conversation: () => ({ agent: "agent1", database: "db1" }), tools: viewTools(), role: "root", delegated: false, ...overrides };
}

describe("the account a harness runs on", () => {
  const ready: HarnessStatus = { state: "ready", path: "/h/claude" };
  const cases: Array<{ name: string; accounts: HarnessAccount[]; states: Record<string, HarnessStatus["state"]>; requested?: string; delegated?: boolean; want: string }> = [
    { name: "the requested one", accounts: [account("a1"), account("a2")], states: { a1: "ready", a2: "ready" }, requested: "a2", want: "a2" },
    { name: "not a pending request: the first ready one", accounts: [account("a1"), account("a2", { pending: true }), account("a3")], states: { a1: "signedOut", a3: "ready" }, requested: "a2", want: "a3" },
    { name: "not a disabled one", accounts: [account("a1", { disabled: true }), account("a2")], states: { a1: "ready", a2: "ready" }, want: "a2" },
    { name: "the first enabled when none is ready", accounts: [account("a1"), account("a2")], states: { a1: "signedOut", a2: "signedOut" }, want: "Your subscription sign-in has expired." },
    { name: "a delegated turn keeps its signed-out account", accounts: [account("a1"), account("a2")], states: { a1: "ready", a2: "signedOut" }, requested: "a2", delegated: true, want: "Your subscription sign-in has expired." },
    { name: "a delegated turn whose account is gone", accounts: [account("a1")], states: { a1: "ready" }, requested: "a9", delegated: true, want: "That computer is not signed in to the subscription this agent asked for. Pick another one." },
    { name: "an install out of date", accounts: [account("a1")], states: { a1: "outdated" }, want: "Your local install is out of date." },
    { name: "no program", accounts: [account("a1")], states: { a1: "missing" }, want: "Claude Code is not installed. Install it from Settings under Models to run on your own plan." },
  ];
  it.each(cases)("$name", async ({ accounts, states, requested, delegated, want }) => {
    bridge.answers.list_harness_accounts = () => accounts;
    bridge.answers.detect_harness = (args) => ({ ...ready, state: states[(args as { account: string }).account] });
    const chosen = readyAccount("claude", requested, !!delegated).then(
      (r) => r.account.id,
      (e: Error) => e.message,
    );
    expect(await chosen).toBe(want);
  });

  it.each<[string, { provider: string; account?: string } | null, string | null]>([
    ["a selection without an account asks about the account a session would run on", { provider: "claude-cli" }, null],
    ["a selection naming a signed-out account says so", { provider: "claude-cli", account: "a1" }, "Your subscription sign-in has expired."],
    ["a model of another kind needs no sign-in here", { provider: "anthropic-key" }, null],
  ])("before a send: %s", async (_name, selection, want) => {
    bridge.answers.list_harness_accounts = () => [account("a1"), account("a2")];
    bridge.answers.detect_harness = (args) => ({ ...ready, state: (args as { account: string | null }).account === "a2" ? "ready" : "signedOut" });
    expect(await selectionSignIn(selection, false)).toBe(want);
  });

  it("installs a program that is missing or out of date, then reads again", async () => {
    let installed = false;
    bridge.answers.list_harness_accounts = () => [account("a1")];
    bridge.answers.detect_harness = () => ({ state: installed ? "ready" : "outdated", path: "/h/claude" });
    bridge.answers.install_harness = () => {
      installed = true;
      return null;
    };
    expect((await readyAccount("claude", undefined, false)).status.state).toBe("ready");
    expect(bridge.namesCalled("install_harness")).toHaveLength(1);
  });
});

describe("the set-up cache", () => {
  it("keys on kind, account, delegation and agent, and drops the agent's set-up under another key", async () => {
    expect(setupKey("claude", "a1", true, "agent1")).toBe("claude:a1:!:agent1");
    expect(setupKey("claude", "a1", false, "agent1")).toBe("claude:a1::agent1");
    bridge.answers.list_harness_accounts = () => [account("a1")];
    bridge.answers.detect_harness = () => ({ state: "ready", path: "/h/claude", account: { plan: "pro" } });
    let n = 0;
    bridge.answers.mcp_start = () => ({ url: "http://127.0.0.1:1/mcp", config: "{}", token: `t${++n}` });
    const first = startHarness(input({ account: "a1", delegated: true, conversation: () => ({ agent: "cache-agent" }) }));
    expect(startHarness(input({ account: "a1", delegated: true, conversation: () => ({ agent: "cache-agent" }) }))).toBe(first);
    expect(await first).toMatchObject({ binary: "/h/claude", account: "a1", plan: "pro", externalServers: [] });
    await startHarness(input({ account: "a1", conversation: () => ({ agent: "cache-agent" }) }));
    await vi.waitFor(() => expect(bridge.namesCalled("mcp_stop")).toEqual([{ token: "t1" }]));
    bridge.answers.list_harness_accounts = () => [];
    await dropGoneAccounts("claude");
    await vi.waitFor(() => expect(bridge.namesCalled("mcp_stop")).toEqual([{ token: "t1" }, { token: "t2" }]));
  });
});

describe("the bridge's tool handler", () => {
  const signal = new AbortController().signal;

  it("keeps todos to itself and runs one ask or wait at a time", async () => {
    let release!: (v: unknown) => void;
    const todos: unknown[] = [];
    const run = bridgeHandler(input({ tools: viewTools({ todos: (items) => todos.push(items), wait: () => new Promise((r) => (release = r)) }) }));
    expect(await run("todos", { todos: [{ text: "a", status: "done" }, { text: "b" }] }, signal)).toBe("1 of 2 done");
    expect(todos).toEqual([[{ text: "a", status: "done" }, { text: "b", status: "pending" }]]);
    const waiting = run("wait", {}, signal);
    expect(await run("ask", {}, signal)).toBe(ONE_WAIT);
    release("woke");
    expect(await waiting).toBe("woke");
    expect(await run("ask", {}, signal)).toBe("asked");
  });

  it("gives browse the conversation's database, records its run, and passes the rest to the router", async () => {
    const media = { kind: "tool-media", value: "Opened", parts: [] };
    const route = vi.fn(async (name: string, _args: unknown) => (name === "browse" ? media : "ok"));
    const runs: unknown[] = [];
    const run = bridgeHandler(input({ kind: "codex", tools: viewTools({ route }), onBrowse: (text, r) => runs.push([text, r]) }));
    await run("browse", { url: "https://a.example" }, signal);
    await run("browse", { url: "https://a.example", database: "other" }, signal);
    await run("search", { q: "x" }, signal);
    expect(route.mock.calls.map((c) => [c[0], c[1]])).toEqual([
      ["browse", { url: "https://a.example", database: "db1" }],
      ["browse", { url: "https://a.example", database: "other" }],
      ["search", { q: "x" }],
    ]);
    expect(runs).toEqual([["Opened", media], ["Opened", media]]);
  });

  it("attaches the notifications that arrived to an execute result once 5 s have passed", async () => {
    let now = 1_000;
    const receive = vi.fn(() => [{ id: "n1", from: "agent2", title: "Helper", kind: "parent", text: "found it" }]);
    const pushed: unknown[] = [];
    const run = bridgeHandler(input({ now: () => now, tools: viewTools({ receive, route: async () => "ran" }), onNotifications: (l) => pushed.push(...l) }));
    expect(await run("execute", {}, signal)).toBe("ran");
    now += 5_001;
    const result = (await run("execute", {}, signal)) as string;
    expect(result.startsWith("ran\n\nMessage from the agent \"Helper\" (agent2), which you started.")).toBe(true);
    expect(result.endsWith("found it")).toBe(true);
    expect(receive).toHaveBeenCalledTimes(1);
    expect(pushed).toHaveLength(1);
  });

  it("saves a result's images as files for Claude and leaves them inline for Codex", async () => {
    bridge.answers.write_agent_attachment = (_body, options) => `/s/${options?.headers?.workspace}/attachments/${options?.headers?.["file-name"]}`;
    const media = { kind: "tool-media", value: "shot", parts: [{ mediaType: "image/png", data: "iVBORw0KGgo=" }] };
    const tools = viewTools({ route: async () => media });
    const claude = (await bridgeHandler(input({ tools, workspace: () => "w1" }))("show", {}, signal)) as { parts: Array<{ path?: string; data?: string }> };
    expect(claude.parts[0]!.data).toBeUndefined();
    expect(claude.parts[0]!.path).toMatch(/^\/s\/w1\/attachments\/result-.+\.png$/);
    expect(await bridgeHandler(input({ kind: "codex", tools }))("show", {}, signal)).toEqual(media);
  });
});

describe("the harness's prompt, plan and skills", () => {
  it("puts the harness text after the stable prompt and a blank line", () => {
    const root = harnessSystemPrompt({ role: "root", workflows: true });
    expect(root.startsWith(`${stablePrompt({ kind: "app", workflows: true })}\n\n`)).toBe(true);
    expect(root).toContain("launchWorkflow");
    expect(harnessSystemPrompt({ role: "root" })).not.toContain("launchWorkflow");
    const child = harnessSystemPrompt({ role: "child" });
    expect(child.startsWith(`${stablePrompt({ kind: "subagent" })}\n\n${SUBAGENT_MESSAGES}\n\n`)).toBe(true);
    expect(harnessSystemPrompt({ role: "child", remote: true })).toContain(
      `${SUBAGENT_MESSAGES} Call getNotifications() in execute to read any that have not reached you yet.`,
    );
  });

  it.each([
    ["claude", "max", "Claude Max", false],
    ["claude", "pro", "Claude Pro", true],
    ["claude", "free", "Claude Free", true],
    ["claude", undefined, "a Claude subscription", false],
    ["codex", "plus", "ChatGPT Plus", true],
    ["codex", "pro", "ChatGPT Pro", false],
  ] as const)("%s plan %s reads %s", (kind, plan, label, constrained) => {
    expect(spendLabel(kind, plan)).toBe(label);
    expect(isConstrained(kind, plan)).toBe(constrained);
  });

  it("lists the built-in skills, then saved ones with valid file paths, up to the byte limit", () => {
    const saved = [
      { id: "s1", label: "Mine", description: "does things", body: "b", files: [{ path: "ok/a.md", content: "x" }, { path: "../up.md", content: "x" }, { path: "/abs", content: "x" }] },
      { id: "s2", label: "Huge", description: "", body: "x".repeat(41_943_040), files: [] },
      { id: "s3", label: "After", description: "", body: "b", files: [] },
    ];
    const skills = harnessSkills(saved);
    const mine = skills.find((s) => s.name === "s1");
    expect(mine).toEqual({ name: "s1", description: "Mine. does things", body: "b", files: [{ path: "ok/a.md", content: "x" }] });
    expect(skills.map((s) => s.name)).not.toContain("s2");
    expect(skills.at(-1)!.name).toBe("s1");
    expect(skills[0]!.files).toEqual([]);
  });
});

describe("connectors as extra servers", () => {
  it("skips a connector whose headers fail, and adds each server to Claude's configuration", async () => {
    const logs: string[] = [];
    const servers = await extraServers(
      [
        { slug: "docs", url: "https://d.example/mcp", headers: async () => ({ Authorization: "Bearer t" }) },
        { slug: "broken", url: "https://b.example/mcp", headers: async () => Promise.reject(new Error("token call failed")) },
      ],
      (t) => logs.push(t),
    );
    expect(logs).toEqual(["[connectors] skipped broken for the harness"]);
    const { mcpConfig, allowedTools } = claudeServers('{"mcpServers":{"zentrova":{"type":"http"}}}', servers);
    expect(JSON.parse(mcpConfig)).toEqual({
      mcpServers: { zentrova: { type: "http" }, docs: { type: "http", url: "https://d.example/mcp", timeout: 1_800_000, headers: { Authorization: "Bearer t" } } },
    });
    expect(allowedTools).toEqual(["mcp__zentrova__*", "Skill", "WebFetch", "WebSearch", "Read(./**)", "mcp__docs__*"]);
  });
});
