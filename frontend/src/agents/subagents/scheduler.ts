// The one owner of this computer's subagent runs: it queues them, starts them
// within each place's limit, notices runs that stall, keeps the mailboxes of
// messages between agents and persists the unfinished runs.
import { isPlainObject } from "../messages/text";

export type RunStatus = "queued" | "active" | "waiting" | "done" | "error";
export type ReportedStatus = "completed" | "aborted" | "failed" | "running" | "idle" | "queued";

export interface Run {
  id: string;
  turn?: string;
  parent: string;
  database?: string;
  inherited?: unknown;
  title: string;
  prompt: string;
  selection: string;
  /** The place the run must run on; its selection when absent. */
  runner?: string;
  group?: string;
  status: RunStatus;
  error?: string;
  queuedAt: number;
  startedAt?: number;
  endedAt?: number;
  produced: number;
}

export type NewRun = Omit<Run, "status" | "queuedAt" | "produced" | "error" | "startedAt" | "endedAt">;

export const LIMITS = {
  placeDefault: 4,
  running: 25,
  firstPartMs: 300_000,
  betweenPartsMs: 1_800_000,
  progressMs: 500,
  coalesceMs: 100,
} as const;

export const TEXTS = {
  cancelled: "Cancelled",
  closed: "Stopped when the app closed.",
  gone: "The model provider that queued this subagent is no longer connected.",
  stalled: "Stopped after too long without a response.",
  noRunner: "No device runner is available.",
  notReady: "The subagent scheduler is not ready.",
  notAccepted: "This subagent was stopped before it started.",
};

export const STORE_KEY = "localRuns";

/** A run's status in the words agents read. */
export function reportedStatus(run: Pick<Run, "status" | "error">): ReportedStatus {
  switch (run.status) {
    case "done":
      return "completed";
    case "error":
      return run.error === TEXTS.cancelled ? "aborted" : "failed";
    case "active":
      return "running";
    case "waiting":
      return "idle";
    default:
      return "queued";
  }
}

export const isFinished = (run: Pick<Run, "status">) => run.status === "done" || run.status === "error";

/** One part of a run's stream, as the turn engine produces it. */
export interface StreamPart {
  type: string;
  id?: string;
  delta?: string;
  [key: string]: unknown;
}

export interface Message {
  id: string;
  from: string;
  title: string;
  kind: "parent" | "siblings" | "subagent" | "direct";
  text: string;
  sentAt: number;
  seq: number;
  urgent?: true;
}

export interface FirstMessage {
  id: string;
  role: "user";
  parts: { type: "text"; text: string }[];
}

/** What a run's last state looks like when it ends: its first message and the parts it streamed. */
export interface RunEnd {
  first: FirstMessage;
  parts: StreamPart[];
  error?: string;
  heard: number;
}

/** A run's turn as `open` prepared it. */
export interface OpenedRun {
  /** Each finished step; false cancels the run. */
  step(part: StreamPart): boolean | Promise<boolean>;
  end(state: RunEnd): Promise<void>;
  /** Merged stream parts, for whoever shows the run live. */
  publish?(part: StreamPart): void;
  ask?: (question: unknown) => Promise<unknown>;
  decisions?: unknown;
  database?: string;
  name?: string;
}

export interface RunContext {
  agent: string;
  turn?: string;
  parent: string;
  title: string;
  database?: string;
  inherited?: unknown;
  decisions?: unknown;
  selection: string;
  group?: string;
  signal: AbortSignal;
  mapError(error: unknown): string;
  /** The run's unread messages; they count as heard. */
  receive(): Message[];
  /** The messages after a seq without marking them heard. */
  peek(after: number): Message[];
  heard(): number;
  /** Runs `work` with the run set waiting (its place freed); resumes when there is room again. */
  suspend<T>(work: () => Promise<T>): Promise<T>;
  ask(question: unknown): Promise<unknown>;
  after: number;
}

export type RunFunction = (first: FirstMessage, ctx: RunContext) => AsyncIterable<StreamPart>;

export interface RunStore {
  load(): Promise<string | null>;
  save(text: string): Promise<void>;
}

export interface SchedulerDeps {
  store: RunStore;
  /** Asks the user for a run; the signal is the run's own, aborted when the run stops. */
  ask?: (run: Run, question: unknown, signal: AbortSignal) => Promise<unknown>;
  open(run: Run): Promise<OpenedRun>;
  /** Records the end of a run that never opened (closed at start-up, cancelled while queued). */
  close(run: Run): Promise<void>;
  runnable(selection: string): boolean;
}

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

