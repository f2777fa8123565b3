/** What the local-data layer asks of the local operation history (undo, redo and trash). */
export interface LocalHistory {
  /** The undo and redo tops of one database. */
  getStack(db: string): Promise<{ undo: unknown; redo: unknown }>;
  /** Finalizes old trash entries and purges trashed databases and folders past their time. */
  purge(): Promise<void>;
}

/** Until the history is installed: empty stacks and nothing to purge. */
export const emptyHistory: LocalHistory = {
  getStack: async () => ({ undo: null, redo: null }),
  purge: async () => {},
};
