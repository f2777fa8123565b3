// Drives the workflows whose conversation runs on this computer: every change
// of a running workflow's round or ended agents runs the next round, starts
// the agents it asked for, and advances the cloud record.
import { providerModels, parseSelection } from "../../ai/catalogue";
import { isFinished, type Clock, type Scheduler } from "../subagents/scheduler";
import { childTitle, withModel } from "../subagents/spawn";
import { WORKFLOW_LIMITS, WORKFLOW_TEXTS } from "./limits";
import { seedOf } from "./prelude";
import type { JournalEntry, Phase, Request, RoundOutcome } from "./round";
import type { RoundInput } from "./rounds";

export type WorkflowStatus = "running" | "completed" | "failed" | "aborted";

/** A workflow's cloud record as watched. */
export interface WorkflowRecord {
  id: string;
  status: WorkflowStatus;
  round: number;
  entries: JournalEntry[];
  agents: { done: number; total: number };
  phase?: string;
  phases?: Phase[];
  /** The conversation that launched it, and its model selection. */
  parent: string;
  selection?: string;
  database?: string;
  script: string;
  /** JSON text. */
  args?: string;
  createdAt: number;
}

/** The workflow operations of the cloud backend. */
export interface WorkflowStore {
  create(a: { parent: string; script: string; args: string }): Promise<string>;
  watch(id: string, onChange: (record: WorkflowRecord) => void): () => void;
  update(a: { workflow: string; round: number; next: number; phase: string; phases: Phase[]; logs: string }): Promise<boolean>;
  finish(a: { workflow: string; result?: string; note?: string; error?: string; aborted?: boolean; phase: string; phases: Phase[]; logs: string }): Promise<void>;
  children(a: { workflow: string; entries: { index: number; digest: string; prompt: string; title: string; selection: string }[] }): Promise<{ agent: string; turn?: string }[]>;
  advance(a: { agent: string; device: string }): Promise<string[]>;
}

export interface DriverDeps {
  store: WorkflowStore;
  scheduler: Scheduler;
  round(input: RoundInput): Promise<RoundOutcome>;
  clock: Clock;
}

interface Driven {
  record?: WorkflowRecord;
  unwatch: () => void;
  acted?: string;
  busy: boolean;
  again: boolean;
  attempts: number;
  retry?: unknown;
  phases: Phase[];
}

/** Each phase keeps the larger counts; the unnamed one stays first; at most 32 named. */
export function mergePhases(old: readonly Phase[], fresh: readonly Phase[]): Phase[] {
  const out: Phase[] = [{ title: "", started: 0, ended: 0 }, ...old.filter((p) => p.title !== "").map((p) => ({ ...p }))];
  const unnamed = old.find((p) => p.title === "");
  if (unnamed) out[0] = { ...unnamed };
  for (const p of fresh) {
    const have = out.find((o) => o.title === p.title);
    if (have) {
      have.started = Math.max(have.started, p.started);
      have.ended = Math.max(have.ended, p.ended);
    } else if (out.length <= WORKFLOW_LIMITS.phases) out.push({ ...p });
  }
  return out;
}

