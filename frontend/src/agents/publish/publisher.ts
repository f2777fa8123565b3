// This front end's published turns: the table of them, one chain of turns
// per conversation, the holder and stop watches, and the entry points the
// conversation view, delegated turns and subagent runs use.
import type { ChatTransport, UIMessage, UIMessageChunk } from "ai";
import type { CloudClient } from "../../cloud/client";
import { isLocalId } from "../../local/ids";
import { isPlainObject } from "../messages/text";
import { realClock, type Clock } from "../subagents/scheduler";
import { QuestionBoard } from "./cards";
import { backendText, PATIENCE } from "./failures";
import { PUBLISH_LIMITS, PUBLISH_TEXTS, TURN_FUNCTIONS } from "./texts";
import { PublishedTurn, type AskResult, type ConversationHooks, type Settled, type TurnInit } from "./turn";

export interface ClientRunner {
  provider: string;
  model: string;
  account?: string;
  device?: string;
  installation?: string;
}

export interface PublisherDeps {
  cloud: CloudClient;
  /** The id this front end holds turns under, made once per start. */
  holder: string;
  clock?: Clock;
  /** This front end runs as a registered computer or installation. */
  registered?: () => boolean;
  runner?: () => ClientRunner;
  zone?: () => string;
  conversation?: ConversationHooks;
  /** Conversations with something running here besides published turns (subagent runs, workflows, browsers). */
  running?: () => readonly string[];
  log?: (text: string, error: unknown) => void;
}

export interface PublishInput {
  agent?: string;
  seed?: string;
  database?: string;
  message: unknown;
  thinking?: string;
  skills?: string[];
  connectors?: string[];
  withheld?: string[];
  readonly?: boolean;
}

export interface Published {
  agent: string;
  turn: string;
  reply: string;
  labels: number;
}

export interface TurnHooks {
  onRelease?(reason: string): void;
  onStop?(reason: string, first: boolean): void;
  /** The window a question card shows in, and the asking subagent's title. */
  window?: string;
  name?: string;
}

/** A fresh holder id for this start of the front end. */
export const holderId = (): string => crypto.randomUUID();

const defaultLog = (text: string, error: unknown) => console.warn(text, error);

export class Publisher {
  readonly board: QuestionBoard;
  readonly #turns = new Map<string, PublishedTurn>();
  readonly #active = new Map<string, PublishedTurn>();
  readonly #chains = new Map<string, Promise<void>>();
  readonly #clock: Clock;
  readonly #log: (text: string, error: unknown) => void;
  #stopWatch: { key: string; end: () => void } | null = null;
  readonly #stamps = new Map<string, string | null>();
  readonly #releases = new Map<string, () => void>();
  #watching = false;

