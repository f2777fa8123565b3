// The front end's only road to the back end: named commands, per-call
// channels and broadcast events. The shell injects its transport as
// window.__ZENTROVA_IPC__ into the application's own top frame. The commands,
// their arguments and their answers are those of the catalogue (commands.ts).
import type { Answer, CallArgs, CommandCall, CommandName } from "./commands";

export interface IpcTransport {
  invoke(command: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  transformCallback(callback: (message: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

export interface InvokeOptions {
  headers?: Record<string, string>;
}

declare global {
  interface Window {
    __ZENTROVA_IPC__?: IpcTransport;
  }
}

function transport(): IpcTransport {
  const t = window.__ZENTROVA_IPC__;
  if (!t) throw new Error("the desktop bridge is not available");
  return t;
}

// The calls of each command still waiting for their answer, for views that show long work the back end does
// in one command; only commands a view follows are kept.
const inFlight = new Map<string, { calls: Map<number, unknown>; snapshot: readonly unknown[]; listeners: Set<() => void> }>();
let nextCall = 0;

/** Calls one command of the catalogue; a raw body (ArrayBuffer or typed array) goes with its headers. */
export async function invoke<K extends CommandName>(command: K, ...rest: CallArgs<K>): Promise<Answer<K>> {
  type T = Answer<K>;
  const [args = {}, options] = rest as [unknown, InvokeOptions?];
  const followed = inFlight.get(command);
  if (!followed) return (await transport().invoke(command, args, options)) as T;
  const call = ++nextCall;
  const change = (apply: () => void) => {
    apply();
    followed.snapshot = [...followed.calls.values()];
    for (const listener of followed.listeners) listener();
  };
  change(() => followed.calls.set(call, args));
  try {
    return (await transport().invoke(command, args, options)) as T;
  } finally {
    change(() => followed.calls.delete(call));
  }
}

/** `invoke` for modules that take the call as a dependency (tests give them their own): arguments always given. */
export const callCommand: CommandCall = (command, args) => invoke(command, ...([args] as unknown as CallArgs<typeof command>));

/**
 * Follows the calls of `command` in flight from now on (calls made before are not seen, so a module follows
 * what its views show as it loads): `calls` answers the arguments of those still running, the same array
 * until the next change, and `subscribe` hears each start and end.
 */
export function followCalls(command: CommandName): { calls(): readonly unknown[]; subscribe(listener: () => void): () => void } {
  let followed = inFlight.get(command);
  if (!followed) inFlight.set(command, (followed = { calls: new Map(), snapshot: [], listeners: new Set() }));
  const entry = followed;
  return {
    calls: () => entry.snapshot,
    subscribe: (listener) => {
      entry.listeners.add(listener);
      return () => void entry.listeners.delete(listener);
    },
  };
}

type ChannelEnvelope<T> = { index: number; message: T } | { index: number; end: true };

/**
 * A channel the back end streams records through for one call. Records are
 * handed on strictly in index order; early arrivals wait their turn. After
 * the end marker and every record before it, the callback is unregistered.
 */
export class Channel<T = unknown> {
  readonly id: number;
  #handler: (message: T) => void;
  #next = 0;
  #pending = new Map<number, T>();
  #endAt: number | null = null;

  constructor(onmessage?: (message: T) => void) {
    this.#handler = onmessage ?? (() => {});
    this.id = transport().transformCallback((raw) => this.#receive(raw as ChannelEnvelope<T>));
  }

  get onmessage(): (message: T) => void {
    return this.#handler;
  }
  set onmessage(handler: (message: T) => void) {
    this.#handler = handler;
  }

  #receive(envelope: ChannelEnvelope<T>) {
    if ("end" in envelope) {
      this.#endAt = envelope.index;
    } else {
      this.#pending.set(envelope.index, envelope.message);
    }
    while (this.#pending.has(this.#next)) {
      const message = this.#pending.get(this.#next) as T;
      this.#pending.delete(this.#next);
      this.#next += 1;
      try {
        this.#handler(message);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
    if (this.#endAt !== null && this.#next >= this.#endAt) {
      transport().unregisterCallback(this.id);
    }
  }

  /** Forgets the channel before its end marker, for calls whose back end sends none: nothing more is handed on. */
  close(): void {
    this.#handler = () => {};
    transport().unregisterCallback(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventTarget = { kind: "Any" } | { kind: "AnyLabel"; label: string };

/** Listens to a broadcast event; answers the function that stops listening. */
export async function listen<T>(
  event: string,
  handler: (event: BridgeEvent<T>) => void,
  options?: { target?: string | EventTarget },
): Promise<() => Promise<void>> {
  const target: EventTarget =
    typeof options?.target === "string"
      ? { kind: "AnyLabel", label: options.target }
      : (options?.target ?? { kind: "Any" });
  const callback = transport().transformCallback((m) => handler(m as BridgeEvent<T>));
  const eventId = await invoke("plugin:event|listen", { event, target, handler: callback });
  return async () => {
    transport().unregisterCallback(callback);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}

export async function once<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<() => Promise<void>> {
  let unlisten: (() => Promise<void>) | null = null;
  let fired = false;
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    handler(e);
    void unlisten?.();
  });
  return unlisten;
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload });
}

export async function emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void> {
  const t: EventTarget = typeof target === "string" ? { kind: "AnyLabel", label: target } : target;
  await invoke("plugin:event|emit_to", { target: t, event, payload });
}
