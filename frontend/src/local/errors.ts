export const LOCAL_REFUSAL =
  "This action is not available for a database stored on this device. Ask the agent in the chat window instead, which runs on your own provider.";
export const NO_RESOLVER = "no local resolver for ";

/** A call that the local store cannot answer for a database kept on this computer. */
export class LocalDatabaseUnsupportedError extends Error {
  constructor(reason: string) {
    super(reason);
    this.name = "LocalDatabaseUnsupportedError";
  }
}

/**
 * The store's rejection as an error: a `StoreError` object gives its message,
 * a text itself; anything else its text.
 */
export function storeError(value: unknown): Error {
  if (value instanceof Error) return value;
  if (value && typeof value === "object" && typeof (value as { message?: unknown }).message === "string")
    return new Error((value as { message: string }).message);
  return new Error(typeof value === "string" ? value : String(value));
}

export function warn(message: string, error?: unknown): void {
  console.warn(`[local] ${message}`, error);
}
