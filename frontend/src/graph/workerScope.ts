/** The side of a message port a worker module serves: its global scope, or a port in tests. */
export interface WorkerScope {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: "message", listener: (event: MessageEvent) => void): void;
}

/** A message's `kind` when it is an object that names one. */
export function messageKind(data: unknown): string | null {
  return data && typeof data === "object" && typeof (data as { kind?: unknown }).kind === "string" ? (data as { kind: string }).kind : null;
}
