// A wait's view of this computer: the caller's subagents in the scheduler and
// the workflows and websets it started, as the caller's session knows them.
import { isFinished, realClock, reportedStatus, type Clock, type Message, type Scheduler } from "./scheduler";
import type { WaitRole } from "./until";
import { runWait, WAIT_CEILING_MS, type Row, type WaitWorld, type WorkKind } from "./wait";

export interface WaitWorldOptions {
  scheduler: Scheduler;
  role: WaitRole;
  caller: string;
  parent?: string;
  userQueued(): boolean;
  /** The caller's messages after what it has heard. */
  unread(): Message[];
  /** Work of the caller kept elsewhere (workflows, websets, commits). */
  other?: { kind(id: string): WorkKind | undefined; ended(id: string): boolean; phaseDone(workflow: string, stage: string): boolean; rows(ids: readonly string[]): Partial<Record<"workflows" | "websets" | "commits", Row[]>> };
  settle?(): Promise<void>;
  suspend?<T>(work: () => Promise<T>): Promise<T>;
}

export function schedulerWaitWorld(o: WaitWorldOptions): WaitWorld {
  const mine = (id: string) => o.scheduler.get(id)?.parent === o.caller;
  return {
    role: o.role,
    caller: o.caller,
    parent: o.parent,
    userQueued: o.userQueued,
    kind: (id) => (mine(id) ? "subagent" : o.other?.kind(id)),
    ended: (id) => {
      const run = o.scheduler.get(id);
      return run ? isFinished(run) : (o.other?.ended(id) ?? false);
    },
    phaseDone: (w, s) => o.other?.phaseDone(w, s) ?? false,
    running: () =>
      o.scheduler
        .snapshot()
        .filter((r) => r.parent === o.caller && !isFinished(r))
        .map((r) => ({ id: r.id, title: r.title })),
    unread: o.unread,
    rows: (ids) => ({
      agents: ids.filter(mine).map((id) => {
        const r = o.scheduler.get(id)!;
        return { agent: id, title: r.title, status: reportedStatus(r), ...(r.status === "error" && r.error ? { error: r.error } : {}) };
      }),
      ...o.other?.rows(ids.filter((id) => !mine(id))),
    }),
    subscribe: (l) => o.scheduler.subscribe(l),
    settle: o.settle,
    suspend: o.suspend,
  };
}

/** The `wait` handler of a turn's tools: one wait per call over the caller's world. */
export function waitHandler(o: { world: WaitWorld; started(): readonly string[]; reported: Set<string>; clock?: Clock }) {
  const ceilingMs = o.world.role === "external" ? WAIT_CEILING_MS.external : WAIT_CEILING_MS.local;
  return (input: unknown, call: { signal?: AbortSignal }) =>
    runWait(input, o.world, { clock: o.clock ?? realClock, started: o.started(), reported: o.reported, ceilingMs, signal: call.signal });
}
