// The windows' services on this computer: conversations in the cache, turns of device-local conversations run
// here through the turn engine, everything else sent as the sending rules decide.

import type { ChatTransport, UIMessage } from "ai";
import { selectionText } from "../../ai/catalogue";
import { currentContext, effectiveSelection, effortOf } from "../../ai/providers";
import type { CloudClient } from "../../cloud/client";
import { mutationOnce, queryOnce } from "../../local/hooks";
import { TRASHED_DATABASE } from "../../local/errors";
import { isLocalId } from "../../local/ids";
import type { LocalRouter } from "../../local/router";
import { currentDecisions } from "../../settings/decisions";
import { getPlatform } from "../../platform/context";
import { usePreferencesStore } from "../../settings/preferences";
import { fromFile } from "../chat/attachments";
import { desktopAttachments } from "../chat/convert";
import { Sender } from "../chat/send";
import { stopConversation } from "../chat/stop";
import { LocalConversation, SAVE_FAILED } from "../engine/places";
import { pageRouterContext, pageTransport } from "../engine/pageTools";
import { harnessKindOf, WindowHarness } from "../harness/windowSession";
import type { HarnessKind } from "../harness/setup/harness";
import { localAgentTools } from "../subagents/local";
import { routeToolCall } from "../tools/router";
import { selectionSignIn } from "../harness/harnessSetup";
import { currentSendSelection, pageAgents, publisherAsk } from "../pageAgents";
import { cardFor } from "../publish/cards";
import { PUBLISH_TEXTS, type Published } from "../publish";
import { isPlainObject } from "../messages/text";
import { scheduler } from "../subagents/scheduler";
import type { WindowServices } from "./AgentWindowView";
import { ConversationCache } from "./cache";
import { Conversation } from "./conversation";
import { publishedTransport } from "./published";
import { windowStore, type AgentWindow } from "./store";

export { currentSendSelection };

/** A stored message row as the chat takes it. */
function storedMessage(v: unknown): UIMessage | null {
  const m = isPlainObject(v) && isPlainObject(v.message) ? v.message : v;
  if (!isPlainObject(m) || (m.role !== "user" && m.role !== "assistant") || !Array.isArray(m.parts)) return null;
  const id = typeof m.id === "string" ? m.id : isPlainObject(v) && typeof v._id === "string" ? v._id : crypto.randomUUID();
  return { id, role: m.role, parts: m.parts, ...(m.metadata !== undefined ? { metadata: m.metadata } : {}) } as UIMessage;
}

export interface DesktopWindowDeps {
  router: LocalRouter;
  cloud: CloudClient;
  /** Stands in for the turn engine (tests drive the reply stream themselves). */
  transport?: (c: Conversation, database: string | undefined) => ChatTransport<UIMessage>;
}

