// One turn that runs here and is published into the cloud as it runs: its
// writes, sealing, amendments, heartbeats, questions and settle all go
// through one lane, and the cloud's control answers can stop it or take it
// away at any write.
import type { UIMessageChunk } from "ai";
import type { CloudClient } from "../../cloud/client";
import { byteSize, textSize } from "../messages/sizes";
import { isToolPart, storablePart, type Part } from "../messages/parts";
import { isPlainObject } from "../messages/text";
import { liveTail } from "../messages/trimming";
import { producedCount, writeBatches } from "../messages/writes";
import { normalizeQuestions, questionKey } from "../prompt/questions";
import type { Clock } from "../subagents/scheduler";
import { backendText, FailureRun, failureText, retryDelay, RETRY, isSignInFailure } from "./failures";
import { Lane } from "./lane";
import { isFinishedPart, ReplyMirror, waitingText } from "./mirror";
import { PUBLISH_LIMITS, PUBLISH_TEXTS, TURN_FUNCTIONS } from "./texts";

export type Outcome = "completed" | "stopped" | "failed";
export interface Settled {
  /** "released": the cloud took the turn away; "silent": the cloud had nothing for it to run. Neither is settled here. */
  outcome: Outcome | "released" | "silent";
  error?: string;
}
export type AskResult = { answers: unknown[] } | { error: string };

/** A write's or heartbeat's answer: what the cloud stored for good and whether the turn goes on. */
export interface ControlAnswer {
  sealed?: number;
  control?: string;
  reason?: string;
  parked?: { question?: string } | boolean;
  question?: string;
  answers?: unknown[];
  error?: string;
}

/** What a stop means for the rest of the conversation. */
export interface ConversationHooks {
  /** Aborts the conversation's subagent runs and workflows. */
  abortRuns(agent: string): void;
  closeBrowsers(agent: string): void;
  closeTurnBrowsers(agent: string, turn: string): void;
}

export interface TurnSpec {
  turn: string;
  agent: string;
  base?: number;
  reply?: string;
  labels?: number;
  /** How long sign-in failures are tried again. */
  patience: number;
  /** A subagent run: its live tail is not sent and most stops act as "stopped". */
  child?: boolean;
  delegated?: boolean;
}

export interface TurnEnv {
  cloud: Pick<CloudClient, "mutation" | "query">;
  holder: string;
  clock: Clock;
  log: (text: string, error: unknown) => void;
  conversation?: ConversationHooks;
  /** Shows a question here too; answers the card's id. */
  showCard?: (turn: PublishedTurn, entry: QueueEntry) => void;
  /** Withdraws the card of an entry settled elsewhere. */
  closeCard?: (entry: QueueEntry) => void;
  /** Lets the conversation's next turn start while this one retries its settle. */
  releaseChain?: () => void;
  onRelease?: (reason: string) => void;
  onStop?: (reason: string, first: boolean) => void;
}

export interface QueueEntry {
  toolCallId: string;
  questions: unknown;
  key: string;
  /** The cloud's question row, once parked. */
  row?: string;
  done: boolean;
  settle(result: AskResult): void;
}

const stoppedError = (reason: string) => (reason === "" ? PUBLISH_TEXTS.stopped : reason);

export class PublishedTurn {
  readonly turn: string;
  readonly agent: string;
  readonly base: number;
  readonly child: boolean;
  readonly delegated: boolean;
  reply: string | undefined;
  labels: number;
  sealed = 0;
  readonly unfinished = new Set<string>();
  readonly queue: QueueEntry[] = [];
  heard = 0;
  fatal: string | undefined;
  dead = false;
  stopped = false;
  released = false;
  limited = false;
  readonly mirror: ReplyMirror;
  readonly #controller = new AbortController();
  readonly #lane = new Lane();
  readonly #failures: FailureRun;
  #wrote = -Infinity;
  #lastAttempt = -Infinity;
  #writing = false;
  #finishing = false;
  #bannerSent = "";
  #dueTimer: unknown = null;
  #beatTimer: unknown = null;
  #limitTimer: unknown = null;
  #limitText = "";
  #stopSeen = false;
  #pendingHeard: number | undefined;
  #settled: Promise<Settled> | null = null;
  #silent = false;

