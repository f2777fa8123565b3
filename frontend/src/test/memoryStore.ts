import type { KeyValueStore } from "../platform/types";

/** A key-value store in memory; `failWrites` makes every write reject as a locked keyring does. */
export function memoryStore(options: { failWrites?: boolean } = {}): KeyValueStore & { values: Map<string, string> } {
  const values = new Map<string, string>();
  return {
    values,
    get: async (key) => values.get(key) ?? null,
    set: async (key, value) => {
      if (options.failWrites) throw new Error("keyring locked");
      values.set(key, value);
    },
    delete: async (key) => void values.delete(key),
  };
}
