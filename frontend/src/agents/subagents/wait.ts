// One `wait` on this computer: the condition is checked against the caller's
// work, then re-evaluated on every change until an alternative holds, a
// message or the user arrives, or the time runs out.
import { cutChars, isPlainObject, utf8Size } from "../messages/text";
import type { Clock, Message } from "./scheduler";
import { atomKey, compileWait, UNTIL_LIMITS, type Atom, type WaitRole } from "./until";
import { duration, readWaitArgs } from "./waitArgs";

export const WAIT_CEILING_MS: Record<"local" | "external", number> = { local: 1_500_000, external: 45_000 };
export const RESULT_BYTES = 32_000;
const FROM_LIMIT = 10;
const RUNNING_NAMED = 10;

export type WorkKind = "subagent" | "workflow" | "webset" | "commit";
export type Row = Record<string, unknown>;

export const WAIT_TEXTS = {
  userWaiting: "The user's message is waiting for this turn to end, so this call did not wait. Finish the turn so it can start the next one.",
  foreign: (id: string) => `${id} is not a subagent, workflow or webset this conversation started, or a commit of an app it can read.`,
  stillRunning: (items: string) => ` Still running: ${items}.`,
  scriptHint: " If a script in this step started it, use started, or call wait after the script returns.",
  phaseKind: (id: string, kind: string) => `phase takes a workflow id, and ${id} is a ${kind}.`,
  notifyKind: (id: string) => `notification() takes the ids of your subagents and workflows, or the agent that started you, and ${id} is none of them.`,
  alreadyDone: "This was already done, so the turn did not wait.",
  userSent: "The user sent a message that starts your next turn. Finish this turn now; the work you waited on keeps running.",
  nobodyToNotify: "Nothing that could notify you is still running, so this did not wait.",
  nobodyDuring: "Nothing that could notify you was running during this wait.",
  ceiling: (ms: number) => `One wait lasts at most ${duration(ms / 1000)} on the user's own computer. To keep waiting, call wait again with the same until.`,
  stillGoing: (n: number) =>
    n === 1
      ? "1 thing this turn started is still running. To wait on it, call wait({})."
      : `${n} things this turn started are still running. To wait on them, call wait({}).`,
  startedCut: (n: number) => `started followed the first ${UNTIL_LIMITS.ids} things this turn started; ${n} more were left out.`,
};

/** What a wait reads of the world around its caller. */
export interface WaitWorld {
  role: WaitRole;
  caller: string;
  parent?: string;
  userQueued(): boolean;
  /** What an id is to the caller, when it is anything. */
  kind(id: string): WorkKind | undefined;
  ended(id: string): boolean;
  /** Whether the stage of a workflow has finished. */
  phaseDone(workflow: string, stage: string): boolean;
  /** The caller's work still running, oldest first. */
  running(): { id: string; title: string }[];
  /** The caller's unread messages. */
  unread(): Message[];
  rows(ids: readonly string[]): Partial<Record<"agents" | "workflows" | "websets" | "commits", Row[]>>;
  subscribe(listener: () => void): () => void;
  /** Lets the step's other tool calls settle. */
  settle?(): Promise<void>;
  /** Shows the rows of the work waited on while the wait runs; called when they change. */
  emit?(rows: Partial<Record<"agents" | "workflows" | "websets" | "commits", Row[]>>): void;
  /** Frees the caller's place while it waits. */
  suspend?<T>(work: () => Promise<T>): Promise<T>;
}

export interface WaitOptions {
  clock: Clock;
  /** The work this turn started, oldest first. */
  started: readonly string[];
  /** Ids earlier waits reported done; `started` leaves them out and this wait adds to them. */
  reported: Set<string>;
  ceilingMs: number;
  signal?: AbortSignal;
}

export interface WaitResult {
  woke: string[];
  waited: number;
  pending: string[];
  left?: number;
  from: { agent: string; title: string }[];
  agents?: Row[];
  workflows?: Row[];
  websets?: Row[];
  commits?: Row[];
  note: string;
  notifications: Message[];
}

const REASONS = ["done", "notification", "monitor", "user", "time", "ceiling"] as const;