  constructor(
    readonly spec: TurnSpec,
    private readonly env: TurnEnv,
  ) {
    this.turn = spec.turn;
    this.agent = spec.agent;
    this.base = spec.base ?? 0;
    this.child = spec.child === true;
    this.delegated = spec.delegated === true;
    this.reply = spec.reply;
    this.labels = spec.labels ?? 0;
    this.#failures = new FailureRun(spec.patience, () => env.clock.now());
    this.mirror = new ReplyMirror(env.clock, () => this.#changed());
    this.#armBeat();
  }

  /** Aborted with the reason when the turn is released, stopped from the cloud or given up. */
  get signal(): AbortSignal {
    return this.#controller.signal;
  }

  get parts(): readonly Part[] {
    return this.mirror.parts;
  }

  live(): readonly Part[] {
    return this.mirror.live();
  }

  /** One chunk of the reply stream, in order. */
  feed(chunk: UIMessageChunk): void {
    this.mirror.push(chunk);
  }

  /** Feeds a whole stream, then seals the rest and settles. */
  async mirrorStream(stream: ReadableStream<UIMessageChunk>): Promise<Settled> {
    const reader = stream.getReader();
    try {
      for (;;) {
        const next = await reader.read();
        if (next.done) break;
        this.feed(next.value);
      }
    } catch (error) {
      if (!this.dead && !this.stopped) this.mirror.error ??= failureText(error) || PUBLISH_TEXTS.couldNotStart;
    } finally {
      reader.releaseLock();
    }
    return this.finish();
  }

  /** The user stopped the turn here: what streamed is kept and it settles "stopped". */
  stop(): void {
    if (this.dead || this.stopped) return;
    this.stopped = true;
    this.#controller.abort(new Error(PUBLISH_TEXTS.stopped));
    this.#refuseQuestions();
  }

  /** Ends the turn here with `reason` as what its tools see. */
  kill(reason: string): void {
    if (this.dead) return;
    this.dead = true;
    this.#stopLimit();
    this.#clearDue();
    if (!this.#controller.signal.aborted) this.#controller.abort(new Error(reason));
    this.#refuseQuestions();
  }

  /** Ends a turn the cloud holds nothing for, without settling it. */
  abandon(): void {
    this.#silent = true;
    this.kill(PUBLISH_TEXTS.couldNotStart);
  }

  /** A usage limit of the harness: reported at once and every 120,000 ms while it lasts. */
  setLimit(text: string | null): void {
    if (this.dead) return;
    if (text !== null && text !== "") {
      this.#limitText = text;
      if (!this.limited) {
        this.limited = true;
        this.#limitBeat();
      }
      return;
    }
    if (!this.limited) return;
    this.#stopLimit();
    void this.#lane.run(() => this.#beat());
  }

  // ---- notifications and waits ----

  async receive(): Promise<unknown[]> {
    const got = await this.env.cloud.query<unknown>(TURN_FUNCTIONS.unheard, { turn: this.turn, holder: this.env.holder, after: this.heard });
    if (!isPlainObject(got)) return [];
    const items = Array.isArray(got.items) ? got.items : [];
    if (items.length > 0 && typeof got.heard === "number") this.#pendingHeard = got.heard;
    else if (typeof got.heard === "number" && got.heard > this.heard && items.length === 0) this.heard = got.heard;
    return items;
  }

  planWait(plan: Record<string, unknown>): Promise<unknown> {
    return this.env.cloud.mutation(TURN_FUNCTIONS.planWait, { turn: this.turn, holder: this.env.holder, ...plan });
  }

  endWait(outcome: Record<string, unknown>): Promise<unknown> {
    return this.env.cloud.mutation(TURN_FUNCTIONS.endWait, { turn: this.turn, holder: this.env.holder, ...outcome });
  }

  // ---- questions ----

  /** Asks in the cloud and, unless the turn was handed here, on a card here; the first answer wins. */
  ask(toolCallId: string, questions: unknown): Promise<AskResult> {
    if (this.dead || this.stopped) return Promise.resolve({ error: PUBLISH_TEXTS.stoppedBeforeAnswer });
    const normalized = normalizeQuestions({ questions });
    const key = "questions" in normalized ? questionKey(normalized.questions) : "";
    return new Promise<AskResult>((resolve) => {
      const entry: QueueEntry = {
        toolCallId,
        questions,
        key,
        done: false,
        settle: (result) => {
          if (entry.done) return;
          entry.done = true;
          const at = this.queue.indexOf(entry);
          const wasFirst = at === 0;
          if (at >= 0) this.queue.splice(at, 1);
          this.env.closeCard?.(entry);
          resolve(result);
          if (wasFirst && this.queue.length > 0) this.#changed();
        },
      };
      this.queue.push(entry);
      if (!this.delegated) this.env.showCard?.(this, entry);
      if (this.queue.length === 1) this.#changed();
    });
  }

  /** An answer given elsewhere (another computer, through the holder watch) for the first queued question. */
  answered(toolCallId: string, answers: unknown[]): void {
    const first = this.queue[0];
    if (first && first.toolCallId === toolCallId) {
      this.unfinished.add(toolCallId);
      first.settle({ answers });
    }
  }

  #refuseQuestions(): void {
    for (const entry of [...this.queue]) entry.settle({ error: PUBLISH_TEXTS.stoppedBeforeAnswer });
  }

  /** Announcing has stopped for the first entry once the cloud holds it as a row. */
  #announcing(): QueueEntry | undefined {
    const first = this.queue[0];
    return first && first.row === undefined ? first : undefined;
  }

