// How a subagent's turn is opened and closed: a device-local conversation
// appends the run's messages to its database; a cloud one accepts the run's
// turn and stops it when the run fails.
import { invoke } from "../../bridge";
import type { CloudClient } from "../../cloud/client";
import { isLocalId } from "../../local/ids";
import { storablePart, type Part } from "../messages/parts";
import { isPlainObject } from "../messages/text";
import type { Publisher } from "../publish/publisher";
import { publishRun } from "../publish/subagentRun";
import { STORE_KEY, TEXTS, type OpenedRun, type Run, type RunEnd, type RunStore, type SchedulerDeps, type StreamPart } from "./scheduler";

/** The cloud functions the runs use. */
export const RUN_FUNCTIONS = {
  insert: "agents:insert",
  spawn: "agents:spawn",
  append: "agents:append",
  accept: "turns:accept",
  stop: "turns:stop",
} as const;

const DELTA_PARTS: Record<string, string> = { "text-delta": "text", "reasoning-delta": "reasoning" };

/** The reply a run's stream built: text and reasoning deltas joined, steps marked, tool and data parts kept. */
export function replyFrom(id: string, parts: readonly StreamPart[]): { id: string; role: "assistant"; parts: Part[] } | undefined {
  const out: Part[] = [];
  for (const part of parts) {
    const kind = DELTA_PARTS[part.type];
    const last = out.at(-1);
    if (kind) {
      if (last && last.type === kind && last.__id === part.id) last.text = `${String(last.text)}${part.delta ?? ""}`;
      else out.push({ type: kind, text: part.delta ?? "", __id: part.id });
    } else if (part.type === "start-step") out.push({ type: "step-start" });
    else if (part.type.startsWith("tool-") || part.type.startsWith("data-")) out.push({ ...part });
  }
  const stored = out.map(({ __id: _, ...p }) => storablePart(p));
  return stored.some((p) => p.type !== "step-start") ? { id, role: "assistant", parts: stored } : undefined;
}

export interface OpenOptions {
  client: Pick<CloudClient, "mutation">;
  /** This device's holder id for accepted turns. */
  holder: () => string | undefined;
  runnable: (selection: string) => boolean;
  ask?: SchedulerDeps["ask"];
  /** Publishes cloud runs as child turns; without it a cloud run is only accepted and stopped. */
  publisher?: Publisher;
  /** Cancels a run whose published turn the cloud stopped or took away. */
  abortRun?: (id: string) => void;
}

const isLocalRun = (run: Run) => isLocalId(run.database) || isLocalId(run.id);

async function openLocal(run: Run, client: OpenOptions["client"]): Promise<OpenedRun> {
  return {
    step: () => true,
    end: async (end: RunEnd) => {
      const reply = end.error === undefined ? replyFrom(`reply-${run.id}`, end.parts) : undefined;
      const messages = end.error === undefined ? [end.first, ...(reply ? [reply] : [])] : [];
      await client.mutation(RUN_FUNCTIONS.append, { agent: run.id, messages, ...(end.error !== undefined ? { error: end.error } : {}) });
    },
  };
}

async function stopTurn(run: Run, client: OpenOptions["client"], error: string | undefined): Promise<void> {
  if (error === undefined || error === TEXTS.closed || !run.turn) return;
  await client.mutation(RUN_FUNCTIONS.stop, { agent: run.id, turn: run.turn });
}

async function openCloud(run: Run, options: OpenOptions): Promise<OpenedRun> {
  let accepted: unknown;
  try {
    accepted = run.turn ? await options.client.mutation(RUN_FUNCTIONS.accept, { turn: run.turn, holder: options.holder() }) : null;
  } catch {
    accepted = null;
  }
  if (!accepted) {
    await stopTurn(run, options.client, TEXTS.notAccepted).catch(() => undefined);
    throw new Error(TEXTS.notAccepted);
  }
  const turn = isPlainObject(accepted) ? accepted : {};
  const shared = {
    decisions: turn.decisions,
    ...(typeof turn.database === "string" ? { database: turn.database } : {}),
    ...(typeof turn.name === "string" ? { name: turn.name } : {}),
  };
  if (options.publisher) {
    const published = publishRun(options.publisher, run, accepted, () => options.abortRun?.(run.id));
    return { step: published.step, end: published.end, publish: published.publish, ask: published.ask, ...shared };
  }
  return {
    step: () => true,
    end: (end) => stopTurn(run, options.client, end.error),
    ...shared,
  };
}

/** The unfinished runs' store in the back end's key-value settings. */
export const kvRunStore: RunStore = {
  load: () => invoke("store_kv_get", { key: STORE_KEY }),
  save: (value) => invoke("store_kv_set", { key: STORE_KEY, value }).then(() => undefined),
};

/** The scheduler's dependencies on this computer. */
export function liveDeps(options: OpenOptions, store: RunStore = kvRunStore): SchedulerDeps {
  return {
    store,
    ask: options.ask,
    open: (run) => (isLocalRun(run) ? openLocal(run, options.client) : openCloud(run, options)),
    close: async (run) => {
      if (isLocalRun(run)) await options.client.mutation(RUN_FUNCTIONS.append, { agent: run.id, messages: [], error: run.error });
      else await stopTurn(run, options.client, run.error);
    },
    runnable: options.runnable,
  };
}

type Child = { title: string; prompt: string; selection: string };
type Created = { agents: { agent: string; turn?: string }[]; group: string };

/** Creates a call's children: in the conversation's database on this computer, or in the cloud with their turns. */
export function createChildren(client: OpenOptions["client"], parent: string, database: string | undefined) {
  return async (children: Child[]): Promise<Created> => {
    if (isLocalId(database) || isLocalId(parent)) {
      const agents: { agent: string }[] = [];
      for (const child of children) {
        const id = await client.mutation(RUN_FUNCTIONS.insert, { database, parent, title: child.title });
        if (typeof id !== "string" || id === "") throw new Error(TEXTS.notAccepted);
        agents.push({ agent: id });
      }
      return { agents, group: crypto.randomUUID() };
    }
    const answer = await client.mutation(RUN_FUNCTIONS.spawn, { parent, database, children });
    const made = isPlainObject(answer) && Array.isArray(answer.agents) ? (answer.agents as Created["agents"]) : [];
    if (made.length !== children.length || made.some((a) => !isPlainObject(a) || typeof a.agent !== "string") || typeof (answer as Record<string, unknown>).group !== "string")
      throw new Error(TEXTS.notAccepted);
    return { agents: made, group: (answer as { group: string }).group };
  };
}