function checkIds(alternatives: Atom[][], world: WaitWorld): void {
  const fail = (text: string): never => {
    throw new Error(text);
  };
  for (const atom of alternatives.flat()) {
    if (atom.kind === "id") {
      const kind = world.kind(atom.id);
      const allowed = world.role === "external" ? kind === "webset" || kind === "commit" : kind !== undefined;
      if (!allowed) {
        const running = world.running();
        const named = running.slice(0, RUNNING_NAMED).map((r) => `${r.id} (${r.title})`);
        if (running.length > RUNNING_NAMED) named.push(`and ${running.length - RUNNING_NAMED} more`);
        fail(WAIT_TEXTS.foreign(atom.id) + (running.length > 0 ? WAIT_TEXTS.stillRunning(named.join(", ")) : "") + WAIT_TEXTS.scriptHint);
      }
    } else if (atom.kind === "phase") {
      const kind = world.kind(atom.workflow);
      if (kind !== "workflow") fail(kind ? WAIT_TEXTS.phaseKind(atom.workflow, kind) : WAIT_TEXTS.foreign(atom.workflow) + WAIT_TEXTS.scriptHint);
    } else if (atom.kind === "notification") {
      for (const id of atom.ids) {
        const ok = world.role === "child" ? id === world.parent : world.kind(id) === "subagent" || world.kind(id) === "workflow";
        if (!ok) fail(WAIT_TEXTS.notifyKind(id));
      }
    }
  }
}

/** Runs one wait; throws the refusal the model reads. */
export async function runWait(input: unknown, world: WaitWorld, options: WaitOptions): Promise<WaitResult> {
  if (world.userQueued()) throw new Error(WAIT_TEXTS.userWaiting);
  const { clock } = options;
  const since = clock.now();
  const args = readWaitArgs(input, world.role);
  const fresh = options.started.filter((id) => !options.reported.has(id));
  const compiled = compileWait({ cond: args.cond, timeout: args.timeout, started: fresh, role: world.role, since, ceilingMs: options.ceilingMs });
  checkIds(compiled.alternatives, world);
  const notes = [...args.notes];
  if (compiled.usesStarted && fresh.length > UNTIL_LIMITS.ids) notes.push(WAIT_TEXTS.startedCut(fresh.length - UNTIL_LIMITS.ids));
  if (compiled.usesStarted) await world.settle?.();

  const writers = (ids: string[]) => (m: Message) => (ids.length > 0 ? ids.includes(m.from) : m.from === world.parent || world.kind(m.from) === "subagent");
  const holds = (a: Atom): boolean => {
    if (a.kind === "id") return world.ended(a.id);
    if (a.kind === "phase") return world.phaseDone(a.workflow, a.stage);
    if (a.kind === "notification") return world.unread().some(writers(a.ids));
    return clock.now() >= a.at;
  };
  const reasons = (): string[] => {
    const woke = new Set<string>();
    for (const alt of compiled.alternatives) {
      if (!alt.every(holds)) continue;
      if (alt.length === 0 || alt.some((a) => a.kind === "id" || a.kind === "phase")) woke.add("done");
      if (alt.some((a) => a.kind === "notification")) woke.add("notification");
      if (alt.some((a) => a.kind === "time")) woke.add("time");
    }
    if (world.unread().some((m) => m.urgent)) woke.add("notification");
    if (world.userQueued()) woke.add("user");
    if (!compiled.timedOut && clock.now() >= compiled.endsAt) woke.add("ceiling");
    return REASONS.filter((r) => woke.has(r));
  };

  const notifies = compiled.alternatives.flat().filter((a): a is Extract<Atom, { kind: "notification" }> => a.kind === "notification");
  const onlyNotes = compiled.alternatives.length > 0 && compiled.alternatives.every((alt) => alt.length > 0 && alt.every((a) => a.kind === "notification" || a.kind === "time"));
  const anyWriter = () => {
    const ids = notifies.flatMap((n) => n.ids);
    return ids.length > 0 ? ids.some((id) => !world.ended(id)) : world.running().length > 0;
  };

  const named = [...new Set([...compiled.ids, ...(compiled.usesStarted ? fresh : [])])];
  let woke = reasons();
  let quiet = false;
  if (woke.length > 0) {
    if (woke.includes("done")) notes.push(WAIT_TEXTS.alreadyDone);
  } else if (world.role === "root" && onlyNotes && notifies.length > 0 && !anyWriter()) {
    if (args.timeout === undefined) {
      notes.push(WAIT_TEXTS.nobodyToNotify);
      quiet = true;
    } else notes.push(WAIT_TEXTS.nobodyDuring);
  }
  if (woke.length === 0 && !quiet) {
    const waitLoop = () =>
      new Promise<void>((resolve) => {
        const timers: unknown[] = [];
        let stop = () => {};
        let shown = "";
        const check = () => {
          if (world.emit) {
            const rows = world.rows(named);
            const text = JSON.stringify(rows);
            if (text !== shown) world.emit(rows);
            shown = text;
          }
          if (reasons().length > 0 || options.signal?.aborted) {
            stop();
            resolve();
          }
        };
        const unsubscribe = world.subscribe(check);
        check();
        const tick = () => {
          timers[0] = clock.setTimeout(() => {
            check();
            tick();
          }, 1_000);
        };
        tick();
        timers[1] = clock.setTimeout(check, Math.max(0, compiled.endsAt - clock.now()));
        const onAbort = () => check();
        options.signal?.addEventListener("abort", onAbort);
        stop = () => {
          unsubscribe();
          for (const t of timers) clock.clearTimeout(t);
          options.signal?.removeEventListener("abort", onAbort);
        };
      });
    await (world.suspend ? world.suspend(waitLoop) : waitLoop());
    woke = reasons();
  }

  const all = compiled.alternatives.flat();
  const pending = [...new Map(all.filter((a) => a.kind === "id" || a.kind === "phase").filter((a) => !holds(a)).map((a) => [atomKey(a), a])).values()].map((a) =>
    a.kind === "id" ? a.id : `phase(${(a as { workflow: string }).workflow}, ${(a as { stage: string }).stage})`,
  );
  for (const atom of all) if (atom.kind === "id" && world.ended(atom.id)) options.reported.add(atom.id);
  if (woke.includes("user")) notes.push(WAIT_TEXTS.userSent);
  const now = clock.now();
  let left: number | undefined;
  if (woke.includes("ceiling")) {
    notes.push(WAIT_TEXTS.ceiling(options.ceilingMs));
    if (args.timeout !== undefined) left = Math.max(60, Math.round((since + args.timeout * 1000 - now) / 1000));
  }
  if (!args.cond && args.timeout !== undefined) {
    const going = fresh.filter((id) => !world.ended(id)).length;
    if (going > 0) notes.push(WAIT_TEXTS.stillGoing(going));
  }
  const notifications = world.unread();
  const from = [...new Map(notifications.map((m) => [m.from, { agent: m.from, title: cutChars(m.title, 80) }])).values()].slice(0, FROM_LIMIT);
  const result: WaitResult = {
    woke,
    waited: Math.round((now - since) / 1000),
    pending,
    ...(left !== undefined ? { left } : {}),
    from: woke.includes("notification") ? from : [],
    ...world.rows(named),
    note: notes.join(" "),
    notifications,
  };
  return fitResult(result);
}

