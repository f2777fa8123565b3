import type { UIMessage, UIMessageChunk } from "ai";
import type { CloudClient } from "../../cloud/client";
import { mutationOnce } from "../../local/hooks";
import type { LocalRouter } from "../../local/router";
import type { KeyValueStore } from "../../platform/types";
import { allowLoopbackForTests } from "../browser/addresses";
import { useLiveBrowsers } from "../browser/liveView";
import { CATALOGUE, mcpForm, toolNames } from "../tools/catalogue";
import { startMcpBridge, type McpBridge } from "../tools/mcpBridge";
import { routeToolCall, type RouterContext } from "../tools/router";
import { claudeServers } from "../harness/claude";
import { bridgeHandler, harnessSystemPrompt } from "../harness/harnessSetup";
import { createHarnessSession } from "../harness/harnessTransport";
import type { HarnessSession } from "../harness/session";
import { detectHarness } from "../harness/setup/harness";
import { pageRouterContext, pageTransport } from "./pageTools";
import { LocalConversation } from "./places";
import { readReply } from "./replies";

/** The development window's handles on agent turns and the MCP bridge, for the end-to-end tests. */
export function agentDevHooks(router: LocalRouter, cloud: CloudClient, kv: KeyValueStore) {
  let bridge: McpBridge | null = null;
  const routerContext = (database?: string, agent?: string, selection?: string): RouterContext =>
    pageRouterContext({ router, cloud, kv }, database, agent, selection);
  return {
    /**
     * Runs one device-local turn with the chosen connectors' tools and answers
     * the reply's text, its tool calls and the stored conversation's id.
     */
    async turn(
      selection: string,
      database: string,
      text: string,
      connectors: string[] = [],
    ): Promise<{ text: string; agent: string; tools: HarnessTurnSummary["tools"]; error?: string }> {
      const storage = new LocalConversation({ mutation: (name, args) => mutationOnce(router, cloud, name, args) as never });
      const agent = await storage.start({ database, connectors });
      const transport = pageTransport({ router, cloud, kv }, { selection: () => selection, database, agent: () => agent, connectors: () => connectors, storage });
      const messages = [{ id: "u1", role: "user", parts: [{ type: "text", text }] }] as unknown as UIMessage[];
      const stream = await transport.sendMessages({ chatId: agent, messages, abortSignal: undefined, trigger: "submit-message", messageId: undefined });
      const { reply, chunks } = await readReply(stream);
      const error = chunks.find((c) => c.type === "error") as { errorText?: string } | undefined;
      const said = reply.parts.filter((p) => p.type === "text").map((p) => p.text as string).join("");
      return { text: said, agent, tools: summary(chunks).tools, ...(error ? { error: error.errorText } : {}) };
    },
    /** Starts the MCP bridge with the root conversation's tools; answers its address and token. */
    async mcp(): Promise<{ url: string; token: string }> {
      await bridge?.stop();
      const tools = toolNames("root").map((name) => mcpForm(name, CATALOGUE[name]!));
      bridge = await startMcpBridge({ tools, run: (name, args, signal) => routeToolCall(name, args, routerContext(), { signal }) });
      return { url: bridge.url, token: bridge.token };
    },
    /** Runs one tool call through the router as an agent of `database` would. */
    tool(name: string, args: Record<string, unknown>, database?: string): Promise<unknown> {
      return routeToolCall(name, args, routerContext(database));
    },
    /** Runs one browse call as an agent would; the end-to-end run opens its own loopback pages. */
    async browse(args: Record<string, unknown>, agent = "dev-agent"): Promise<unknown> {
      allowLoopbackForTests(true);
      return routeToolCall("browse", args, routerContext(typeof args.database === "string" ? args.database : undefined, agent));
    },
    /** The live views: per browser its owner, page address and whether a frame came. */
    live(): Record<string, { agent?: string; url: string; frame: boolean }> {
      const out: Record<string, { agent?: string; url: string; frame: boolean }> = {};
      for (const [id, s] of Object.entries(useLiveBrowsers.getState().sessions)) out[id] = { agent: s.agent, url: s.url, frame: Boolean(s.frame) };
      return out;
    },
    async stopMcp(): Promise<void> {
      await bridge?.stop();
      bridge = null;
    },
    harness: harnessDevHooks((name, args, signal) => routeToolCall(name, args as Record<string, unknown>, routerContext(), { signal })),
  };
}

