import { AbstractChat, type ChatState, type ChatStatus, type ChatTransport, type UIMessage } from "ai";
import { MessageQueue } from "../chat/queue";

/** The chat's state, told to the views that subscribe; a new array on every change, so React sees it. */
class ObservedState implements ChatState<UIMessage> {
  error: Error | undefined = undefined;
  #status: ChatStatus = "ready";
  #messages: UIMessage[];

  get status(): ChatStatus {
    return this.#status;
  }

  set status(next: ChatStatus) {
    if (next === this.#status) return;
    this.#status = next;
    this.changed();
  }
  readonly #listeners = new Set<() => void>();

  constructor(messages: UIMessage[]) {
    this.#messages = messages;
  }

  get messages(): UIMessage[] {
    return this.#messages;
  }

  set messages(next: UIMessage[]) {
    this.#messages = [...next];
    this.changed();
  }

  pushMessage = (m: UIMessage) => {
    this.#messages = [...this.#messages, m];
    this.changed();
  };

  popMessage = () => {
    this.#messages = this.#messages.slice(0, -1);
    this.changed();
  };

  replaceMessage = (index: number, m: UIMessage) => {
    this.#messages = [...this.#messages.slice(0, index), this.snapshot(m), ...this.#messages.slice(index + 1)];
    this.changed();
  };

  snapshot = <T>(thing: T): T => structuredClone(thing);

  changed(): void {
    for (const l of this.#listeners) l();
  }

  subscribe(l: () => void): () => void {
    this.#listeners.add(l);
    return () => this.#listeners.delete(l);
  }
}

class WindowChat extends AbstractChat<UIMessage> {
  readonly observed: ObservedState;

  constructor(id: string, transport: ChatTransport<UIMessage>, state: ObservedState, onSettled: () => void) {
    super({ id, transport, state, onFinish: onSettled, onError: onSettled });
    this.observed = state;
  }
}

export interface ConversationOptions {
  key: string;
  agent?: string;
  /** Built from the model selection; asked afresh before each send, so a changed selection takes effect. */
  transport(): ChatTransport<UIMessage>;
  /** The chat may have become idle (the cache disposes a closing entry then). */
  onSettled?(): void;
}

/** A window's conversation: the chat, what is queued behind its turn, and what was loaded or stored. */
export class Conversation {
  readonly key: string;
  agent: string | undefined;
  readonly queue = new MessageQueue();
  readonly chat: WindowChat;
  /** Turns started here, by id. */
  readonly turns = new Set<string>();
  /** Sends being prepared (attachments, the database, the conversation). */
  sends = 0;
  loaded = false;
  persisted = 0;
  /** A published root turn of this conversation runs here. */
  publishing = false;
  disposed = false;
  /** Why the conversation's work was stopped from outside (its database went to the trash), shown in its window. */
  notice: string | undefined;
  /** The last run was stopped (by the user or from outside) rather than ending on its own. */
  stopped = false;
  readonly #options: ConversationOptions;

  constructor(options: ConversationOptions) {
    this.#options = options;
    this.key = options.key;
    this.agent = options.agent;
    // The chat asks for its transport per request: the selection may have changed since it was made.
    const transport: ChatTransport<UIMessage> = {
      sendMessages: (o) => options.transport().sendMessages(o),
      reconnectToStream: (o) => options.transport().reconnectToStream(o),
    };
    const state = new ObservedState([]);
    this.chat = new WindowChat(options.agent ?? options.key, transport, state, () => this.settled());
  }

  get messages(): UIMessage[] {
    return this.chat.messages;
  }

  get status(): ChatStatus {
    return this.chat.status;
  }

  get busy(): boolean {
    return this.sends > 0 || this.publishing || this.chat.status === "submitted" || this.chat.status === "streaming";
  }

  get streaming(): boolean {
    return this.chat.status === "submitted" || this.chat.status === "streaming";
  }

  /** Puts stored messages in place (a conversation shown again loads afresh). */
  load(messages: UIMessage[]): void {
    this.chat.messages = messages;
    this.persisted = messages.length;
    this.loaded = true;
  }

  subscribe(listener: () => void): () => void {
    const a = this.chat.observed.subscribe(listener);
    const b = this.queue.subscribe(listener);
    return () => (a(), b());
  }

  /** The messages, status and notice as one value that changes whenever any does. */
  version(): readonly [UIMessage[], ChatStatus, number, string | undefined] {
    const v = [this.chat.messages, this.chat.status, this.queue.items.length, this.notice] as const;
    if (!this.#last || v.some((x, i) => x !== this.#last![i])) this.#last = v;
    return this.#last;
  }

  #last: readonly [UIMessage[], ChatStatus, number, string | undefined] | undefined;

  /** Ends what runs and is queued, saying why; the window shows the reason until the next send. */
  stopWith(reason: string): void {
    this.notice = reason;
    this.stopped = true;
    for (const q of this.queue.items) this.queue.dequeue(q.id);
    void this.chat.stop();
    this.chat.observed.changed();
  }

  settled(): void {
    this.chat.observed.changed();
    this.#options.onSettled?.();
  }

  dispose(): void {
    this.disposed = true;
    void this.chat.stop();
  }
}