  constructor(private readonly deps: PublisherDeps) {
    this.#clock = deps.clock ?? realClock;
    this.#log = deps.log ?? defaultLog;
    this.board = new QuestionBoard({ cloud: deps.cloud, clock: this.#clock, log: this.#log });
  }

  get holder(): string {
    return this.deps.holder;
  }

  patience(): number {
    return this.deps.registered?.() ? PATIENCE.registered : PATIENCE.other;
  }

  /** Records a turn of a cloud-stored conversation whose model runs here. */
  async publish(input: PublishInput): Promise<Published> {
    const runner = { kind: "client", ...(this.deps.runner?.() ?? {}), holder: this.deps.holder };
    const zone = this.deps.zone?.() ?? Intl.DateTimeFormat().resolvedOptions().timeZone;
    const got = await this.deps.cloud.mutation<unknown>(TURN_FUNCTIONS.send, { ...input, runner, zone });
    if (!isPlainObject(got) || typeof got.agent !== "string" || typeof got.turn !== "string") throw new Error(PUBLISH_TEXTS.couldNotStart);
    const published: Published = { agent: got.agent, turn: got.turn, reply: String(got.reply ?? ""), labels: Number(got.labels) || 0 };
    this.open({ turn: published.turn, agent: published.agent, reply: published.reply, labels: published.labels, patience: this.patience() });
    return published;
  }

  /** Puts a turn the cloud recorded (published here, accepted, or a subagent run's) into the table. */
  open(init: Omit<TurnInit, "patience"> & { patience?: number }, hooks: TurnHooks = {}): PublishedTurn {
    const patience = init.patience ?? (init.delegated ? PATIENCE.delegated : this.patience());
    const turn: PublishedTurn = new PublishedTurn(
      { ...init, patience },
      {
        cloud: this.deps.cloud,
        holder: this.deps.holder,
        clock: this.#clock,
        log: this.#log,
        conversation: this.deps.conversation,
        showCard: (_t, entry) => this.board.show(hooks.window ?? init.agent, entry, patience, hooks.name),
        closeCard: (entry) => this.board.close(entry),
        releaseChain: () => this.#releases.get(init.turn)?.(),
        onRelease: hooks.onRelease,
        onStop: hooks.onStop,
      },
    );
    this.#turns.set(init.turn, turn);
    turn.signal.addEventListener("abort", () => this.refreshStops(), { once: true });
    return turn;
  }

  get(turn: string): PublishedTurn | undefined {
    return this.#turns.get(turn);
  }

  /** The conversation's running root turn. */
  active(agent: string): PublishedTurn | undefined {
    return this.#active.get(agent);
  }

  /**
   * Waits for the conversation's previous turn, after killing any other of
   * its root turns, and makes `turn` the active one; answers the function
   * that lets the next turn go.
   */
  async #join(turn: PublishedTurn): Promise<() => void> {
    for (const other of this.#turns.values()) if (other !== turn && other.agent === turn.agent && !other.child) other.kill(PUBLISH_TEXTS.stopped);
    const previous = this.#chains.get(turn.agent) ?? Promise.resolve();
    let release!: () => void;
    const mine = new Promise<void>((resolve) => (release = resolve));
    const chain = previous.then(() => mine);
    this.#chains.set(turn.agent, chain);
    this.#releases.set(turn.turn, release);
    await previous;
    if (!turn.child) this.#active.set(turn.agent, turn);
    this.refreshStops();
    return () => {
      release();
      this.#releases.delete(turn.turn);
      if (this.#chains.get(turn.agent) === chain) this.#chains.delete(turn.agent);
    };
  }

  #leave(turn: PublishedTurn): void {
    if (this.#turns.get(turn.turn) === turn) this.#turns.delete(turn.turn);
    if (this.#active.get(turn.agent) === turn) this.#active.delete(turn.agent);
    this.refreshStops();
  }

  /** Runs a published turn through the transport and mirrors its reply; `signal` is the user's stop. */
  async run(ids: { turn: string }, transport: ChatTransport<UIMessage>, signal?: AbortSignal): Promise<Settled> {
    const turn = this.#turns.get(ids.turn);
    if (!turn) return { outcome: "failed", error: PUBLISH_TEXTS.couldNotStart };
    const onStop = () => turn.stop();
    signal?.addEventListener("abort", onStop, { once: true });
    const leave = await this.#join(turn);
    try {
      if (signal?.aborted || turn.signal.aborted) {
        turn.stop();
        return await turn.finish();
      }
      let history: unknown;
      try {
        history = await this.deps.cloud.query(TURN_FUNCTIONS.history, { turn: turn.turn, holder: this.deps.holder });
      } catch (error) {
        return await turn.finish(backendText(error) ?? PUBLISH_TEXTS.couldNotStart);
      }
      const messages = Array.isArray(history) ? history : isPlainObject(history) && Array.isArray(history.messages) ? history.messages : null;
      if (!messages) {
        turn.abandon();
        return await turn.finish();
      }
      if (isPlainObject(history) && typeof history.labels === "number") turn.labels = Math.max(turn.labels, history.labels);
      let stream: ReadableStream<UIMessageChunk>;
      try {
        stream = await transport.sendMessages({
          chatId: turn.agent,
          messages: messages as UIMessage[],
          abortSignal: turn.signal,
          trigger: "submit-message",
          messageId: undefined,
        });
      } catch (error) {
        return await turn.finish(error instanceof Error && error.message ? error.message : PUBLISH_TEXTS.couldNotStart);
      }
      return await turn.mirrorStream(stream);
    } finally {
      signal?.removeEventListener("abort", onStop);
      this.#leave(turn);
      leave();
    }
  }

  /** Ends a turn that was not run through `run` (delegated turns, subagent runs) and takes it out of the table. */
  async end(turn: PublishedTurn, error?: string): Promise<Settled> {
    try {
      return await turn.finish(error);
    } finally {
      this.#leave(turn);
    }
  }

  /** New notifications for the conversation's active turn. */
  async receive(agent: string): Promise<unknown[]> {
    const turn = this.#active.get(agent);
    return turn ? turn.receive() : [];
  }

  /** The `ask` of a conversation: through its active published turn, else on a card here. */
  ask(agent: string, toolCallId: string, questions: unknown, signal?: AbortSignal): Promise<AskResult> {
    const turn = this.#active.get(agent);
    if (turn) return turn.ask(toolCallId, questions);
    return this.board.local(agent, questions, this.patience(), undefined, signal);
  }

  /** Starts the holder and stop watches; answers the function that ends them. */
  start(): () => void {
    this.#watching = true;
    const endHolder = this.deps.cloud.watch<unknown>(
      TURN_FUNCTIONS.byHolder,
      { holder: this.deps.holder },
      (rows) => this.#holderRows(rows),
      (error) => this.#log("[publish] holder watch failed", error),
    );
    this.refreshStops();
    return () => {
      endHolder();
      this.#watching = false;
      this.#stopWatch?.end();
      this.#stopWatch = null;
    };
  }

  #holderRows(rows: unknown): void {
    if (!Array.isArray(rows)) return;
    for (const row of rows) {
      if (!isPlainObject(row)) continue;
      const turn = this.#turns.get(String(row.turn ?? row._id ?? ""));
      if (!turn || turn.released) continue;
      if (row.control === "stop") turn.stopFromCloud(typeof row.reason === "string" ? row.reason : "stopped");
      const answer = row.answer;
      if (isPlainObject(answer) && typeof answer.toolCallId === "string" && Array.isArray(answer.answers)) turn.answered(answer.toolCallId, answer.answers);
    }
  }

  /** The conversations the stop watch covers: at most 64, cloud-stored, sorted. */
  watched(): string[] {
    const agents = new Set<string>(this.deps.running?.() ?? []);
    for (const turn of this.#turns.values()) if (!turn.dead && !turn.child) agents.add(turn.agent);
    return [...agents].filter((a) => a !== "" && !isLocalId(a)).sort().slice(0, PUBLISH_LIMITS.stopWatch);
  }

  /** Watches the stops of what runs now; call when something starts or ends. */
  refreshStops(): void {
    if (!this.#watching) return;
    const agents = this.watched();
    const key = agents.join("\n");
    if (this.#stopWatch?.key === key) return;
    this.#stopWatch?.end();
    this.#stopWatch = null;
    if (agents.length === 0) {
      this.#stopWatch = { key, end: () => undefined };
      return;
    }
    const end = this.deps.cloud.watch<unknown>(TURN_FUNCTIONS.stops, { agents }, (rows) => this.#stopRows(rows), (error) => this.#log("[publish] stop watch failed", error));
    this.#stopWatch = { key, end };
  }

  #stopRows(rows: unknown): void {
    if (!Array.isArray(rows)) return;
    for (const row of rows) {
      if (!isPlainObject(row) || typeof row.agent !== "string") continue;
      const stamp = typeof row.stamp === "string" || typeof row.stamp === "number" ? String(row.stamp) : null;
      const known = this.#stamps.has(row.agent);
      const before = this.#stamps.get(row.agent);
      this.#stamps.set(row.agent, stamp);
      if (stamp === null || (known && before !== stamp)) {
        this.deps.conversation?.abortRuns(row.agent);
        this.deps.conversation?.closeBrowsers(row.agent);
      }
    }
  }

  dispose(): void {
    for (const turn of this.#turns.values()) turn.kill(PUBLISH_TEXTS.stopped);
    this.#stopWatch?.end();
    this.#stopWatch = null;
  }
}