const parseArgs = (text: string | undefined): unknown => {
  try {
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
};

/** The model ids a selection's provider offers, or undefined without a selection. */
export function offeredModels(selection: string | undefined): string[] | undefined {
  const parsed = selection ? parseSelection(selection) : null;
  return parsed ? providerModels(parsed.provider).map((m) => m.id) : undefined;
}

export class WorkflowDriver {
  readonly #driven = new Map<string, Driven>();
  constructor(private readonly deps: DriverDeps) {}

  /** Starts watching a workflow and driving its rounds. */
  drive(id: string): void {
    if (this.#driven.has(id)) return;
    const d: Driven = { unwatch: () => {}, busy: false, again: false, attempts: 0, phases: [] };
    this.#driven.set(id, d);
    d.unwatch = this.deps.store.watch(id, (record) => {
      d.record = record;
      if (record.status !== "running") return void this.#drop(id);
      const key = `${record.round}:${record.agents.done}`;
      if (key === d.acted) return;
      d.acted = key;
      void this.#run(id);
    });
  }

  isDriving(id: string): boolean {
    return this.#driven.has(id);
  }

  /** Resumes the workflows the cloud says this device should advance for a conversation. */
  async resume(agent: string, device: string): Promise<void> {
    for (const id of await this.deps.store.advance({ agent, device })) this.drive(id);
  }

  /** Stopping a conversation finishes its workflows as cancelled. */
  async stopConversation(parent: string): Promise<void> {
    for (const [id, d] of [...this.#driven]) if (d.record?.parent === parent) await this.#finish(id, { error: WORKFLOW_TEXTS.cancelled, aborted: true }, "", "");
  }

  #drop(id: string): void {
    const d = this.#driven.get(id);
    if (!d) return;
    d.unwatch();
    if (d.retry !== undefined) this.deps.clock.clearTimeout(d.retry);
    this.#driven.delete(id);
  }

  async #run(id: string): Promise<void> {
    const d = this.#driven.get(id);
    if (!d) return;
    if (d.busy) {
      d.again = true;
      return;
    }
    d.busy = true;
    try {
      do {
        d.again = false;
        if (d.retry !== undefined) this.deps.clock.clearTimeout(d.retry);
        d.retry = undefined;
        await this.#round(id, d);
        d.attempts = 0;
      } while (d.again && this.#driven.has(id));
    } catch (error) {
      const message = error instanceof Error && error.message ? error.message : WORKFLOW_TEXTS.failed;
      if (d.attempts >= WORKFLOW_LIMITS.retries) await this.#finish(id, { error: message }, d.record?.phase ?? "", "");
      else {
        const wait = WORKFLOW_LIMITS.retryBaseMs * 2 ** d.attempts;
        d.attempts++;
        d.retry = this.deps.clock.setTimeout(() => void this.#run(id), wait);
      }
    } finally {
      d.busy = false;
    }
  }

  #input(record: WorkflowRecord, journal: readonly JournalEntry[]): RoundInput {
    return { source: record.script, journal, args: parseArgs(record.args), seed: seedOf(record.id), createdAt: record.createdAt };
  }

  async #round(id: string, d: Driven): Promise<void> {
    const record = d.record;
    if (!record || record.status !== "running") return;
    if (record.round >= WORKFLOW_LIMITS.rounds) return this.#finish(id, { error: WORKFLOW_TEXTS.tooManyRounds }, record.phase ?? "", "");
    await this.#requeue(record);
    const outcome = await this.deps.round(this.#input(record, record.entries));
    d.phases = mergePhases(d.phases.length ? d.phases : (record.phases ?? []), outcome.phases);
    const { phase, logs } = outcome;
    if (outcome.kind === "failed") return this.#finish(id, { error: outcome.error.message }, phase, logs);
    if (outcome.kind === "done") {
      const notes = [outcome.orphans > 0 ? WORKFLOW_TEXTS.orphans(outcome.orphans) : "", outcome.dropped !== undefined ? WORKFLOW_TEXTS.dropped(outcome.dropped) : ""].filter(Boolean);
      return this.#finish(id, { ...(outcome.result !== undefined ? { result: outcome.result } : {}), ...(notes.length ? { note: notes.join(" ") } : {}) }, phase, logs);
    }
    if (outcome.requests.length === 0) {
      if (phase !== (record.phase ?? "") || logs !== "") await this.deps.store.update({ workflow: id, round: record.round, next: record.round, phase, phases: d.phases, logs });
      return;
    }
    const fault = this.#checkRequests(record, outcome.requests);
    if (fault) return this.#finish(id, { error: fault }, phase, logs);
    await this.#start(record, outcome.requests);
    const taken = await this.deps.store.update({ workflow: id, round: record.round, next: record.round + 1, phase, phases: d.phases, logs });
    if (!taken) d.again = true;
  }

  #checkRequests(record: WorkflowRecord, requests: readonly Request[]): string | undefined {
    if (record.entries.length + requests.length > WORKFLOW_LIMITS.agents) return WORKFLOW_TEXTS.overBudget;
    if (requests.length > WORKFLOW_LIMITS.perRound) return WORKFLOW_TEXTS.roundTooWide(requests.length);
    if (requests.some((r, i) => r.index !== record.entries.length + i)) return WORKFLOW_TEXTS.gap;
    const ids = offeredModels(record.selection);
    for (const r of requests)
      if (r.model !== null && !(ids ?? []).includes(r.model)) return WORKFLOW_TEXTS.badModel(r.model, ids?.join(", ") ?? WORKFLOW_TEXTS.noProviderIds);
    return undefined;
  }

  async #start(record: WorkflowRecord, requests: readonly Request[]): Promise<void> {
    const entries = requests.map((r) => ({
      index: r.index,
      digest: r.digest,
      prompt: r.prompt,
      title: childTitle(r.label, r.prompt, r.index + 1, "Agent"),
      selection: withModel(record.selection ?? "", r.model ?? undefined),
    }));
    const made = await this.deps.store.children({ workflow: record.id, entries });
    this.deps.scheduler.enqueue(
      entries.map((e, i) => ({
        id: made[i]!.agent,
        ...(made[i]!.turn ? { turn: made[i]!.turn } : {}),
        parent: record.parent,
        database: record.database,
        title: e.title,
        prompt: e.prompt,
        selection: e.selection,
        group: record.id,
      })),
    );
  }

  /** Pending entries no run exists for (after a restart) are queued again from a replay up to them. */
  async #requeue(record: WorkflowRecord): Promise<void> {
    const lost = record.entries
      .map((e, index) => ({ e, index }))
      .filter(({ e }) => e.status === "pending" && typeof e.agent === "string" && !this.deps.scheduler.get(e.agent));
    for (const { e, index } of lost) {
      const replay = await this.deps.round(this.#input(record, record.entries.slice(0, index)));
      const request = replay.kind === "park" ? replay.requests.find((r) => r.index === index) : undefined;
      if (!request) continue;
      this.deps.scheduler.enqueue([
        {
          id: e.agent!,
          parent: record.parent,
          database: record.database,
          title: childTitle(request.label, request.prompt, index + 1, "Agent"),
          prompt: request.prompt,
          selection: withModel(record.selection ?? "", request.model ?? undefined),
          group: record.id,
        },
      ]);
    }
  }

  async #finish(id: string, fields: { result?: string; note?: string; error?: string; aborted?: boolean }, phase: string, logs: string): Promise<void> {
    const d = this.#driven.get(id);
    const record = d?.record;
    for (const run of this.deps.scheduler.snapshot()) if (run.group === id && !isFinished(run)) this.deps.scheduler.abort(run.id);
    this.#drop(id);
    if (record && record.status !== "running") return;
    await this.deps.store.finish({ workflow: id, ...fields, phase, phases: d?.phases ?? [], logs }).catch(() => undefined);
  }
}
