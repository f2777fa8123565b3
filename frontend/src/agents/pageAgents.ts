// What the page keeps running for agents while signed in: its one publisher (and the holder it publishes
// under), the subagent scheduler's configuration, and the turns other computers hand this one. Started once
// when the local data layer mounts with a signed-in cloud, ended on sign-out.

import type { ChatTransport, UIMessage } from "ai";
import { parseSelection, providerById, selectionText } from "../ai/catalogue";
import { currentContext, effectiveSelection } from "../ai/providers";
import type { CloudClient } from "../cloud/client";
import { TRASHED_DATABASE } from "../local/errors";
import type { LocalRouter } from "../local/router";
import type { KeyValueStore } from "../platform/types";
import { describeDevice, type DeviceDescription } from "../session/devicePresence";
import { usePreferencesStore } from "../settings/preferences";
import { browserSessions } from "./browser/desktop";
import type { BrowserSessions } from "./browser/session";
import type { AcceptedTurn } from "./chat/delegated";
import { startDelegatedTurns } from "./chat/live";
import type { SendSelection } from "./chat/send";
import { pagePlace, pageTransport, type PageToolsContext } from "./engine/pageTools";
import { SUBAGENT_LIMIT } from "./engine/transport";
import { holderId, pageConversation, Publisher } from "./publish";
import { cardFor, questionsOf } from "./publish/cards";
import { startSubagents } from "./subagents/start";
import { realClock, scheduler as pageScheduler, type Clock, type RunStore, type Scheduler } from "./subagents/scheduler";
import { sandboxModule, sandboxWorker } from "./sandbox/page";
import { cloudWorkflowStore } from "./workflows/cloudStore";
import { WorkflowDriver, type WorkflowStore } from "./workflows/driver";
import type { RoundOutcome } from "./workflows/round";
import { runRoundIn, type RoundInput } from "./workflows/rounds";
import type { TurnToolOptions } from "./tools/turnTools";

/** The model selection as sending and publishing read it; null while the model settings load. */
export function currentSendSelection(): SendSelection | null {
  const selection = effectiveSelection(usePreferencesStore.getState().selection, currentContext());
  if (!selection) return null;
  return {
    provider: selection.provider,
    model: selection.model,
    account: selection.account,
    runsInCloud: providerById(selection.provider)?.kind === "hosted",
    delegateTo: selection.device,
  };
}

export interface PageAgentsOptions {
  router: LocalRouter;
  cloud: CloudClient;
  kv?: KeyValueStore | null;
  clock?: Clock;
  /** Where "pagehide" is heard; the window by default. */
  target?: EventTarget;
  scheduler?: Scheduler;
  /** The scheduler's store of unfinished runs; the back end's key-value settings by default. */
  runs?: RunStore;
  browsers?: Pick<BrowserSessions, "ids" | "get" | "closeAgent">;
  /** This computer as the cloud knows it; read from the key-value store by default. */
  device?: DeviceDescription;
  /** This front end runs as a registered computer. */
  registered?: () => boolean;
  /** The workflow store; the cloud backend's by default. */
  workflowStore?: WorkflowStore;
  /** Runs one workflow round; a fresh sandbox worker by default. */
  round?: (input: RoundInput) => Promise<RoundOutcome>;
  /** The transport a handed-over turn runs on; the turn engine with the turn's model by default. */
  transportFor?: (turn: AcceptedTurn) => ChatTransport<UIMessage> | Promise<ChatTransport<UIMessage>>;
}

export interface PageAgents {
  readonly publisher: Publisher;
  readonly tools: PageToolsContext;
  /** Drives again the workflows the cloud says this device should advance for a conversation. */
  resumeWorkflows(agent: string): Promise<void>;
  /** Tells the scheduler that subagents of this model (a selection's text form) run here. */
  place(selection: string): void;
  /** Resolves once the handed-over turns are being accepted. */
  readonly ready: Promise<void>;
  stop(): Promise<void>;
}

let current: PageAgents | null = null;

/** The page's running agent services, while signed in. */
export const pageAgents = (): PageAgents | null => current;

const NO_QUESTIONS = "Questions cannot be asked while signed out.";

/** The `ask` of a turn on this computer: the conversation's published turn asks, else a card here. */
export function publisherAsk(publisher: () => Publisher | undefined, agent: () => string | undefined): NonNullable<TurnToolOptions["ask"]> {
  return async (input, signal, toolCallId = "") => {
    const p = publisher();
    const a = agent();
    if (!p || !a) throw new Error(NO_QUESTIONS);
    const result = await p.ask(a, toolCallId, questionsOf(input), signal);
    if ("error" in result) throw new Error(result.error);
    return { answers: result.answers };
  };
}