export function desktopWindowServices({ router, cloud, transport }: DesktopWindowDeps): WindowServices {
  const mutation = (name: string, args?: Record<string, unknown>) => mutationOnce(router, cloud, name, args ?? {});
  const storage = new Map<Conversation, { database?: string; local?: LocalConversation; published?: Published; harness?: WindowHarness }>();
  const place = (c: Conversation) => {
    let p = storage.get(c);
    if (!p) storage.set(c, (p = {}));
    return p;
  };

  const publisher = () => pageAgents()?.publisher;
  /** The connectors chosen in the conversation's window, read as each turn or session starts. */
  const chosenConnectors = (c: Conversation): readonly string[] => windowStore.getState().connectors[c.key] ?? [];
  const tools = () => pageAgents()?.tools ?? { router, cloud, scheduler };
  /** A subscription model runs as a coding-agent session of its kind, kept with the conversation. */
  const harnessFor = (c: Conversation, p: { database?: string; local?: LocalConversation; harness?: WindowHarness }, kind: HarnessKind) => {
    if (p.harness && p.harness.kind !== kind) {
      void p.harness.dispose();
      p.harness = undefined;
    }
    return (p.harness ??= new WindowHarness({
      kind,
      account: () => currentSendSelection()?.account,
      model: () => currentSendSelection()?.model ?? "",
      effort: () => {
        const s = effectiveSelection(usePreferencesStore.getState().selection, currentContext());
        return s ? effortOf(s) : undefined;
      },
      agent: () => c.agent ?? p.local?.agent,
      database: p.database,
      route: (name, args, signal, agent) => routeToolCall(name, args, pageRouterContext(tools(), p.database, agent), { signal }),
      connectors: () => chosenConnectors(c),
      agents: () => localAgentTools({ scheduler, role: "root", caller: () => c.agent ?? p.local?.agent, userQueued: () => c.queue.items.length > 0 }),
      publisher,
      router,
    }));
  };
  const engineFor = (c: Conversation, p: { database?: string; local?: LocalConversation; harness?: WindowHarness }) => {
    if (transport) return transport(c, p.database);
    const kind = harnessKindOf(currentSendSelection()?.provider);
    if (kind) return harnessFor(c, p, kind);
    const selection = () => {
      const s = effectiveSelection(usePreferencesStore.getState().selection, currentContext());
      return s ? selectionText(s) : "";
    };
    // Subagents this turn spawns run here on the conversation's model.
    pageAgents()?.place(selection());
    return pageTransport(tools(), {
      selection,
      effort: () => {
        const s = effectiveSelection(usePreferencesStore.getState().selection, currentContext());
        return s ? effortOf(s) : undefined;
      },
      database: p.database,
      agent: () => c.agent ?? p.local?.agent,
      storage: p.local,
      interject: c.queue.interject,
      connectors: () => chosenConnectors(c),
      ask: publisherAsk(publisher, () => c.agent),
      agents: { scheduler, userQueued: () => c.queue.items.length > 0 },
    });
  };

  const transportFor = (c: Conversation) => {
    const p = place(c);
    const engine = engineFor(c, p);
    const recorded = p.published;
    const pub = publisher();
    if (!recorded || !pub) return engine;
    // This request runs the turn the cloud just recorded; the next one is the conversation's own again.
    p.published = undefined;
    return publishedTransport(pub, recorded.turn, engine, () => {
      c.publishing = false;
      c.settled();
    });
  };

  const cache: ConversationCache<Conversation> = new ConversationCache<Conversation>({
    create: (key, agent) => {
      const c: Conversation = new Conversation({
        key,
        agent,
        transport: () => transportFor(c),
        onSettled: () => {
          cache.settled(key);
          // A turn ended: what the user typed meanwhile and the turn did not take goes next.
          const next = !c.busy && !c.disposed ? c.queue.next() : undefined;
          if (next) {
            c.chat.messages = [...c.messages, next as unknown as UIMessage];
            void c.chat.sendMessage();
          }
        },
      });
      return c;
    },
    dispose: (c) => {
      c.dispose();
      // The conversation's program ends with it.
      void storage.get(c)?.harness?.dispose();
      storage.delete(c);
    },
    busy: (c) => c.busy,
  });
  windowStore.getState().onRelease((key) => cache.release(key));
  // A conversation of a database moved to the trash stops, and its window says why.
  router.data.onTrashed((database) => {
    for (const [c, p] of storage) {
      if (p.database !== database || c.disposed) continue;
      if (c.busy || c.queue.items.length > 0) c.stopWith(TRASHED_DATABASE);
      void p.harness?.dispose();
    }
  });

  const attachments = desktopAttachments();
  const adopt = (c: Conversation, w: AgentWindow, agent: string | undefined) => {
    if (!agent || c.agent) return;
    c.agent = agent;
    windowStore.getState().adoptAgent(w.key, agent);
  };

  return {
    cache,
    seen: (agent) => mutation("agents:seen", { agent }),
    board: () => publisher()?.board,
    holder: () => publisher()?.holder,
    connectors: async () => {
      const { connectorsFor } = await import("../connectors/install");
      return connectorsFor(getPlatform().kv, cloud).choosable();
    },

    async load(c) {
      if (!c.agent) return;
      // A conversation shown again on this device takes up the workflows the cloud says this device advances.
      void pageAgents()?.resumeWorkflows(c.agent);
      const rows = await queryOnce(router, cloud, "messages:getMany", { agent: c.agent });
      const list = Array.isArray(rows) ? rows : isPlainObject(rows) && Array.isArray(rows.page) ? rows.page : [];
      if (c.messages.length === 0 && !c.busy) c.load(list.flatMap((r) => storedMessage(r) ?? []));
    },

    async send(c, w: AgentWindow, text, files) {
      const p = place(c);
      c.notice = undefined;
      if (!p.database && w.scope !== "start" && !w.scope.startsWith("agent:")) p.database = w.scope;
      if (isLocalId(p.database) && !p.local) p.local = new LocalConversation({ mutation: mutation as never }, c.agent, c.persisted);
      const sender = new Sender({
        cloud: { mutation: mutation as CloudClient["mutation"] },
        ...attachments,
        show: (message) => {
          // While a turn streams the message waits in the queue, which shows it.
          if (!c.streaming) c.chat.messages = [...c.messages, message as unknown as UIMessage];
        },
        withdraw: (id) => void (c.chat.messages = c.messages.filter((m) => m.id !== id)),
        createDatabase: async () => {
          const id = await mutation("databases:insert", { name: "New agent" });
          const database = typeof id === "string" ? id : (id as { _id?: string } | null)?._id;
          if (!database) throw new Error("no database");
          p.database = database;
          if (isLocalId(database)) p.local = new LocalConversation({ mutation: mutation as never }, c.agent, c.persisted);
          return database;
        },
        signIn: (fresh) => selectionSignIn(currentSendSelection(), fresh),
        publish: (input) => {
          const pub = publisher();
          return pub ? pub.publish(input) : Promise.reject(new Error(SAVE_FAILED));
        },
        start: (_message, recorded) => {
          if (recorded) {
            p.published = recorded;
            c.publishing = true;
            adopt(c, w, recorded.agent);
          }
          // A device-local conversation is stored before its first turn: the turn's tools act as it.
          adopt(c, w, p.local?.agent);
          void c.chat.sendMessage();
        },
        queue: c.queue,
        // Read when the send needs it: a database made for this send brings its own conversation storage,
        // which the turn then saves through.
        get local() {
          return p.local;
        },
      });
      c.sends += 1;
      try {
        const outcome = await sender.send({
          text,
          attachments: files.map((f) => ({ file: fromFile(f) })),
          conversation: { database: p.database, agent: c.agent, seed: w.seed, busy: c.streaming },
          selection: currentSendSelection(),
          cloudStorage: !currentDecisions().storesLocally,
          skills: w.skills,
          connectors: chosenConnectors(c),
        });
        const agent =
          outcome.kind === "started" || outcome.kind === "queued" || outcome.kind === "cloud" ? outcome.agent : outcome.kind === "published" ? outcome.recorded.agent : undefined;
        if (outcome.kind !== "nothing" && "database" in outcome && outcome.database) p.database = outcome.database;
        adopt(c, w, agent);
      } finally {
        c.sends -= 1;
        c.settled();
      }
    },

    async stop(c) {
      const p = place(c);
      await stopConversation({
        agent: c.agent,
        cloudRecorded: !isLocalId(p.database ?? c.agent),
        abortLocal: () => void c.chat.stop(),
        subagents: scheduler,
        cloud: { mutation: mutation as CloudClient["mutation"] },
      });
      if (isLocalId(p.database ?? c.agent)) void c.chat.stop();
    },

    answer(c, toolCallId, answers) {
      // The ask tool of a turn run here waits on the publisher's board, which also tells the cloud.
      const board = publisher()?.board;
      const input = c.messages
        .at(-1)
        ?.parts.find((part) => (part as { toolCallId?: unknown }).toolCallId === toolCallId) as { input?: unknown } | undefined;
      const card = board && c.agent ? cardFor(board, c.agent, toolCallId, input?.input) : undefined;
      return card ? board!.answer(card.id, answers) : PUBLISH_TEXTS.noLongerWaiting;
    },
  };
}

