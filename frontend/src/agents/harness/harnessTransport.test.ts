import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { stablePrompt } from "../prompt/stable";
import { connectorSources, setConnectorSources } from "./connectors";
import type { HarnessSetupInput } from "./harnessSetup";
import { createHarnessSession, registerHarnessPlace, resolveHarness } from "./harnessTransport";
import { ClaudeSession } from "./claude";
import { CodexSession } from "./codex";

let bridge: FakeBridge;
const original = connectorSources;
beforeEach(() => {
  bridge = installFakeBridge({
    list_harness_accounts: () => [{ id: "a1", label: "a1", pending: false, disabled: false }],
    detect_harness: () => ({ state: "ready", path: "/h/bin", account: { plan: "pro" } }),
    mcp_start: () => ({ url: "http://127.0.0.1:5/mcp", config: '{"mcpServers":{"zentrova":{"type":"http"}}}', token: "tok" }),
  });
});
afterEach(() => setConnectorSources(original));

const input = (kind: "claude" | "codex", agent: string, route: HarnessSetupInput["tools"]["route"] = async () => "routed"): HarnessSetupInput => ({
  kind,
  conversation: () => ({ agent, database: "db1", connectors: ["c1"] }),
  tools: { todos: () => {}, ask: async () => null, wait: async () => null, route },
  role: "child",
  delegated: false,
});

describe("resolving a harness for a turn", () => {
  it("gives Claude the bridge's configuration with the connectors, and Codex the bridge's address", async () => {
    setConnectorSources(async () => [{ slug: "docs", url: "https://d.example/mcp", headers: async () => ({ Authorization: "Bearer d" }) }]);
    const claude = await resolveHarness(input("claude", "resolve-1"), { model: "opus" });
    expect(claude).toMatchObject({ binary: "/h/bin", account: "a1", model: "opus", constrained: true, allowedTools: expect.arrayContaining(["mcp__docs__*"]) });
    expect(Object.keys(JSON.parse(claude.mcpConfig as string).mcpServers)).toEqual(["zentrova", "docs"]);
    expect(claude.systemPrompt.startsWith(`${stablePrompt({ kind: "subagent" })}\n\n`)).toBe(true);
    expect(claude.skills.length).toBeGreaterThan(0);
    const codex = await resolveHarness(input("codex", "resolve-2"));
    expect(codex).toMatchObject({ mcpUrl: "http://127.0.0.1:5/mcp", mcpToken: "tok", extraServers: [{ slug: "docs" }], constrained: false });
    expect(codex.mcpConfig).toBeUndefined();
  });

  it("answers the program's tool calls through the router, without the structured copy for Claude, until the session goes", async () => {
    const result = { ok: true, text: true, result: "3 hits" };
    const route = vi.fn(async () => result);
    await resolveHarness(input("claude", "resolve-3", route));
    const [{ onCall, tools }] = bridge.namesCalled("mcp_start") as Array<{ onCall: unknown; tools: Array<{ name: string }> }>;
    expect(tools.map((t) => t.name)).not.toContain("ask_user");
    bridge.channel(JSON.parse(JSON.stringify(onCall))).send({ kind: "call", id: "c1", name: "execute", arguments: { code: "x" } });
    await vi.waitFor(() => expect(bridge.namesCalled("mcp_resolve")).toHaveLength(1));
    expect(route).toHaveBeenCalledWith("execute", { code: "x" }, expect.any(AbortSignal));
    const resolved = bridge.namesCalled("mcp_resolve")[0];
    await createHarnessSession("claude", { agent: "resolve-3", context: () => ({}), resolve: async () => ({ binary: "", account: "", systemPrompt: "", skills: [], constrained: false }) }).dispose();
    await vi.waitFor(() => expect(bridge.namesCalled("mcp_stop")).toEqual([{ token: "tok" }]));
    expect(resolved).toEqual({ id: "c1", content: [{ type: "text", text: '{"ok":true,"text":true}\n3 hits' }] });
  });

  it("builds the session of each kind, and registers it as a subagent place of two", () => {
    const options = { agent: "a", context: () => ({}), resolve: async () => ({ binary: "", account: "", systemPrompt: "", skills: [], constrained: false }) };
    expect(createHarnessSession("claude", options)).toBeInstanceOf(ClaudeSession);
    const child = createHarnessSession("codex", options);
    expect(child).toBeInstanceOf(CodexSession);
    const register = vi.fn();
    registerHarnessPlace({ register }, "codex-cli:gpt-6", child);
    expect(register).toHaveBeenCalledWith({ limit: 2, selection: "codex-cli:gpt-6", transport: child });
  });
});
