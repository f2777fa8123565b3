import type { ProtocolMapping } from "devtools-protocol/types/protocol-mapping";
import { CDP_TIMEOUT_MS, CLOSED } from "./constants";
import type { Transport } from "./transport";

type Commands = ProtocolMapping.Commands;
type Events = ProtocolMapping.Events;
export type Method = keyof Commands;
export type Params<M extends Method> = Commands[M]["paramsType"] extends [] ? Record<string, never> | undefined : Commands[M]["paramsType"][0];
export type Result<M extends Method> = Commands[M]["returnType"];
export type EventName = keyof Events;
export type EventParams<E extends EventName> = Events[E] extends [infer P] ? P : undefined;

/** The page went away under a request: the session re-attaches instead of failing for good. */
export class TargetDetachedError extends Error {}

const DETACHED = "Inspected target navigated or closed";

interface Pending {
  method: string;
  resolve: (v: unknown) => void;
  reject: (e: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

type Listener = (params: unknown, sessionId: string | undefined) => void;

/** A DevTools client over one transport, speaking flattened sessions. */
export class CdpClient {
  #next = 1;
  #pending = new Map<number, Pending>();
  #listeners = new Map<string, Set<Listener>>();
  #closeListeners = new Set<(error: Error) => void>();
  #closed: Error | null = null;

  constructor(private readonly transport: Transport) {
    transport.listen(
      (text) => this.#receive(text),
      (error) => this.#shut(error ?? new Error(CLOSED)),
    );
  }

  get closed() {
    return this.#closed !== null;
  }

  send<M extends Method>(method: M, params?: Params<M>, options: { sessionId?: string; timeout?: number } = {}): Promise<Result<M>> {
    if (this.#closed) return Promise.reject(new Error(this.#closed.message));
    const id = this.#next++;
    const message: Record<string, unknown> = { id, method, params: params ?? {} };
    if (options.sessionId) message.sessionId = options.sessionId;
    return new Promise<Result<M>>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.#pending.delete(id);
        reject(new Error(`CDP timeout on ${method}`));
      }, options.timeout ?? CDP_TIMEOUT_MS);
      this.#pending.set(id, { method, resolve: resolve as (v: unknown) => void, reject, timer });
      this.transport.send(JSON.stringify(message));
    });
  }

  /** Listens to one event, of one session when given; answers the function that stops listening. */
  on<E extends EventName>(event: E, listener: (params: EventParams<E>, sessionId: string | undefined) => void, sessionId?: string): () => void {
    const wrapped: Listener = (params, from) => {
      if (sessionId === undefined || from === sessionId) listener(params as EventParams<E>, from);
    };
    let set = this.#listeners.get(event);
    if (!set) this.#listeners.set(event, (set = new Set()));
    set.add(wrapped);
    return () => void set.delete(wrapped);
  }

  onClose(listener: (error: Error) => void): () => void {
    if (this.#closed) listener(this.#closed);
    this.#closeListeners.add(listener);
    return () => void this.#closeListeners.delete(listener);
  }

  #receive(text: string) {
    let message: Record<string, unknown>;
    try {
      const parsed: unknown = JSON.parse(text);
      if (typeof parsed !== "object" || parsed === null) return;
      message = parsed as Record<string, unknown>;
    } catch {
      return;
    }
    const sessionId = typeof message.sessionId === "string" ? message.sessionId : undefined;
    if (typeof message.id === "number") {
      const pending = this.#pending.get(message.id);
      if (!pending) return;
      this.#pending.delete(message.id);
      clearTimeout(pending.timer);
      const error = message.error as { code?: unknown; message?: unknown } | undefined;
      if (error && typeof error === "object") {
        const code = typeof error.code === "number" ? error.code : 0;
        const text = typeof error.message === "string" ? error.message : "";
        const full = `CDP error on ${pending.method}: ${code} ${text}`;
        pending.reject(code === -32000 && text.includes(DETACHED) ? new TargetDetachedError(full) : new Error(full));
      } else pending.resolve(message.result ?? {});
      return;
    }
    if (typeof message.method !== "string") return;
    for (const listener of [...(this.#listeners.get(message.method) ?? [])]) {
      try {
        listener(message.params ?? {}, sessionId);
      } catch (error) {
        console.warn("[browser-tool] event listener failed", message.method, error);
      }
    }
  }

  #shut(error: Error) {
    if (this.#closed) return;
    this.#closed = error;
    for (const p of this.#pending.values()) {
      clearTimeout(p.timer);
      p.reject(new Error(error.message));
    }
    this.#pending.clear();
    for (const listener of [...this.#closeListeners]) listener(error);
  }
}