/** What a coding-agent turn showed: its text, its tool calls with their answers, and how it ended. */
export interface HarnessTurnSummary {
  text: string;
  tools: { id: string; name: string; input?: unknown; output?: unknown; error?: string }[];
  error?: string;
  finished: boolean;
}

function summary(chunks: readonly UIMessageChunk[]): HarnessTurnSummary {
  const tools = new Map<string, HarnessTurnSummary["tools"][number]>();
  const tool = (id: string, name?: string) => {
    const t = tools.get(id) ?? { id, name: name ?? "" };
    if (name) t.name = name;
    tools.set(id, t);
    return t;
  };
  let text = "";
  let error: string | undefined;
  for (const c of chunks) {
    if (c.type === "text-delta") text += c.delta;
    else if (c.type === "tool-input-available") tool(c.toolCallId, c.toolName).input = c.input;
    else if (c.type === "tool-output-available") tool(c.toolCallId).output = c.output;
    else if (c.type === "tool-output-error") tool(c.toolCallId).error = c.errorText;
    else if (c.type === "error") error = c.errorText;
  }
  return { text, tools: [...tools.values()], ...(error !== undefined ? { error } : {}), finished: chunks.some((c) => c.type === "finish") };
}

/**
 * Claude turns run through the real driver: the managed program started by
 * `start_agent`, its tools answered over the back end's MCP endpoint by the
 * bridge's own handler, and an abort that interrupts the program.
 */
function harnessDevHooks(route: (name: string, args: unknown, signal: AbortSignal) => Promise<unknown>) {
  const agent = `harness-dev-${crypto.randomUUID()}`;
  let session: HarnessSession | undefined;
  let bridge: McpBridge | undefined;
  let running: { controller: AbortController; chunks: UIMessageChunk[]; ended: Promise<void> } | undefined;
  let turns = 0;
  const open = (): HarnessSession =>
    (session ??= createHarnessSession("claude", {
      agent,
      context: () => ({}),
      resolve: async () => {
        const status = await detectHarness("claude", null, true);
        if (status.state !== "ready" || !status.path) throw new Error(`the Claude program is ${status.state}`);
        await bridge?.stop();
        const tools = toolNames("root").map((name) => mcpForm(name, CATALOGUE[name]!));
        const run = bridgeHandler({
          kind: "claude",
          conversation: () => ({ agent }),
          tools: { todos: () => {}, ask: async () => "", wait: async () => "", route },
          role: "root",
          delegated: false,
        });
        bridge = await startMcpBridge({ tools, run });
        return {
          binary: status.path,
          account: "",
          systemPrompt: harnessSystemPrompt({ role: "root" }),
          skills: [],
          constrained: false,
          mcpConfig: claudeServers(bridge.config, []).mcpConfig,
        };
      },
    }));
  /** Sends a turn; answers once its first text arrived, or it ended. */
  const begin = async (text: string): Promise<void> => {
    const controller = new AbortController();
    const messages = [{ id: `u${++turns}`, role: "user", parts: [{ type: "text", text }] }] as unknown as UIMessage[];
    const stream = await open().sendMessages({ chatId: agent, messages, abortSignal: controller.signal, trigger: "submit-message", messageId: undefined });
    const chunks: UIMessageChunk[] = [];
    let texted = () => {};
    const firstText = new Promise<void>((resolve) => (texted = resolve));
    const ended = (async () => {
      // Read by hand: WebKit's streams are not async iterable.
      const reader = stream.getReader();
      for (let next = await reader.read(); !next.done; next = await reader.read()) {
        chunks.push(next.value);
        if (next.value.type === "text-delta") texted();
      }
    })().finally(texted);
    running = { controller, chunks, ended };
    await firstText;
  };
  const end = async (abort: boolean): Promise<HarnessTurnSummary> => {
    const turn = running;
    if (!turn) throw new Error("no turn is running");
    if (abort) turn.controller.abort();
    await turn.ended;
    running = undefined;
    return summary(turn.chunks);
  };
  return {
    /** Runs one turn to its end. */
    async turn(text: string): Promise<HarnessTurnSummary> {
      await begin(text);
      return end(false);
    },
    /** Starts a turn and answers while it runs (after its first text). */
    begin,
    /** Aborts the running turn; answers what it showed. */
    abort: () => end(true),
    /** Stops the program and the MCP bridge. */
    async dispose(): Promise<void> {
      running?.controller.abort();
      await session?.dispose();
      session = undefined;
      await bridge?.stop();
      bridge = undefined;
    },
  };
}
