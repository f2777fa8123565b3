// Turns the cloud hands to this computer: accepted one by one, at most two running at once, each run
// through its provider's transport and published back as its reply.

import type { ChatTransport, UIMessage, UIMessageChunk } from "ai";
import type { CloudClient } from "../../cloud/client";
import { DATA } from "../engine/types";
import { realClock, type Clock } from "../subagents/scheduler";

export const DELEGATED = {
  running: 2,
  firstRetryMs: 5_000,
  maxRetryMs: 300_000,
  patienceMs: 755_000,
} as const;

export const DELEGATED_TEXTS = {
  resume:
    "Zentrova lost contact with this computer while you were working, and the connection is back. Continue the task from where you stopped. Tool calls that were running did not finish. Subagents and workflows you started may still be running, so wait on them with the wait tool before you start them again.",
  answered: "While contact was lost, the user answered your question:",
  failed: "The run stopped unexpectedly.",
} as const;

/** The text a resumed turn continues with, and the user's answers given while contact was lost. */
export function resumeText(answers: readonly string[] = []): string {
  if (answers.length === 0) return DELEGATED_TEXTS.resume;
  return `${DELEGATED_TEXTS.resume}\n\n${DELEGATED_TEXTS.answered}\n${answers.map((a) => `- ${a}`).join("\n")}`;
}

export function continuedNotice(deviceName?: string): string {
  return `Continued after ${deviceName ? deviceName : "this computer"} reconnected.`;
}

/** A turn the cloud lists for this computer. */
export interface ListedTurn {
  _id: string;
}

/** What the acceptance answers: the turn to run. */
export interface AcceptedTurn {
  turn: string;
  agent: string;
  provider?: string;
  model?: string;
  account?: string;
  thinking?: string;
  parent?: string;
  database?: string;
  /** Where the reply's parts start; above 0 when earlier parts are already in the cloud. */
  start?: number;
  resumes?: boolean;
  /** Answers the user gave while contact was lost. */
  answers?: string[];
  [field: string]: unknown;
}

export interface TurnContext {
  holder: string;
  signal: AbortSignal;
  /** The patience of the turn's publishing. */
  patience: number;
  /** Wraps the provider's transport so the turn resumes with its text and notice. */
  adapt(transport: ChatTransport<UIMessage>): ChatTransport<UIMessage>;
}

export interface DelegatedDeps {
  cloud: Pick<CloudClient, "mutation" | "watch">;
  device: string;
  /** This computer's name, for the notice of a continued reply. */
  deviceName?: string;
  clock?: Clock;
  /** The holder this page accepts and publishes turns as; a fresh one by default. */
  holder?: string;
  newHolder?: () => string;
  /** Runs an accepted turn and publishes its reply; settles when the turn ended. */
  execute(turn: AcceptedTurn, context: TurnContext): Promise<void>;
  /** Stops the subagent scheduler as the page unloads. */
  stopScheduler?: () => void;
  log?: (text: string, error: unknown) => void;
}

/** The stream with a notice right after its start. */
export function withNotice(stream: ReadableStream<UIMessageChunk>, text: string): ReadableStream<UIMessageChunk> {
  let done = false;
  const notice = { type: DATA.notice, data: { text } } as UIMessageChunk;
  return stream.pipeThrough(
    new TransformStream<UIMessageChunk, UIMessageChunk>({
      transform(chunk, controller) {
        if (!done && chunk.type !== "start") {
          done = true;
          controller.enqueue(notice);
        }
        controller.enqueue(chunk);
        if (!done && chunk.type === "start") {
          done = true;
          controller.enqueue(notice);
        }
      },
    }),
  );
}

/** The transport with the resume text sent as the turn's last user message and the notice put in the reply. */
export function resumingTransport(transport: ChatTransport<UIMessage>, resume?: string, notice?: string): ChatTransport<UIMessage> {
  return {
    async sendMessages(options) {
      const body = resume === undefined ? options.body : { ...(options.body as object | undefined), resume };
      const stream = await transport.sendMessages({ ...options, body });
      return notice === undefined ? stream : withNotice(stream, notice);
    },
    reconnectToStream: (options) => transport.reconnectToStream(options),
  };
}

interface Tracked {
  refused?: boolean;
  failures: number;
  retryAt: number;
}

export class DelegatedTurns {
  readonly holder: string;
  readonly #deps: DelegatedDeps;
  readonly #clock: Clock;
  readonly #running = new Map<string, AbortController>();
  readonly #tracked = new Map<string, Tracked>();
  #listed: string[] = [];
  #unwatch: (() => void) | null = null;
  #timer: unknown = null;
  #closed = false;

  constructor(deps: DelegatedDeps) {
    this.#deps = deps;
    this.#clock = deps.clock ?? realClock;
    this.holder = deps.holder ?? (deps.newHolder ?? (() => crypto.randomUUID()))();
  }

