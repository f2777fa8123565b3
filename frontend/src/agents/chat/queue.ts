// Messages typed while a turn runs. The running turn takes them between its steps; what it has not taken
// when it ends is sent as the next turn, the first one first.

import type { QueuedMessage } from "../engine/loop";
import type { ChatMessage } from "../engine/types";
import { SEND } from "./texts";

export interface Queued {
  id: string;
  message: ChatMessage;
}

const textOf = (m: ChatMessage) =>
  m.parts
    .filter((p) => p.type === "text" && typeof p.text === "string")
    .map((p) => p.text as string)
    .join("\n\n");

export class MessageQueue {
  #items: Queued[] = [];
  readonly #listeners = new Set<() => void>();

  get items(): readonly Queued[] {
    return this.#items;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #set(items: Queued[]): void {
    this.#items = items;
    for (const l of this.#listeners) l();
  }

  enqueue(message: ChatMessage): void {
    this.#set([...this.#items, { id: message.id, message }]);
  }

  /** Removes a message the user no longer wants sent; false when the turn already took it. */
  dequeue(id: string): boolean {
    const left = this.#items.filter((q) => q.id !== id);
    if (left.length === this.#items.length) return false;
    this.#set(left);
    return true;
  }

  /** The engine's `interject`: the queued messages the running turn folds in, which leave the queue. */
  readonly interject = (): QueuedMessage[] => {
    if (this.#items.length === 0) return [];
    const taken = this.#items.map((q) => ({ id: q.id, text: textOf(q.message) }));
    this.#set([]);
    return taken;
  };

  /** The turn ended: the first message it did not take, to be sent as the next turn. */
  next(): ChatMessage | undefined {
    const [first, ...rest] = this.#items;
    if (!first) return undefined;
    this.#set(rest);
    return first.message;
  }
}

/** A row of a cloud-recorded conversation's queue. */
export interface CloudQueueRow {
  _id: string;
  message: unknown;
  taken?: boolean;
  mine?: boolean;
}

/**
 * After a cloud-recorded turn whose model runs here completed or failed, the user's own queued messages that
 * were not taken go out as the next turn; the sign-in is checked fresh first. Answers the text to show, if any.
 */
export async function sendCloudQueue(
  rows: readonly CloudQueueRow[],
  deps: { signIn(fresh: boolean): Promise<string | null>; send(messages: unknown[], rows: string[]): Promise<void> },
): Promise<string | null> {
  const mine = rows.filter((r) => r.mine && !r.taken);
  if (mine.length === 0) return null;
  const problem = await deps.signIn(true);
  if (problem) return problem;
  try {
    await deps.send(
      mine.map((r) => r.message),
      mine.map((r) => r._id),
    );
    return null;
  } catch {
    return SEND.queuedFailed;
  }
}
