import type { Args, CloudClient, CloudConnectionState, FunctionName, TokenFetcher } from "./client";
// The same records and connector table the loopback stub answers with.
import canned from "./canned.json";
import { cloudConnectorTable, type CloudConnectorTable } from "../../../tools/cloud-stub/connectors.mjs";
import { VersionedDocuments } from "../test/versionedDocuments";

type Handler = (args: Args) => unknown;
export interface RecordedCall {
  kind: "query" | "mutation" | "action";
  name: FunctionName;
  args: Args;
}

/** The policy record's defaults, as an organisation that never changed them has. */
export const DEFAULT_POLICIES = canned["policies:get"];

function cannedAnswers(): Map<FunctionName, Handler> {
  return new Map<FunctionName, Handler>(
    Object.entries(canned).map(([name, value]) => [name, () => structuredClone(value)] as const),
  );
}

interface Watch {
  name: FunctionName;
  args: Args;
  onValue(value: unknown): void;
  onError?(error: Error): void;
}

/**
 * An in-memory cloud for tests: canned answers for the organisation, the
 * user, the settings and the policies, the connector table (`connectors`),
 * null for any other name, per-test handlers, a record of every call, and
 * watchers told of changed values.
 */
export class FakeCloud implements CloudClient {
  readonly calls: RecordedCall[] = [];
  fetchToken: TokenFetcher | null = null;
  #handlers = cannedAnswers();
  readonly connectors: CloudConnectorTable = cloudConnectorTable({ changed: () => this.changed("connectors:getMany") });
  #watches = new Set<Watch>();
  #state: CloudConnectionState = { isWebSocketConnected: true, hasEverConnected: true };
  #stateListeners = new Set<(state: CloudConnectionState) => void>();

  /** The versioned documents that the "notes:", "mappings:" and "products:" sync functions answer from. */
  readonly documents = new VersionedDocuments();

  constructor() {
    for (const [name, handler] of Object.entries(this.connectors.handlers)) this.#handlers.set(name, handler);
    for (const [name, handler] of Object.entries(this.documents.cloudHandlers((name) => this.changed(name)))) this.#handlers.set(name, handler as Handler);
  }

  /** Answers `name` with `handler` from now on (a value or a function of the arguments). */
  on(name: FunctionName, handler: unknown): this {
    this.#handlers.set(name, typeof handler === "function" ? (handler as Handler) : () => handler);
    return this;
  }

  /** Tells every watcher of `name` its value anew, as a change in the backend would. */
  changed(name: FunctionName): void {
    for (const w of this.#watches) if (w.name === name) this.#deliver(w);
  }

  setConnected(connected: boolean): void {
    this.#state = { isWebSocketConnected: connected, hasEverConnected: this.#state.hasEverConnected || connected };
    for (const l of this.#stateListeners) l(this.#state);
  }

  #answer(kind: RecordedCall["kind"], name: FunctionName, args: Args): Promise<unknown> {
    this.calls.push({ kind, name, args });
    const handler = this.#handlers.get(name);
    try {
      return Promise.resolve(handler ? handler(args) : null);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  query<T>(name: FunctionName, args: Args = {}): Promise<T> {
    return this.#answer("query", name, args) as Promise<T>;
  }

  mutation<T>(name: FunctionName, args: Args = {}): Promise<T> {
    return this.#answer("mutation", name, args) as Promise<T>;
  }

  action<T>(name: FunctionName, args: Args = {}): Promise<T> {
    return this.#answer("action", name, args) as Promise<T>;
  }

  #deliver(w: Watch): void {
    this.query(w.name, w.args).then(
      (v) => this.#watches.has(w) && w.onValue(v),
      (e: Error) => this.#watches.has(w) && w.onError?.(e),
    );
  }

  watch<T>(name: FunctionName, args: Args, onValue: (value: T) => void, onError?: (error: Error) => void): () => void {
    const w: Watch = { name, args, onValue: onValue as (v: unknown) => void, onError };
    this.#watches.add(w);
    this.#deliver(w);
    return () => void this.#watches.delete(w);
  }

  /**
   * As the real client does: asks for a token at once and reports whether
   * the backend took it (any non-empty token is taken here).
   */
  setAuth(fetchToken: TokenFetcher, onChange?: (authenticated: boolean) => void): void {
    this.fetchToken = fetchToken;
    if (!onChange) return;
    fetchToken({ forceRefreshToken: false }).then(
      (token) => this.fetchToken === fetchToken && onChange(Boolean(token)),
      () => this.fetchToken === fetchToken && onChange(false),
    );
  }

  clearAuth(): void {
    this.fetchToken = null;
  }

  connectionState(): CloudConnectionState {
    return this.#state;
  }

  subscribeToConnectionState(listener: (state: CloudConnectionState) => void): () => void {
    this.#stateListeners.add(listener);
    return () => void this.#stateListeners.delete(listener);
  }

  async close(): Promise<void> {
    this.#watches.clear();
  }
}
