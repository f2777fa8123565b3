/** What the local-data layer asks of the local operation history (undo, redo and trash). */
export interface LocalHistory {
  /** The undo and redo tops of one database. */
  getStack(db: string): Promise<{ undo: unknown; redo: unknown }>;
  /** Finalizes old trash entries and purges trashed databases and folders past their time. */
  purge(): Promise<void>;
  /** "operations:restore", "operations:purge" or "operations:purgeMany" on local trash. */
  trash(name: string, args: Record<string, unknown>): Promise<unknown>;
  /** "operations:undo", "operations:redo" or "operations:retire" on one database. */
  step(name: string, db: string, args: Record<string, unknown>): Promise<unknown>;
  /** Drops the oldest undo entries past the history's length. */
  trim(db: string): Promise<void>;
}

const missing = async (): Promise<never> => {
  throw new Error("the local operation history is not installed");
};

/** Until the history is installed: empty stacks, nothing to purge or trim, and no undo. */
export const emptyHistory: LocalHistory = {
  getStack: async () => ({ undo: null, redo: null }),
  purge: async () => {},
  trash: missing,
  step: missing,
  trim: async () => {},
};
