import type { Platform } from "../platform/types";
import type { NativeOptimisticStore } from "../local/storeClient";
import { NativeColumnarClient, nativeInsertPersistence } from "./native";
import { ColumnStore } from "./store";
import { WebColumnFetcher, webInsertPersistence } from "./web";

export { ColumnStore, PRIORITY } from "./store";
export type { DatasetStatus } from "./dataset";
export { NativeColumnarClient } from "./native";
export type { Manifest, ManifestEntry } from "./types";

let installed: ColumnStore | null = null;

/** The one column store of the page. */
export function columnStore(): ColumnStore {
  if (!installed) throw new Error("the column store is not installed");
  return installed;
}

export function installColumnStore(store: ColumnStore | null): void {
  installed = store;
}

/**
 * Start-up: the desktop reads column files through the back end's cache and
 * keeps pending inserts there; the web fetches the addresses itself.
 */
export function installColumnar(platform: Platform, optimistic: NativeOptimisticStore): ColumnStore {
  if (platform.kind === "desktop") {
    const client = new NativeColumnarClient();
    platform.columnar = client;
    installed = new ColumnStore(client, nativeInsertPersistence(optimistic));
  } else {
    installed = new ColumnStore(new WebColumnFetcher(), webInsertPersistence());
  }
  return installed;
}
