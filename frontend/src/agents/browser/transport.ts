import { CLOSED } from "./constants";

/** One record of a browser session's channel. */
export type BrowserRecord =
  | { type: "message"; data: string }
  | { type: "error"; message: string }
  | { type: "closed"; reason?: string };

export interface Transport {
  send(text: string): void;
  /** Takes every message text; those that came before are handed over first, in order. */
  listen(onMessage: (text: string) => void, onClose: (error: Error | null) => void): void;
  readonly closed: boolean;
}

/**
 * The DevTools text of one session between the channel and the client.
 * Records may arrive before anyone listens (the channel opens with the
 * launch), so they wait in order until the client takes them.
 */
export class ChannelTransport implements Transport {
  #buffer: string[] = [];
  #onMessage: ((text: string) => void) | null = null;
  #onClose: ((error: Error | null) => void) | null = null;
  #ended: { error: Error | null } | null = null;

  /** The sender is set once the back end named the session. */
  constructor(public sender: (text: string) => void = () => {}) {}

  get closed() {
    return this.#ended !== null;
  }

  /** Feeds one channel record; anything that is no record is ignored. */
  receive(record: unknown) {
    if (this.#ended || typeof record !== "object" || record === null) return;
    const r = record as Partial<BrowserRecord> & Record<string, unknown>;
    if (r.type === "message" && typeof r.data === "string") {
      if (this.#onMessage) this.#onMessage(r.data);
      else this.#buffer.push(r.data);
    } else if (r.type === "error" && typeof r.message === "string") {
      console.warn("[browser-tool] channel error", r.message);
    } else if (r.type === "closed") {
      const reason = typeof r.reason === "string" ? r.reason : "";
      this.end(reason === "closed" ? null : new Error(reason || CLOSED));
    }
  }

  /** Ends the transport; the listener hears it once, after every buffered message. */
  end(error: Error | null) {
    if (this.#ended) return;
    this.#ended = { error };
    if (this.#onClose && this.#buffer.length === 0) this.#onClose(error);
  }

  send(text: string) {
    if (!this.#ended) this.sender(text);
  }

  listen(onMessage: (text: string) => void, onClose: (error: Error | null) => void) {
    this.#onMessage = onMessage;
    this.#onClose = onClose;
    const waiting = this.#buffer;
    this.#buffer = [];
    for (const text of waiting) onMessage(text);
    if (this.#ended) onClose(this.#ended.error);
  }
}
