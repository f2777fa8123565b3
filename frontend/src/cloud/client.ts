/** A function of the cloud backend, as "module:function". */
export type FunctionName = string;
export type Args = Record<string, unknown>;

export type TokenFetcher = (options: { forceRefreshToken: boolean }) => Promise<string | null | undefined>;

export interface CloudConnectionState {
  isWebSocketConnected: boolean;
  hasEverConnected: boolean;
}

/** The one road from the front end to the cloud backend's functions. */
export interface CloudClient {
  query<T = unknown>(name: FunctionName, args?: Args): Promise<T>;
  mutation<T = unknown>(name: FunctionName, args?: Args): Promise<T>;
  action<T = unknown>(name: FunctionName, args?: Args): Promise<T>;
  /** Calls `onValue` with each new value of a query; answers the function that stops watching. */
  watch<T = unknown>(name: FunctionName, args: Args, onValue: (value: T) => void, onError?: (error: Error) => void): () => void;
  setAuth(fetchToken: TokenFetcher, onChange?: (authenticated: boolean) => void): void;
  clearAuth(): void;
  connectionState(): CloudConnectionState;
  subscribeToConnectionState(listener: (state: CloudConnectionState) => void): () => void;
  close(): Promise<void>;
}