/** The card of a conversation's `ask` call (kept here for the callers that find it beside `publisherAsk`). */
export { cardFor };

/** Starts the page's agent services once; a second call answers the running ones. */
export function startPageAgents(options: PageAgentsOptions): PageAgents {
  if (current) return current;
  const { cloud } = options;
  const scheduler = options.scheduler ?? pageScheduler;
  const holder = holderId();
  const browsers = options.browsers ?? browserSessions();
  const conversation = pageConversation({ scheduler, browsers });
  const publisher = new Publisher({
    cloud,
    holder,
    clock: options.clock,
    registered: options.registered,
    runner: () => {
      const s = currentSendSelection();
      return { provider: s?.provider ?? "", model: s?.model ?? "", ...(s?.account ? { account: s.account } : {}) };
    },
    conversation,
    running: conversation.running,
  });
  const workflowStore = options.workflowStore ?? cloudWorkflowStore(cloud);
  const round = options.round ?? ((input: RoundInput) => runRoundIn({ spawn: sandboxWorker, wasmModule: sandboxModule }, input));
  const driver = new WorkflowDriver({ store: workflowStore, scheduler, round, clock: options.clock ?? realClock });
  const tools: PageToolsContext = { router: options.router, cloud, kv: options.kv, scheduler, workflows: { store: workflowStore, driver, round } };
  const endWatches = publisher.start();
  const endSubagents = startSubagents({
    client: cloud,
    holder: () => holder,
    runnable: (selection) => parseSelection(selection) !== null,
    publisher,
    // A subagent of a conversation stored here asks on a card of its parent's window, under its title; its
    // cloud-stored siblings ask through their published turns.
    ask: (run, question, signal) => publisher.board.local(run.parent, questionsOf(question), publisher.patience(), run.title, signal),
    scheduler,
    store: options.runs,
    target: options.target,
  });

  // A database moved to the trash takes its agents' work with it: its subagent runs end, and so do their browsers.
  const endTrashWatch =
    options.router.data?.onTrashed((database) => {
      for (const run of scheduler.stopDatabase(database, TRASHED_DATABASE)) void browsers.closeAgent(run.id);
    }) ?? (() => {});

  const places = new Map<string, () => void>();
  const place = (selection: string) => {
    if (selection !== "" && !places.has(selection)) places.set(selection, scheduler.register(selection, pagePlace(tools, selection, scheduler), SUBAGENT_LIMIT));
  };
  const transportFor =
    options.transportFor ??
    ((turn: AcceptedTurn) => {
      const selection = turn.provider && turn.model ? selectionText({ provider: turn.provider, model: turn.model, ...(turn.account ? { account: turn.account } : {}) }) : "";
      place(selection);
      return pageTransport(tools, {
        selection: () => selection,
        database: turn.database,
        role: turn.parent ? "child" : "root",
        agent: () => turn.agent,
        ask: publisherAsk(() => publisher, () => turn.agent),
        agents: { scheduler },
      });
    });
  let stopped = false;
  let delegated: ReturnType<typeof startDelegatedTurns> | null = null;
  const describe = options.device ?? (options.kv ? describeDevice(options.kv) : null);
  const ready = (async () => {
    if (!describe) return;
    const device = await describe();
    if (stopped) return;
    delegated = startDelegatedTurns({
      cloud,
      publisher,
      device: device.installation,
      deviceName: device.name,
      transportFor,
      stopScheduler: () => scheduler.stop(),
      target: options.target as Window | undefined,
    });
  })().catch((error) => console.warn("[agent] handed-over turns did not start", error));

  const running: PageAgents = {
    publisher,
    tools,
    place,
    ready,
    async resumeWorkflows(agent) {
      if (!describe) return;
      try {
        const device = await describe();
        if (!stopped) await driver.resume(agent, device.installation);
      } catch (error) {
        console.warn("[agent] workflows of this conversation were not resumed", error);
      }
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      if (current === running) current = null;
      endWatches();
      endTrashWatch();
      endSubagents();
      for (const unregister of places.values()) unregister();
      await ready;
      await delegated?.stop();
      publisher.dispose();
    },
  };
  current = running;
  return running;
}
