// A subagent run of a cloud-stored conversation, published as a child turn:
// the scheduler feeds it, each finished step is sealed, and its end settles.
import type { UIMessageChunk } from "ai";
import { isPlainObject } from "../messages/text";
import { TEXTS, type OpenedRun, type Run, type RunEnd, type StreamPart } from "../subagents/scheduler";
import type { Publisher } from "./publisher";
import type { PublishedTurn } from "./turn";

export interface PublishedRun extends Pick<OpenedRun, "step" | "end" | "publish" | "ask"> {
  turn: PublishedTurn;
  /** A `wait` is pending: everything up to it is sealed so the cloud can see the wait. */
  hold(): Promise<void>;
  receive(): Promise<unknown[]>;
}

/**
 * Opens the published child turn of an accepted run. `abort` cancels the
 * scheduler's run, for when the cloud stops or takes away the turn.
 */
export function publishRun(publisher: Publisher, run: Run, accepted: unknown, abort: () => void, patience?: number): PublishedRun {
  const a = isPlainObject(accepted) ? accepted : {};
  const base = typeof a.from === "number" ? a.from : typeof a.base === "number" ? a.base : 0;
  const turn = publisher.open(
    {
      turn: run.turn ?? run.id,
      agent: run.id,
      base,
      ...(typeof a.reply === "string" ? { reply: a.reply } : {}),
      ...(typeof a.labels === "number" ? { labels: a.labels } : {}),
      child: true,
      ...(patience !== undefined ? { patience } : {}),
    },
    { window: run.parent, name: run.title },
  );
  turn.signal.addEventListener("abort", abort, { once: true });
  return {
    turn,
    publish: (part: StreamPart) => turn.feed(part as unknown as UIMessageChunk),
    step: async () => {
      await turn.step();
      return !turn.dead;
    },
    ask: (question: unknown) => {
      const q = isPlainObject(question) ? question : {};
      return turn.ask(typeof q.toolCallId === "string" ? q.toolCallId : "", q.questions ?? question);
    },
    hold: () => turn.hold(),
    receive: () => turn.receive(),
    end: async (state: RunEnd) => {
      if (state.error === TEXTS.cancelled) turn.stop();
      turn.heard = Math.max(turn.heard, state.heard);
      await publisher.end(turn, state.error === TEXTS.cancelled ? undefined : state.error);
    },
  };
}
