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
import { pageRouterContext, pageTransport } from "./pageTools";
import { LocalConversation } from "./places";
import { readReply } from "./replies";

/**
 * The development window's handles for the end-to-end tests of single pieces: a turn without a window, the MCP
 * bridge on its own, one routed tool call, a browse call and the live views. Coding-agent sessions run from the
 * agent windows in every program, so they have no handle here.
 */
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
    ): Promise<{ text: string; agent: string; tools: TurnSummary["tools"]; error?: string }> {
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
  };
}

/** What a turn showed: its text, its tool calls with their answers, and how it ended. */
export interface TurnSummary {
  text: string;
  tools: { id: string; name: string; input?: unknown; output?: unknown; error?: string }[];
  error?: string;
  finished: boolean;
}

function summary(chunks: readonly UIMessageChunk[]): TurnSummary {
  const tools = new Map<string, TurnSummary["tools"][number]>();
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