interface Place {
  run: RunFunction;
  limit: number;
}

interface Live {
  controller: AbortController;
  /** Set when a waiting run may take its slot again. */
  resume?: () => void;
  heard: number;
  reason?: string;
}

const STORED_STATUSES = new Set<RunStatus>(["queued", "active", "waiting"]);

function storedRun(v: unknown): Run | undefined {
  if (!isPlainObject(v) || typeof v.id !== "string" || typeof v.selection !== "string" || typeof v.parent !== "string") return undefined;
  if (!STORED_STATUSES.has(v.status as RunStatus)) return undefined;
  return { ...(v as unknown as Run), title: String(v.title ?? ""), prompt: String(v.prompt ?? ""), produced: Number(v.produced) || 0 };
}

export class Scheduler {
  readonly #runs = new Map<string, Run>();
  readonly #order: string[] = [];
  readonly #places = new Map<string, Place>();
  readonly #live = new Map<string, Live>();
  readonly #boxes = new Map<string, Message[]>();
  readonly #listeners = new Set<() => void>();
  #deps: SchedulerDeps | null = null;
  #configured: Promise<void> | null = null;
  #draining = false;
  #again = false;
  #seq = 0;
  #clock: Clock;

  constructor(clock: Clock = realClock) {
    this.#clock = clock;
  }

  /** Sets the dependencies; the first call also picks up the runs a restart left. */
  configure(deps: SchedulerDeps): Promise<void> {
    this.#deps = deps;
    this.#configured ??= this.#restore(deps);
    return this.#configured;
  }

  async #restore(deps: SchedulerDeps): Promise<void> {
    let stored: unknown[] = [];
    try {
      const text = await deps.store.load();
      const parsed: unknown = text ? JSON.parse(text) : [];
      if (Array.isArray(parsed)) stored = parsed;
    } catch (error) {
      console.warn("[agent] local runs load failed", error);
    }
    const closing: Run[] = [];
    for (const raw of stored) {
      const run = storedRun(raw);
      if (!run || this.#runs.has(run.id)) continue;
      if (run.status !== "queued" || !deps.runnable(run.selection)) {
        run.error = run.status !== "queued" ? TEXTS.closed : TEXTS.gone;
        run.status = "error";
        run.endedAt = this.#clock.now();
        closing.push(run);
      } else run.queuedAt = this.#clock.now();
      this.#add(run);
    }
    for (const run of closing) await deps.close(run).catch(() => undefined);
    this.#changed();
  }