  // ---- the write loop ----

  #changed(): void {
    if (this.#pendingHeard !== undefined && this.parts.some((p) => p.type === "data-notification")) {
      this.heard = Math.max(this.heard, this.#pendingHeard);
      this.#pendingHeard = undefined;
    }
    if (this.dead || this.#finishing) return;
    if (this.#writing) return this.#armDue(PUBLISH_LIMITS.writeMs);
    const now = this.env.clock.now();
    const banner = this.#banner();
    if ((banner !== "" && banner !== this.#bannerSent) || now - this.#lastAttempt >= PUBLISH_LIMITS.writeMs) this.#writeNow();
    else this.#armDue(this.#lastAttempt + PUBLISH_LIMITS.writeMs - now);
  }

  #banner(): string {
    for (let i = this.parts.length - 1; i >= Math.max(0, this.sealed - 1); i--) {
      const p = this.parts[i]!;
      if (p.type === "data-waiting") return waitingText(p);
    }
    return "";
  }

  #armDue(ms: number): void {
    if (this.#dueTimer !== null || this.dead || this.#finishing) return;
    this.#dueTimer = this.env.clock.setTimeout(() => {
      this.#dueTimer = null;
      this.#changed();
    }, Math.max(0, ms));
  }

  #clearDue(): void {
    if (this.#dueTimer !== null) this.env.clock.clearTimeout(this.#dueTimer);
    this.#dueTimer = null;
  }

  #writeNow(): void {
    this.#clearDue();
    this.#writing = true;
    this.#lastAttempt = this.env.clock.now();
    void this.#lane
      .run(async () => {
        if (this.dead || this.#finishing) return;
        await this.#untilRetry();
        if (this.dead || this.#finishing) return;
        const entry = this.#announcing();
        if (entry) return this.#check(entry);
        this.#bannerSent = this.#banner();
        await this.#sealLarge();
        if (!this.dead) await this.#write();
      })
      .finally(() => {
        this.#writing = false;
        // A failed write is tried again once its retry time has come; an
        // unanswered question is checked again after the write interval.
        if (this.dead || this.#finishing) return;
        if (this.#failures.failures > 0) this.#armDue(this.#failures.retryAt - this.env.clock.now());
        else if (this.#announcing()) this.#armDue(PUBLISH_LIMITS.writeMs);
      });
  }

  #sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.env.clock.setTimeout(resolve, ms));
  }

  async #untilRetry(): Promise<void> {
    const wait = this.#failures.retryAt - this.env.clock.now();
    if (wait > 0) await this.#sleep(wait);
  }

  /** While streaming: when the unsealed rest grew large, its finished lead is sealed. */
  async #sealLarge(): Promise<void> {
    const rest = this.parts.slice(this.sealed);
    let chars = 0;
    for (const p of rest) chars += textSize(p);
    if (chars <= PUBLISH_LIMITS.sealAboveChars) return;
    let lead = 0;
    let bytes = 0;
    while (lead < rest.length && isFinishedPart(rest[lead])) bytes += byteSize(storablePart(rest[lead++]));
    if (lead > 0 && bytes >= PUBLISH_LIMITS.sealLeadBytes) await this.#sealUpTo(this.sealed + lead);
  }

  /** Writes batches until `end` parts are sealed; false when the cloud stopped taking them. */
  async #sealUpTo(end: number, retry = false): Promise<boolean> {
    while (this.sealed < end && !this.dead) {
      const stored = this.parts.slice(this.sealed, end).map((p) => storablePart(p));
      const batch = writeBatches(stored)[0]!;
      const before = this.sealed;
      const answer = await this.#write({ seal: batch });
      if (answer === null) {
        if (!retry || this.dead) return false;
        await this.#untilRetry();
        continue;
      }
      if (answer.control === "release" || this.sealed <= before) return false;
    }
    return this.sealed >= end;
  }

  #amendments(): { parts: Part[]; ids: string[] } {
    const parts: Part[] = [];
    const ids: string[] = [];
    let bytes = 0;
    if (this.unfinished.size === 0) return { parts, ids };
    for (let i = 0; i < Math.min(this.sealed, this.parts.length); i++) {
      const p = this.parts[i]!;
      if (!isToolPart(p) || !this.unfinished.has(String(p.toolCallId)) || !isFinishedPart(p)) continue;
      const stored = storablePart(p);
      const size = byteSize(stored);
      if (parts.length > 0 && bytes + size > PUBLISH_LIMITS.amendBytes) break;
      parts.push(stored);
      ids.push(String(p.toolCallId));
      bytes += size;
    }
    return { parts, ids };
  }

