// The local tool handlers of a conversation whose turns run on this computer: memories, learn, scripts and the
// browser. The windows and the development hooks share them, so a turn behaves the same wherever it was started.
import type { CloudClient } from "../../cloud/client";
import { isLocalId } from "../../local/ids";
import { isPlainObject } from "../messages/text";
import type { LocalRouter } from "../../local/router";
import { deviceMemoryStore } from "../../memories/deviceMemories";
import type { KeyValueStore } from "../../platform/types";
import { currentDecisions } from "../../settings/decisions";
import { deviceSkillStoreFor } from "../../skills/deviceSkills";
import { desktopBrowse } from "../browser/desktop";
import { executeHandler } from "../sandbox/execute";
import { learnHandler } from "../tools/learn";
import { memorize, type MemoryStore } from "../tools/memories";
import type { RouterContext } from "../tools/router";
import { catalogueTools, type TurnToolOptions } from "../tools/turnTools";
import { stablePrompt } from "../prompt/stable";
import type { EffortLevel } from "../../ai/catalogue";
import type { ChatTransport, UIMessage } from "ai";
import type { LocalConversation } from "./places";
import { localAgentTools, type LocalAgentOptions, type LocalAgentTools } from "../subagents/local";
import type { RunContext, RunFunction, Scheduler, StreamPart } from "../subagents/scheduler";
import { createDesktopTransport, type DesktopTransportOptions } from "./transport";

export interface PageToolsContext {
  router: LocalRouter;
  cloud: CloudClient;
  /** The key-value store of device skills; without it `learn` answers from the cloud and the built-in topics. */
  kv?: KeyValueStore | null;
}

export function pageRouterContext(page: PageToolsContext, database?: string, agent?: string, selection?: string): RouterContext {
  const { router, cloud, kv } = page;
  const acting = { agent, database };
  return {
    cloud,
    agent: acting,
    localConversation: isLocalId(database),
    local: {
      memorize: (args) => memorize(args, { store: deviceMemoryStore() as MemoryStore }),
      ...(kv ? { learn: learnHandler({ device: deviceSkillStoreFor(kv), cloud, agent: acting, readCloud: () => currentDecisions().sync.skills.read }) } : {}),
      execute: executeHandler({ cloud, agent: acting, local: router, grant: "full" }),
      browse: desktopBrowse({ cloud, agent: acting, selection }),
    },
  };
}

export interface PageTurnOptions {
  /** The model selection in its text form, read as each turn starts. */
  selection: () => string;
  effort?: () => EffortLevel | undefined;
  database?: string;
  role?: "root" | "child";
  /** The conversation's id; a new conversation has one only once it is stored. */
  agent: () => string | undefined;
  connectors?: () => readonly string[];
  storage?: LocalConversation;
  interject?: DesktopTransportOptions["interject"];
  ask?: TurnToolOptions["ask"];
  /** The subagent scheduler this conversation's `wait`, messages and mailbox go through. */
  agents?: Omit<LocalAgentOptions, "role" | "caller">;
}

/** The turn engine as a transport, with the app's prompt and the catalogue's tools over the page's handlers. */
export function pageTransport(page: PageToolsContext, o: PageTurnOptions): ChatTransport<UIMessage> {
  // Made afresh as each turn builds its tools, so `wait` knows what this turn started.
  let agents: LocalAgentTools | undefined;
  return createDesktopTransport({
    selection: o.selection,
    effort: o.effort,
    database: o.database,
    role: o.role,
    prompt: (role) => ({ system: stablePrompt({ kind: role === "child" ? "subagent" : "app" }), context: {} }),
    tools: (role) => {
      agents = o.agents ? localAgentTools({ ...o.agents, role, caller: o.agent }) : undefined;
      return catalogueTools({ role, router: pageRouterContext(page, o.database, o.agent(), o.selection()), ask: o.ask, wait: agents?.wait, send: agents?.send });
    },
    ...(o.agents ? { receive: () => agents?.receive() ?? [] } : {}),
    connectors: o.connectors,
    storage: o.storage,
    interject: o.interject,
  });
}

/**
 * A subagent place of this computer for one model: each run gets a child turn of its own, with tools acting
 * as the subagent in its database. An error chunk ends the run with that error, as a thrown error would.
 */
export function pagePlace(page: PageToolsContext, selection: string, scheduler: Scheduler): RunFunction {
  return async function* run(first, ctx: RunContext): AsyncIterable<StreamPart> {
    const transport = pageTransport(page, {
      selection: () => selection,
      database: ctx.database,
      role: "child",
      agent: () => ctx.agent,
      // Its waits free its place, and its mailbox is the run's.
      agents: { scheduler, parent: ctx.parent, run: ctx },
      // The scheduler frees the run's place while the user answers.
      ask: async (input) => {
        const answer = await ctx.ask(input);
        if (isPlainObject(answer) && typeof answer.error === "string") throw new Error(answer.error);
        return answer;
      },
    });
    const stream = await transport.sendMessages({
      chatId: ctx.agent,
      messages: [first as unknown as UIMessage],
      abortSignal: ctx.signal,
      trigger: "submit-message",
      messageId: undefined,
    });
    // Read by hand: WebKit's streams are not async iterable.
    const reader = stream.getReader();
    try {
      for (let next = await reader.read(); !next.done; next = await reader.read()) {
        const chunk = next.value;
        if (chunk.type === "error") throw new Error(chunk.errorText);
        yield chunk as unknown as StreamPart;
      }
    } finally {
      reader.releaseLock();
    }
  };
}
