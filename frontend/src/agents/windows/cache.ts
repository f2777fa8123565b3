import { realClock, type Clock } from "../subagents/scheduler";

/** How long a conversation no view shows is kept, so that showing it again soon finds it as it was. */
export const HIDDEN_KEEP_MS = 300_000;

export interface CacheHooks<E> {
  /** Makes the entry of a window key (the chat, loaded from storage on first view). */
  create(key: string, agent: string | undefined): E;
  dispose(entry: E): void;
  /** A send in progress, the chat submitted or streaming, or a published root turn running here. */
  busy(entry: E): boolean;
  clock?: Clock;
}

interface Slot<E> {
  entry: E;
  agent?: string;
  views: number;
  closing: boolean;
  timer?: unknown;
}

/**
 * The conversations of the agent windows, one entry per window key. An entry outlives its views for a while,
 * and never dies while it still runs: a turn keeps streaming into whichever window shows it next.
 */
export class ConversationCache<E> {
  readonly #slots = new Map<string, Slot<E>>();
  readonly #hooks: CacheHooks<E>;
  readonly #clock: Clock;

  constructor(hooks: CacheHooks<E>) {
    this.#hooks = hooks;
    this.#clock = hooks.clock ?? realClock;
  }

  has(key: string): boolean {
    return this.#slots.has(key);
  }

  /**
   * The entry of `key`, made on first use. A busy entry of the same conversation that lives under another key
   * and that no view shows moves here.
   */
  get(key: string, agent?: string): E {
    const slot = this.#slots.get(key);
    if (slot) {
      if (agent && !slot.agent) slot.agent = agent;
      return slot.entry;
    }
    if (agent) {
      for (const [other, s] of this.#slots) {
        if (other === key || s.agent !== agent || s.views > 0 || !this.#hooks.busy(s.entry)) continue;
        this.#slots.delete(other);
        this.#stopTimer(s);
        s.closing = false;
        this.#slots.set(key, s);
        return s.entry;
      }
    }
    const made: Slot<E> = { entry: this.#hooks.create(key, agent), agent, views: 0, closing: false };
    this.#slots.set(key, made);
    return made.entry;
  }

  /** A view of `key` mounted; answers its unmount. */
  mount(key: string, agent?: string): () => void {
    this.get(key, agent);
    const slot = this.#slots.get(key)!;
    slot.views += 1;
    this.#stopTimer(slot);
    let mounted = true;
    return () => {
      if (!mounted) return;
      mounted = false;
      slot.views -= 1;
      if (slot.views === 0 && this.#slots.get(key) === slot) this.#arm(key, slot);
    };
  }

  /** Lets go of `key` and every "<key>:…" entry; a busy one is disposed once it is idle. */
  release(key: string): void {
    for (const [k, slot] of [...this.#slots]) {
      if (k !== key && !k.startsWith(`${key}:`)) continue;
      if (this.#hooks.busy(slot.entry)) slot.closing = true;
      else this.#drop(k, slot);
    }
  }

  /** The entry's run state changed: a closing entry that became idle goes now. */
  settled(key: string): void {
    const slot = this.#slots.get(key);
    if (slot?.closing && !this.#hooks.busy(slot.entry)) this.#drop(key, slot);
  }

  #arm(key: string, slot: Slot<E>): void {
    this.#stopTimer(slot);
    slot.timer = this.#clock.setTimeout(() => {
      slot.timer = undefined;
      if (this.#slots.get(key) !== slot || slot.views > 0) return;
      if (this.#hooks.busy(slot.entry)) this.#arm(key, slot);
      else this.#drop(key, slot);
    }, HIDDEN_KEEP_MS);
  }

  #stopTimer(slot: Slot<E>): void {
    if (slot.timer !== undefined) this.#clock.clearTimeout(slot.timer);
    slot.timer = undefined;
  }

  #drop(key: string, slot: Slot<E>): void {
    this.#stopTimer(slot);
    this.#slots.delete(key);
    this.#hooks.dispose(slot.entry);
  }
}