  /** One `turns.stream` call; null when it failed. */
  async #write(options: { seal?: Part[]; wait?: { toolCallId: string; questions: unknown } } = {}): Promise<ControlAnswer | null> {
    const seal = options.seal ?? [];
    const sealing = this.parts.slice(this.sealed, this.sealed + seal.length);
    const rest = this.parts.slice(this.sealed + seal.length);
    const amend = this.#amendments();
    const args: Record<string, unknown> = {
      turn: this.turn,
      holder: this.env.holder,
      from: this.base + this.sealed,
      parts: seal,
      tail: this.child ? [] : liveTail(rest),
    };
    if (seal.length > 0) args.produced = producedCount(this.parts);
    if (amend.parts.length > 0) args.amend = amend.parts;
    if (options.wait) args.wait = options.wait;
    let answer: ControlAnswer;
    try {
      const got = await this.env.cloud.mutation<unknown>(TURN_FUNCTIONS.stream, args);
      answer = isPlainObject(got) ? (got as ControlAnswer) : {};
    } catch (error) {
      this.#failed(error);
      return null;
    }
    this.#failures.succeeded();
    this.#wrote = this.env.clock.now();
    for (const id of amend.ids) this.unfinished.delete(id);
    for (const p of sealing) if (isToolPart(p) && !isFinishedPart(p)) this.unfinished.add(String(p.toolCallId));
    if (typeof answer.sealed === "number") this.sealed = Math.min(this.parts.length, Math.max(0, answer.sealed - this.base));
    this.#obey(answer);
    return answer;
  }

  #failed(error: unknown): void {
    this.env.log(PUBLISH_TEXTS.mirrorLog, error);
    if (this.#failures.failed(error)) {
      this.fatal = backendText(error) ?? (failureText(error) || PUBLISH_TEXTS.couldNotStart);
      this.kill(this.fatal);
    }
  }

  #obey(answer: ControlAnswer): void {
    const control = answer.control;
    if (control === undefined || control === "live" || this.dead) return;
    if (control === "release") {
      this.released = true;
      this.kill(PUBLISH_TEXTS.lostContact);
      this.env.onRelease?.(PUBLISH_TEXTS.lostContact);
      return;
    }
    this.stopFromCloud(typeof answer.reason === "string" ? answer.reason : "");
  }

  /** The cloud stopped the turn (a control answer, or the holder watch). */
  stopFromCloud(reason: string): void {
    const first = !this.#stopSeen;
    this.#stopSeen = true;
    this.kill(stoppedError(reason));
    this.env.onStop?.(reason, first);
    if (!first || reason === "failed") return;
    const hooks = this.env.conversation;
    if (reason === "stopped" || (this.child && reason !== "superseded")) {
      hooks?.abortRuns(this.agent);
      hooks?.closeBrowsers(this.agent);
    } else hooks?.closeTurnBrowsers(this.agent, this.turn);
  }

  /** The question check: seals up to the asking call in a write that carries the question. */
  async #check(entry: QueueEntry): Promise<void> {
    const at = this.#askPart(entry);
    if (at < 0) return;
    const stored = this.parts.slice(this.sealed, at + 1).map((p) => storablePart(p));
    const batches = writeBatches(stored);
    if (batches.length > 1 && !(await this.#sealUpTo(at, true))) return;
    const seal = this.parts.slice(this.sealed, at + 1).map((p) => storablePart(p));
    const answer = await this.#write({ seal, wait: { toolCallId: entry.toolCallId, questions: entry.questions } });
    if (answer === null || entry.done) return;
    const row = isPlainObject(answer.parked) && typeof answer.parked.question === "string" ? answer.parked.question : answer.parked ? answer.question : undefined;
    if (typeof row === "string" && row !== "") entry.row = row;
    else if (Array.isArray(answer.answers)) {
      this.unfinished.add(entry.toolCallId);
      entry.settle({ answers: answer.answers });
    } else if (typeof answer.error === "string") entry.settle({ error: answer.error });
  }

  /** Where the asking call's part stands; an unknown id adopts a matching `ask` part no other entry holds. */
  #askPart(entry: QueueEntry): number {
    const byId = this.parts.findIndex((p) => isToolPart(p) && p.toolCallId === entry.toolCallId);
    if (byId >= 0) return byId;
    const held = new Set(this.queue.map((e) => e.toolCallId));
    const adopt = this.parts.findIndex((p) => {
      if (p.type !== "tool-ask" || p.state !== "input-available" || held.has(String(p.toolCallId))) return false;
      const n = normalizeQuestions(p.input);
      return "questions" in n && questionKey(n.questions) === entry.key;
    });
    if (adopt >= 0) entry.toolCallId = String(this.parts[adopt]!.toolCallId);
    return adopt;
  }

  // ---- heartbeats ----

  #armBeat(): void {
    this.#beatTimer = this.env.clock.setTimeout(() => {
      this.#beatTimer = null;
      if (this.dead || this.#settled) return;
      if (!this.limited && this.env.clock.now() - this.#wrote >= PUBLISH_LIMITS.quietAfterWriteMs) void this.#lane.run(() => this.#beat());
      this.#armBeat();
    }, PUBLISH_LIMITS.heartbeatMs);
  }

  #limitBeat(): void {
    void this.#lane.run(() => this.#beat({ text: this.#limitText }));
    this.#limitTimer = this.env.clock.setTimeout(() => {
      this.#limitTimer = null;
      if (this.limited && !this.dead) this.#limitBeat();
    }, PUBLISH_LIMITS.limitBeatMs);
  }

  #stopLimit(): void {
    this.limited = false;
    if (this.#limitTimer !== null) this.env.clock.clearTimeout(this.#limitTimer);
    this.#limitTimer = null;
  }

  async #beat(limit?: { text: string }): Promise<void> {
    if (this.dead) return;
    try {
      const got = await this.env.cloud.mutation<unknown>(TURN_FUNCTIONS.beat, { turn: this.turn, holder: this.env.holder, ...(limit ? { limit } : {}) });
      if (isPlainObject(got)) this.#obey(got as ControlAnswer);
    } catch (error) {
      this.env.log(PUBLISH_TEXTS.mirrorLog, error);
    }
  }

  // ---- the end ----

  /** Writes pending amendments and seals everything streamed so far; throws the fatal text of a given-up turn. */
  async step(): Promise<void> {
    await this.#lane.run(async () => {
      if (!this.dead) await this.#sealAll();
    });
    if (this.fatal !== undefined) throw new Error(this.fatal);
  }

  /** Seals everything up to and including the last pending `wait` call, trying at least every second. */
  async hold(): Promise<void> {
    let end = -1;
    this.parts.forEach((p, i) => {
      if (p.type === "tool-wait" && !isFinishedPart(p)) end = i + 1;
    });
    if (end < 0) return;
    while (!this.dead && this.sealed < end) {
      await this.#lane.run(() => this.#sealUpTo(end));
      if (this.sealed < end && !this.dead) await this.#sleep(Math.min(PUBLISH_LIMITS.holdRetryMs, Math.max(0, this.#failures.retryAt - this.env.clock.now())) || PUBLISH_LIMITS.holdRetryMs);
    }
  }

  async #sealAll(): Promise<void> {
    await this.#sealUpTo(this.parts.length, true);
    while (!this.dead && this.#amendments().parts.length > 0) {
      await this.#untilRetry();
      if (this.dead) break;
      await this.#write();
    }
  }

  /** The stream ended: the rest is sealed, amendments written, and the turn settled (unless it was taken away). */
  finish(error?: string): Promise<Settled> {
    this.#settled ??= this.#finish(error);
    return this.#settled;
  }

  async #finish(error: string | undefined): Promise<Settled> {
    this.#finishing = true;
    this.#clearDue();
    this.mirror.dispose();
    const streamError = error ?? this.mirror.error;
    await this.#lane.run(async () => {
      if (!this.dead) await this.#sealAll();
    });
    if (this.#beatTimer !== null) this.env.clock.clearTimeout(this.#beatTimer);
    this.#beatTimer = null;
    this.#stopLimit();
    this.#refuseQuestions();
    if (this.released) return { outcome: "released" };
    if (this.#silent) return { outcome: "silent" };
    let outcome: Outcome;
    let text: string | undefined;
    if (this.fatal !== undefined) [outcome, text] = ["failed", this.fatal];
    else if (streamError !== undefined && streamError !== "" && !this.stopped && !this.dead) [outcome, text] = ["failed", streamError];
    else if (this.stopped || this.dead) outcome = "stopped";
    else outcome = "completed";
    await this.#lane.run(() => this.#settle(outcome, text));
    this.dead = true;
    return text === undefined ? { outcome } : { outcome, error: text };
  }

  async #settle(outcome: Outcome, error: string | undefined): Promise<void> {
    const args: Record<string, unknown> = { turn: this.turn, holder: this.env.holder, outcome, from: this.base + this.sealed, produced: producedCount(this.parts) };
    if (error !== undefined) args.error = error;
    const rest = this.parts.slice(this.sealed);
    if (this.fatal === undefined && rest.length > 0) args.parts = liveTail(rest);
    if (outcome === "completed") args.heard = this.heard;
    const tries = new FailureRun(this.spec.patience, () => this.env.clock.now());
    let last: unknown;
    for (;;) {
      try {
        await this.env.cloud.mutation(TURN_FUNCTIONS.settle, args);
        return;
      } catch (e) {
        last = e;
        this.env.log(PUBLISH_TEXTS.mirrorLog, e);
        const giveUp = tries.failed(e) || (!isSignInFailure(e) && tries.failures >= RETRY.repeats);
        this.env.releaseChain?.();
        if (giveUp) break;
        await this.#sleep(retryDelay(tries.failures));
      }
    }
    try {
      await this.env.cloud.mutation(TURN_FUNCTIONS.settle, { turn: this.turn, holder: this.env.holder, outcome: "failed", error: failureText(last) });
    } catch {
      // The last word: nothing is left to try.
    }
  }
}
