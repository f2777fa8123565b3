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
import { getPlatform } from "../../platform/context";
import { loadPatentText } from "../../patent/document";
import { localCalls } from "../sandbox/calls";
import { scriptAgentFunctions } from "../subagents/functions";
import type { LaunchContext } from "../workflows/launch";
import { localFetch, localOpen, localReader, localShow } from "../tools/localViews";

export interface PageToolsContext {
  router: LocalRouter;
  cloud: CloudClient;
  /** The key-value store of device skills; without it `learn` answers from the cloud and the built-in topics. */
  kv?: KeyValueStore | null;
  /** The scheduler a device-local conversation's scripts spawn subagents on; without it they cannot. */
  scheduler?: Scheduler;
  /** Where patent documents are read; the platform's configuration when absent. */
  patentDocumentsBaseUrl?: string;
  /** The page's workflow driver, with its store and its round runner; without it scripts cannot launch one. */
  workflows?: Pick<LaunchContext, "store" | "driver" | "round">;
}

/** How this device stands with the cloud, as a workflow launch needs to know. */
export function cloudConnection(cloud: Pick<CloudClient, "connectionState">): LaunchContext["connection"] {
  const state = cloud.connectionState();
  return state.isWebSocketConnected ? "connected" : state.hasEverConnected ? "offline" : "connecting";
}

function patentDocumentsBase(page: PageToolsContext): string | null {
  if (page.patentDocumentsBaseUrl !== undefined) return page.patentDocumentsBaseUrl;
  try {
    return getPlatform().config.patentDocumentsBaseUrl;
  } catch {
    return null;
  }
}

/**
 * The script functions that start agents from a device-local root conversation: its subagents are stored in its
 * database and queued on this computer's scheduler, on the conversation's own model.
 */
export function localAgentFunctions(page: PageToolsContext, database: string, agent: string, selection: string | undefined) {
  const scheduler = page.scheduler!;
  return scriptAgentFunctions({
    scheduler,
    caller: agent,
    spawn: {
      scheduler,
      parent: agent,
      database,
      selection,
      window: true,
      async create(children) {
        const agents: { agent: string }[] = [];
        for (const child of children) {
          const id = await page.router.runLocalMutation("agents:insert", { database, parent: agent, title: child.title });
          if (typeof id !== "string" || id === "") throw new Error("The subagent could not be stored in this database.");
          agents.push({ agent: id });
        }
        return { agents, group: crypto.randomUUID() };
      },
    },
    // The workflow's record lives in the cloud; its rounds run on this computer, driven by the page's driver. The
    // conversation's replies are saved with it in its database, so the conversation is the saved turn.
    ...(page.workflows ? { launch: { ...page.workflows, parent: agent, turn: agent, connection: cloudConnection(page.cloud), selection } } : {}),
  });
}

export function pageRouterContext(page: PageToolsContext, database?: string, agent?: string, selection?: string, role: "root" | "child" = "root"): RouterContext {
  const { router, cloud, kv } = page;
  const acting = { agent, database };
  const base = patentDocumentsBase(page);
  const calls = localCalls(router);
  const reader = localReader(calls);
  const local = isLocalId(database);
  const agentFunctions = local && role === "root" && agent && page.scheduler ? localAgentFunctions(page, database, agent, selection) : undefined;
  return {
    cloud,
    agent: acting,
    localConversation: local,
    hasDatabase: (db) => router.data.infos.has(db),
    isTrashed: (db) => router.data.isTrashed(db),
    local: {
      memorize: (args) => memorize(args, { store: deviceMemoryStore() as MemoryStore }),
      ...(kv ? { learn: learnHandler({ device: deviceSkillStoreFor(kv), cloud, agent: acting, readCloud: () => currentDecisions().sync.skills.read }) } : {}),
      execute: executeHandler({
        cloud,
        agent: acting,
        local: router,
        grant: "full",
        ...(agentFunctions ? { agentFunctions } : {}),
        ...(base !== null ? { patentDocuments: (number: string) => loadPatentText(base, number) } : {}),
      }),
      browse: desktopBrowse({ cloud, agent: acting, selection }),
      fetch: (args) => localFetch(args, reader),
      open: (args) => localOpen(args, reader),
      ...(local ? { show: (args: Record<string, unknown>) => localShow(args, reader, database) } : {}),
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
      return catalogueTools({ role, router: pageRouterContext(page, o.database, o.agent(), o.selection(), role), ask: o.ask, wait: agents?.wait, send: agents?.send });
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
