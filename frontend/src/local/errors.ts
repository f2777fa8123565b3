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

export const TRASHED_DATABASE = "That database is in the trash. Restore it to continue.";
export const MIXED_FOLDERS = "Device-local and shared folders cannot be changed in one call.";
export const MIXED_TAGS = "Device-local and shared tags cannot be changed in one call.";
export const CLOUD_CONVERSATION = "This conversation is stored in the cloud, so it is saved through its turns.";
export const FOLDER_IN_SHARED = "A device-local folder cannot be created inside a shared folder.";
export const FOLDER_MOVE = "Device-local folders can only nest inside other device-local folders.";
export const DATABASE_MOVE = "A database stored on this device can only move into device-local folders.";
export const NO_SCOPE = "local mutation without local scope: ";
export const UNROUTABLE_MUTATION = "unroutable local mutation: ";
export const UNROUTABLE_ACTION = "unroutable local action: ";
