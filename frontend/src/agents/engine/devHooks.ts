import type { UIMessage } from "ai";
import type { CloudClient } from "../../cloud/client";
import { mutationOnce } from "../../local/hooks";
import type { LocalRouter } from "../../local/router";
import { deviceMemoryStore } from "../../memories/deviceMemories";
import type { KeyValueStore } from "../../platform/types";
import { currentDecisions } from "../../settings/decisions";
import { deviceSkillStoreFor } from "../../skills/deviceSkills";
import { allowLoopbackForTests } from "../browser/addresses";
import { desktopBrowse } from "../browser/desktop";
import { useLiveBrowsers } from "../browser/liveView";
import { stablePrompt } from "../prompt/stable";
import { CATALOGUE, mcpForm, toolNames } from "../tools/catalogue";
import { startMcpBridge, type McpBridge } from "../tools/mcpBridge";
import { learnHandler } from "../tools/learn";
import { memorize, type MemoryStore } from "../tools/memories";
import { routeToolCall, type RouterContext } from "../tools/router";
import { catalogueTools } from "../tools/turnTools";
import { executeHandler } from "../sandbox/execute";
import { LocalConversation } from "./places";
import { readReply } from "./replies";
import { createDesktopTransport } from "./transport";

/** The development window's handles on agent turns and the MCP bridge, for the end-to-end tests. */
export function agentDevHooks(router: LocalRouter, cloud: CloudClient, kv: KeyValueStore) {
  let bridge: McpBridge | null = null;
  const routerContext = (database?: string, agent?: string, selection?: string): RouterContext => ({
    cloud,
    agent: { agent, database },
    localConversation: database?.startsWith("l0c"),
    local: {
      memorize: (args) => memorize(args, { store: deviceMemoryStore() as MemoryStore }),
      learn: learnHandler({ device: deviceSkillStoreFor(kv), cloud, agent: { agent, database }, readCloud: () => currentDecisions().sync.skills.read }),
      execute: executeHandler({ cloud, agent: { agent, database }, local: router, grant: "full" }),
      browse: desktopBrowse({ router, cloud, agent: { agent, database }, selection }),
    },
  });
  return {
    /** Runs one device-local turn and answers the reply's text and the stored conversation's id. */
    async turn(selection: string, database: string, text: string): Promise<{ text: string; agent: string; error?: string }> {
      const storage = new LocalConversation({ mutation: (name, args) => mutationOnce(router, cloud, name, args) as never });
      const agent = await storage.start({ database });
      const transport = createDesktopTransport({
        selection: () => selection,
        database,
        prompt: (role) => ({ system: stablePrompt({ kind: role === "child" ? "subagent" : "app" }), context: {} }),
        tools: (role) => catalogueTools({ role, router: routerContext(database, agent, selection) }),
        storage,
      });
      const messages = [{ id: "u1", role: "user", parts: [{ type: "text", text }] }] as unknown as UIMessage[];
      const stream = await transport.sendMessages({ chatId: agent, messages, abortSignal: undefined, trigger: "submit-message", messageId: undefined });
      const { reply, chunks } = await readReply(stream);
      const error = chunks.find((c) => c.type === "error") as { errorText?: string } | undefined;
      const said = reply.parts.filter((p) => p.type === "text").map((p) => p.text as string).join("");
      return { text: said, agent, ...(error ? { error: error.errorText } : {}) };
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