  /** Releases what an earlier holder left on this device, then watches the turns listed for it. */
  async start(): Promise<void> {
    const { cloud, device } = this.#deps;
    try {
      await cloud.mutation("turns:release", { device, holder: this.holder });
    } catch (error) {
      this.#log("[agent] could not release earlier turns", error);
    }
    if (this.#closed) return;
    this.#unwatch = cloud.watch<ListedTurn[] | null>(
      "turns:getManyByDevice",
      { device },
      (rows) => this.#list(rows ?? []),
      (error) => this.#log("[agent] could not list delegated turns", error),
    );
  }

  get running(): readonly string[] {
    return [...this.#running.keys()];
  }

  #log(text: string, error: unknown): void {
    (this.#deps.log ?? ((t, e) => console.warn(t, e)))(text, error);
  }

  #list(rows: readonly ListedTurn[]): void {
    this.#listed = rows.map((r) => r._id).filter((id) => typeof id === "string");
    // What is known of a turn lasts only while it is listed.
    for (const id of [...this.#tracked.keys()]) if (!this.#listed.includes(id) && !this.#running.has(id)) this.#tracked.delete(id);
    this.#pump();
  }

  #pump(): void {
    if (this.#closed) return;
    const now = this.#clock.now();
    let soonest = Infinity;
    for (const id of this.#listed) {
      if (this.#running.size >= DELEGATED.running) return;
      if (this.#running.has(id)) continue;
      const t = this.#tracked.get(id);
      if (t?.refused) continue;
      if (t && t.retryAt > now) {
        soonest = Math.min(soonest, t.retryAt);
        continue;
      }
      void this.#take(id);
    }
    if (soonest !== Infinity) {
      this.#clock.clearTimeout(this.#timer);
      this.#timer = this.#clock.setTimeout(() => this.#pump(), soonest - now);
    }
  }

  async #take(id: string): Promise<void> {
    const controller = new AbortController();
    this.#running.set(id, controller);
    const { cloud, device } = this.#deps;
    let accepted: AcceptedTurn | null;
    try {
      accepted = await cloud.mutation<AcceptedTurn | null>("turns:accept", { turn: id, holder: this.holder, device });
    } catch (error) {
      const t = this.#tracked.get(id) ?? { failures: 0, retryAt: 0 };
      const wait = Math.min(DELEGATED.maxRetryMs, DELEGATED.firstRetryMs * 2 ** t.failures);
      t.failures++;
      t.retryAt = this.#clock.now() + wait;
      this.#tracked.set(id, t);
      this.#running.delete(id);
      this.#log("[agent] could not accept a delegated turn", error);
      this.#pump();
      return;
    }
    if (!accepted || typeof accepted !== "object") {
      this.#tracked.set(id, { refused: true, failures: 0, retryAt: 0 });
      this.#running.delete(id);
      this.#pump();
      return;
    }
    const turn: AcceptedTurn = { ...accepted, turn: accepted.turn ?? id };
    this.#tracked.delete(id);
    // Accepted as the page went away: the release after unloading hands it on.
    if (this.#closed) {
      this.#running.delete(id);
      return;
    }
    try {
      await this.#deps.execute(turn, {
        holder: this.holder,
        signal: controller.signal,
        patience: DELEGATED.patienceMs,
        adapt: (transport) =>
          resumingTransport(
            transport,
            turn.resumes ? resumeText(turn.answers) : undefined,
            (turn.start ?? 0) > 0 ? continuedNotice(this.#deps.deviceName) : undefined,
          ),
      });
    } catch (error) {
      const text = error instanceof Error && error.message ? error.message : DELEGATED_TEXTS.failed;
      try {
        await cloud.mutation("turns:settle", { turn: turn.turn, holder: this.holder, outcome: "failed", error: text });
      } catch (settleError) {
        this.#log("[agent] could not settle a delegated turn", settleError);
      }
    } finally {
      this.#running.delete(id);
      // A finished turn may still be listed for a moment; it is not taken again.
      this.#tracked.set(id, { refused: true, failures: 0, retryAt: 0 });
      this.#pump();
    }
  }

  /** The page unloads: its turns are released for another holder, the scheduler stops. */
  async unload(): Promise<void> {
    this.#closed = true;
    this.#unwatch?.();
    this.#clock.clearTimeout(this.#timer);
    for (const c of this.#running.values()) c.abort("unload");
    this.#deps.stopScheduler?.();
    const fresh = (this.#deps.newHolder ?? (() => crypto.randomUUID()))();
    try {
      await this.#deps.cloud.mutation("turns:release", { device: this.#deps.device, holder: fresh });
    } catch (error) {
      this.#log("[agent] could not release delegated turns", error);
    }
  }
}
