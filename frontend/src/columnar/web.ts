import { columnarInsertsKey } from "../settings/keys";
import type { ColumnAnswer, ColumnFetcher, ColumnRequest, InsertPersistence } from "./types";

/** Column files straight from their presigned addresses, six at a time. */
export class WebColumnFetcher implements ColumnFetcher {
  readonly concurrency = 6;
  readonly needsUrl = true;
  readonly #fetch: typeof fetch;

  constructor(fetchImpl: typeof fetch = (...args) => fetch(...args)) {
    this.#fetch = fetchImpl;
  }

  async getColumnBytes({ url, fresh }: ColumnRequest): Promise<ColumnAnswer> {
    if (!url) throw new Error("Missing url for column fetch");
    const response = await this.#fetch(url, fresh ? { cache: "no-store" } : {});
    if (response.status === 404) return { kind: "empty" };
    if (response.status === 403) return { kind: "expired" };
    if (!response.ok) throw new Error(`Failed to fetch: ${response.status}`);
    return { kind: "bytes", bytes: new Uint8Array(await response.arrayBuffer()) };
  }
}

/** Web: a dataset's inserts in local storage, the record removed when none are left. */
export function webInsertPersistence(storage: Storage = window.localStorage): InsertPersistence {
  return {
    async load(key) {
      try {
        const ids: unknown = JSON.parse(storage.getItem(columnarInsertsKey(key)) ?? "[]");
        return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === "string") : [];
      } catch {
        return [];
      }
    },
    save(key, inserts) {
      if (inserts.length === 0) storage.removeItem(columnarInsertsKey(key));
      else storage.setItem(columnarInsertsKey(key), JSON.stringify(inserts));
    },
  };
}