  #add(run: Run): void {
    this.#runs.set(run.id, run);
    this.#order.push(run.id);
  }

  register(key: string, run: RunFunction, limit: number = LIMITS.placeDefault): () => void {
    const place = { run, limit };
    this.#places.set(key, place);
    this.#changed();
    return () => {
      if (this.#places.get(key) === place) this.#places.delete(key);
    };
  }

  enqueue(runs: readonly NewRun[]): string[] {
    const now = this.#clock.now();
    for (const r of runs) this.#add({ ...r, status: "queued", queuedAt: now, produced: 0 });
    this.#changed();
    return runs.map((r) => r.id);
  }

  get(id: string): Run | undefined {
    return this.#runs.get(id);
  }

  listFor(database: string): Run[] {
    return this.#all().filter((r) => r.database === database);
  }

  runsFor(parent: string): { id: string; name: string; status: ReportedStatus }[] {
    return this.#all()
      .filter((r) => r.parent === parent)
      .map((r) => ({ id: r.id, name: r.title, status: r.status === "queued" || r.status === "waiting" ? "running" : reportedStatus(r) }));
  }

  usage(place: string): { active: number; limit: number } {
    return { active: this.#activeOn(place), limit: this.#places.get(place)?.limit ?? LIMITS.placeDefault };
  }

  snapshot(): Run[] {
    return this.#all().map((r) => ({ ...r }));
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #all(): Run[] {
    return this.#order.map((id) => this.#runs.get(id)!).filter(Boolean);
  }

  /** Cancels a run and every run it started. */
  abort(id: string): void {
    for (const run of this.#all()) if (run.id === id || run.parent === id) this.#cancel(run, TEXTS.cancelled);
    this.#changed();
  }

  /** A database went away: its unfinished runs end with `reason`; answers the runs that were stopped. */
  stopDatabase(database: string, reason: string): Run[] {
    const stopped = this.#all().filter((r) => r.database === database && !isFinished(r));
    for (const run of stopped) this.#cancel(run, reason);
    if (stopped.length > 0) this.#changed();
    return stopped;
  }

  /** The page unloads: every unfinished run ends. */
  stop(): void {
    for (const run of this.#all()) this.#cancel(run, TEXTS.closed);
    this.#changed();
  }

  #cancel(run: Run, reason: string): void {
    if (isFinished(run)) return;
    const live = this.#live.get(run.id);
    if (live) {
      live.reason = reason;
      live.controller.abort(reason);
      live.resume?.();
      return;
    }
    // A queued run never opened: it ends here.
    this.#finish(run, reason);
    void this.#deps?.close(run).catch(() => undefined);
  }

  #finish(run: Run, error?: string): void {
    run.status = error === undefined ? "done" : "error";
    if (error !== undefined) run.error = error;
    run.endedAt = this.#clock.now();
  }

  // ---- mailboxes ----

  /** Files a message under an agent or group id and answers it. */
  post(box: string, message: Omit<Message, "id" | "seq" | "sentAt">): Message {
    const full: Message = { ...message, id: crypto.randomUUID(), seq: ++this.#seq, sentAt: this.#clock.now() };
    const list = this.#boxes.get(box) ?? [];
    list.push(full);
    this.#boxes.set(box, list);
    this.#changed();
    return full;
  }

  /** Messages of the agent's own and its group's mailboxes after a seq, oldest first, never its own. */
  peek(agent: string, after: number): Message[] {
    const group = this.#runs.get(agent)?.group;
    const items = [...(this.#boxes.get(agent) ?? []), ...(group ? (this.#boxes.get(group) ?? []) : [])];
    return items.filter((m) => m.seq > after && m.from !== agent).sort((a, b) => a.seq - b.seq);
  }

  receive(agent: string, after: number): { items: Message[]; heard: number } {
    const items = this.peek(agent, after);
    return { items, heard: items.reduce((h, m) => Math.max(h, m.seq), after) };
  }

  // ---- draining ----

  #changed(): void {
    this.#drain();
    for (const l of [...this.#listeners]) l();
    this.#persist();
  }

  #persist(): void {
    const deps = this.#deps;
    if (!deps || !this.#configured) return;
    const text = JSON.stringify(this.#all().filter((r) => !isFinished(r)));
    deps.store.save(text).catch((error) => console.warn("[agent] local runs persist failed", error));
  }

  #busy(): number {
    return this.#all().filter((r) => r.status === "active" || r.status === "waiting").length;
  }

  #activeOn(place: string): number {
    return this.#all().filter((r) => r.status === "active" && placeOf(r) === place).length;
  }

  #drain(): void {
    if (this.#draining) {
      this.#again = true;
      return;
    }
    this.#draining = true;
    try {
      do {
        this.#again = false;
        for (const run of this.#all()) {
          const live = this.#live.get(run.id);
          if (run.status !== "waiting" || !live?.resume) continue;
          const place = this.#places.get(placeOf(run));
          if (place && this.#activeOn(placeOf(run)) < place.limit) {
            run.status = "active";
            const resume = live.resume;
            live.resume = undefined;
            resume();
          }
        }
        if (!this.#deps || !this.#configured) break;
        for (const run of this.#all()) {
          if (this.#busy() >= LIMITS.running) break;
          if (run.status !== "queued") continue;
          const place = this.#places.get(placeOf(run));
          if (!place || this.#activeOn(placeOf(run)) >= place.limit) continue;
          run.status = "active";
          run.startedAt = this.#clock.now();
          void this.#start(run, place);
        }
      } while (this.#again);
    } finally {
      this.#draining = false;
    }
  }

  async #start(run: Run, place: Place): Promise<void> {
    const controller = new AbortController();
    const live: Live = { controller, heard: 0 };
    this.#live.set(run.id, live);
    const first: FirstMessage = { id: `spawn-${run.id}`, role: "user", parts: [{ type: "text", text: run.prompt }] };
    const parts: StreamPart[] = [];
    let opened: OpenedRun | null = null;
    let stall: unknown = null;
    const arm = (ms: number | null) => {
      if (stall !== null) this.#clock.clearTimeout(stall);
      stall =
        ms === null
          ? null
          : this.#clock.setTimeout(() => {
              live.reason ??= TEXTS.stalled;
              controller.abort(TEXTS.stalled);
              live.resume?.();
            }, ms);
    };
    const mapError = (error: unknown) =>
      controller.signal.aborted ? (live.reason ?? TEXTS.cancelled) : error instanceof Error && error.message ? error.message : String(error);
    let error: string | undefined;
    try {
      const deps = this.#deps;
      if (!deps) throw new Error(TEXTS.notReady);
      opened = await deps.open(run);
      if (controller.signal.aborted) throw new Error(live.reason);
      arm(LIMITS.firstPartMs);
      const suspend = async <T>(work: () => Promise<T>): Promise<T> => {
        arm(null);
        run.status = "waiting";
        this.#changed();
        try {
          return await work();
        } finally {
          if (!controller.signal.aborted && run.status === "waiting") {
            await new Promise<void>((resume) => {
              live.resume = resume;
              this.#changed();
            });
          }
          live.resume = undefined;
          run.status = controller.signal.aborted ? run.status : "active";
          arm(controller.signal.aborted ? null : LIMITS.betweenPartsMs);
          this.#changed();
        }
      };
      const asker = opened.ask ?? (deps.ask ? (q: unknown) => deps.ask!(run, q, controller.signal) : undefined);
      const ctx: RunContext = {
        agent: run.id,
        turn: run.turn,
        parent: run.parent,
        title: run.title,
        database: opened.database ?? run.database,
        inherited: run.inherited,
        decisions: opened.decisions,
        selection: run.selection,
        group: run.group,
        signal: controller.signal,
        mapError,
        receive: () => {
          const got = this.receive(run.id, live.heard);
          live.heard = got.heard;
          return got.items;
        },
        peek: (after) => this.peek(run.id, after),
        heard: () => live.heard,
        suspend,
        ask: (q) => (asker ? suspend(() => asker(q)) : Promise.reject(new Error(TEXTS.notReady))),
        after: 0,
      };
      await this.#read(place.run(first, ctx), run, opened, parts, controller, () => arm(LIMITS.betweenPartsMs));
      if (controller.signal.aborted) throw new Error(live.reason);
    } catch (e) {
      error = mapError(e);
    } finally {
      arm(null);
    }
    this.#live.delete(run.id);
    try {
      if (opened) await opened.end({ first, parts, ...(error !== undefined ? { error } : {}), heard: live.heard });
      else if (this.#deps) await this.#deps.close({ ...run, status: "error", error });
    } catch (e) {
      console.warn("[agent] subagent end failed", e);
    }
    this.#finish(run, error);
    this.#changed();
  }

  async #read(
    stream: AsyncIterable<StreamPart>,
    run: Run,
    opened: OpenedRun,
    parts: StreamPart[],
    controller: AbortController,
    rearm: () => void,
  ): Promise<void> {
    const clock = this.#clock;
    let pending = null as StreamPart | null;
    let flushTimer: unknown = null;
    let progressAt = -Infinity;
    let progressTimer: unknown = null;
    const flush = () => {
      if (flushTimer !== null) clock.clearTimeout(flushTimer);
      flushTimer = null;
      if (pending) opened.publish?.(pending);
      pending = null;
    };
    const progress = () => {
      const now = clock.now();
      if (now - progressAt >= LIMITS.progressMs) {
        progressAt = now;
        for (const l of [...this.#listeners]) l();
      } else
        progressTimer ??= clock.setTimeout(() => {
          progressTimer = null;
          progressAt = clock.now();
          for (const l of [...this.#listeners]) l();
        }, LIMITS.progressMs - (now - progressAt));
    };
    const aborted = new Promise<void>((resolve) => controller.signal.addEventListener("abort", () => resolve(), { once: true }));
    const iterator = stream[Symbol.asyncIterator]();
    try {
      for (;;) {
        const next = await Promise.race([iterator.next(), aborted.then(() => null)]);
        if (next === null || next.done) break;
        const part = next.value;
        rearm();
        if (typeof part.delta === "string") {
          run.produced += part.delta.length;
          progress();
          if (pending && pending.type === part.type && pending.id === part.id) pending = { ...pending, delta: pending.delta + part.delta };
          else {
            flush();
            pending = { ...part };
            flushTimer = clock.setTimeout(flush, LIMITS.coalesceMs);
          }
        } else {
          flush();
          opened.publish?.(part);
        }
        const last = parts.at(-1);
        if (typeof part.delta === "string" && last && last.type === part.type && last.id === part.id) last.delta = `${last.delta ?? ""}${part.delta}`;
        else parts.push({ ...part });
        if (part.type === "finish-step" && !(await opened.step(part))) {
          controller.abort(TEXTS.cancelled);
          break;
        }
      }
    } finally {
      flush();
      if (progressTimer !== null) clock.clearTimeout(progressTimer);
      if (controller.signal.aborted) void iterator.return?.();
    }
  }
}

export const placeOf = (run: Pick<Run, "runner" | "selection">) => run.runner ?? run.selection;

/** The page's one scheduler. */
export const scheduler = new Scheduler();