const LISTS = [
  ["agents", "the agents tool"],
  ["workflows", "the agents tool"],
  ["websets", "listWebsets"],
  ["commits", "listAppCommits"],
] as const;

const cutStrings = (v: unknown, max: number): unknown => {
  if (typeof v === "string") return cutChars(v, max);
  if (Array.isArray(v)) return v.map((x) => cutStrings(x, max));
  if (isPlainObject(v)) return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, cutStrings(x, max)]));
  return v;
};

/** Keeps a result inside its byte limit: long strings first, then whole rows by quarters. */
export function fitResult(result: WaitResult, limit = RESULT_BYTES): WaitResult {
  const size = (r: WaitResult) => utf8Size(JSON.stringify(r));
  if (size(result) <= limit) return result;
  const out = { ...result } as WaitResult & Record<string, unknown>;
  for (const [key] of LISTS) if (Array.isArray(out[key])) out[key] = cutStrings(out[key], 400) as Row[];
  out.notifications = cutStrings(out.notifications, 400) as Message[];
  const original = new Map(LISTS.map(([key]) => [key, Array.isArray(out[key]) ? (out[key] as Row[]).length : 0]));
  while (size(out) > limit) {
    let cut = false;
    for (const [key] of LISTS) {
      const list = out[key] as Row[] | undefined;
      if (list && list.length > 0) {
        out[key] = list.slice(0, Math.floor((list.length * 3) / 4));
        cut = true;
      }
    }
    if (!cut) break;
  }
  let dropped = 0;
  const tools = new Set<string>();
  for (const [key, tool] of LISTS) {
    const gone = original.get(key)! - ((out[key] as Row[] | undefined)?.length ?? 0);
    if (gone > 0) {
      dropped += gone;
      tools.add(tool);
    }
  }
  if (dropped > 0) {
    const names = [...tools];
    const note = `${dropped} more ${dropped === 1 ? "row was" : "rows were"} left out; ${names.join(" and ")} ${names.length === 1 ? "lists" : "list"} them.`;
    out.note = out.note ? `${out.note} ${note}` : note;
  }
  return out;
}
