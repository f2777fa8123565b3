// A window's conversation on a subscription model: a coding-agent session of the selection's kind, its tools
// answered on this page through the MCP endpoint, kept across turns and made anew when the conversation's
// connectors change. A usage limit shows in the reply and, for a published turn, is told to the cloud.
import type { ChatTransport, UIMessage } from "ai";
import { isLocalId } from "../../local/ids";
import type { LocalRouter } from "../../local/router";
import type { Notification } from "../engine/types";
import { publisherAsk } from "../pageAgents";
import type { Publisher } from "../publish";
import type { LocalAgentTools } from "../subagents/local";
import { documentText } from "./attachments";
import { connectorSources } from "./connectors";
import { createHarnessSession, resolveHarness } from "./harnessTransport";
import type { HarnessSession } from "./session";
import { HARNESS_KINDS, PROVIDER_OF_KIND, type HarnessKind } from "./setup/harness";

/** The coding-agent kind of a provider, when it is a subscription. */
export const harnessKindOf = (provider: string | undefined): HarnessKind | undefined => HARNESS_KINDS.find((k) => PROVIDER_OF_KIND[k] === provider);

export interface WindowHarnessOptions {
  kind: HarnessKind;
  account?: () => string | undefined;
  model: () => string;
  effort?: () => string | undefined;
  /** The conversation's id; a new conversation has one only once it is stored. */
  agent: () => string | undefined;
  database?: string;
  connectors?: () => readonly string[];
  /** Every tool call that is not the session's own, through the page's router. */
  route(name: string, args: unknown, signal: AbortSignal, agent: string | undefined): Promise<unknown>;
  /** The scheduler's `wait`, messages and mailbox of the conversation, made as each turn starts. */
  agents?: () => LocalAgentTools;
  publisher?: () => Publisher | undefined;
  /** Reads the bytes of a file of a database on this computer. */
  router?: Pick<LocalRouter, "data">;
}

/** What makes a session's connectors: the chosen connectors that reach it, by slug and address. */
async function connectorPrint(ids: readonly string[]): Promise<string> {
  const sources = await connectorSources(ids).catch(() => []);
  return JSON.stringify(sources.map((s) => [s.slug, s.url]).sort());
}

/** The transport of a window's subscription conversation; `dispose` stops its program. */
export class WindowHarness implements ChatTransport<UIMessage> {
  #session: HarnessSession | undefined;
  #built: { print: string; agent: string; account: string | undefined; model: string } | undefined;
  #agents: LocalAgentTools | undefined;

  constructor(private readonly o: WindowHarnessOptions) {}

  get kind(): HarnessKind {
    return this.o.kind;
  }

  async sendMessages(options: Parameters<ChatTransport<UIMessage>["sendMessages"]>[0]) {
    const agent = this.o.agent() ?? options.chatId;
    const want = { print: await connectorPrint(this.o.connectors?.() ?? []), agent, account: this.o.account?.(), model: this.o.model() };
    const built = this.#built;
    if (!this.#session || !built || built.print !== want.print || built.agent !== want.agent || built.account !== want.account || built.model !== want.model) {
      // A changed set of connectors (or model, or account) starts the program again with its servers.
      await this.#session?.dispose();
      this.#session = this.#make(want.agent);
      this.#built = want;
    }
    this.#agents = this.o.agents?.();
    return this.#session.sendMessages(options);
  }

  async reconnectToStream() {
    return null;
  }

  async dispose(): Promise<void> {
    const session = this.#session;
    this.#session = undefined;
    this.#built = undefined;
    await session?.dispose();
  }

  #make(agent: string): HarnessSession {
    const o = this.o;
    const receive = (): Notification[] => this.#agents?.receive() ?? [];
    const ask = publisherAsk(() => o.publisher?.(), () => agent);
    let session: HarnessSession;
    const database = o.database;
    session = createHarnessSession(o.kind, {
      agent,
      database,
      context: () => ({}),
      effort: o.effort,
      receive,
      cloud: database !== undefined && !isLocalId(database),
      reportLimit: (text) => o.publisher?.()?.active(agent)?.setLimit(text === "" ? null : text),
      // A file of a cloud database comes as its stored file; the text of a PDF or an office document is made here.
      markdown: documentText(),
      ...(o.router && isLocalId(database) ? { read: async (key: string) => (await o.router!.data.client.mediaGetBytes(database!, key)) ?? undefined } : {}),
      resolve: () =>
        resolveHarness(
          {
            kind: o.kind,
            account: o.account?.(),
            conversation: () => ({ agent, database, connectors: o.connectors?.() ?? [] }),
            role: "root",
            delegated: false,
            tools: {
              todos: (items) => session.turn({ type: "todos", items }),
              ask: (args, signal) => ask(args, signal),
              wait: (args, signal) => (this.#agents ? this.#agents.wait(args, { toolCallId: "", signal }) : Promise.reject(new Error(NO_WAIT))),
              receive,
              route: (name, args, signal) => o.route(name, args, signal, agent),
            },
            onBrowse: (text, run) => session.turn({ type: "browse", text, run }),
          },
          { model: o.model() },
        ),
    });
    return session;
  }
}

const NO_WAIT = "This conversation cannot wait here.";
