import { ConvexClient } from "convex/browser";
import { makeFunctionReference } from "convex/server";
import type { Args, CloudClient, CloudConnectionState, FunctionName, TokenFetcher } from "./client";

/** The cloud client over the backend's own websocket client. */
export class LiveCloudClient implements CloudClient {
  readonly #client: ConvexClient;

  constructor(address: string, options: { webSocketConstructor?: typeof WebSocket } = {}) {
    this.#client = new ConvexClient(address, {
      unsavedChangesWarning: false,
      // Loopback addresses of a development back end are not deployment URLs.
      skipConvexDeploymentUrlCheck: true,
      ...options,
    });
  }

  query<T>(name: FunctionName, args: Args = {}): Promise<T> {
    return this.#client.query(makeFunctionReference<"query">(name), args) as Promise<T>;
  }

  mutation<T>(name: FunctionName, args: Args = {}): Promise<T> {
    return this.#client.mutation(makeFunctionReference<"mutation">(name), args) as Promise<T>;
  }

  action<T>(name: FunctionName, args: Args = {}): Promise<T> {
    return this.#client.action(makeFunctionReference<"action">(name), args) as Promise<T>;
  }

  watch<T>(name: FunctionName, args: Args, onValue: (value: T) => void, onError?: (error: Error) => void): () => void {
    const stop = this.#client.onUpdate(makeFunctionReference<"query">(name), args, (v) => onValue(v as T), onError);
    return () => stop();
  }

  setAuth(fetchToken: TokenFetcher, onChange?: (authenticated: boolean) => void): void {
    this.#client.setAuth(fetchToken, onChange);
  }

  clearAuth(): void {
    this.#client.client.clearAuth();
  }

  connectionState(): CloudConnectionState {
    return this.#client.connectionState();
  }

  subscribeToConnectionState(listener: (state: CloudConnectionState) => void): () => void {
    return this.#client.subscribeToConnectionState(listener);
  }

  close(): Promise<void> {
    return this.#client.close();
  }
}
