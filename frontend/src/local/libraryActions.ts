import type { Platform } from "../platform/types";
import { trashList, type TrashRow } from "./history/trashRows";
import type { LocalData } from "./localData";
import type { NativeOptimisticStore, StepCount } from "./storeClient";

/** What the library views do with local databases and folders. */
export interface LibraryActions {
  exportDatabase(id: string): Promise<unknown>;
  /** Imports an archive chosen in the open dialog; nothing when cancelled. Its steps reach `onProgress`. */
  importDatabase(onProgress?: (step: StepCount) => void): Promise<{ id: string; name: string } | undefined>;
  /** Answers the new folder's id. */
  createFolder(name: string, parent?: string | null): Promise<string>;
  /** What is in the local trash, for the trash view. */
  trash: { subscribe(listener: () => void): () => void; snapshot(): TrashRow[] };
}

let actions: LibraryActions | null = null;
let optimistic: NativeOptimisticStore | null = null;

export function libraryActions(): LibraryActions {
  if (!actions) throw new Error("the library actions are not installed");
  return actions;
}

export function optimisticStore(): NativeOptimisticStore {
  if (!optimistic) throw new Error("the optimistic-insert store is not installed");
  return optimistic;
}

export function installOptimisticStore(store: NativeOptimisticStore): void {
  optimistic = store;
}

export function createLibraryActions(platform: Platform, data: LocalData): LibraryActions {
  const client = data.client;
  return {
    async exportDatabase(id) {
      const name = data.infos.get(id)?.name ?? "";
      return client.exportDatabaseToFile(id, `${name || "database"}.zip`);
    },
    async importDatabase(onProgress) {
      const imported = await client.importDatabasePicked(onProgress);
      if (!imported) return undefined;
      await data.refresh();
      return { id: imported.id, name: imported.name };
    },
    async createFolder(name, parent) {
      return (await client.createFolder(name, parent)).id;
    },
    trash: trashList(data),
  };
}

export function installLibraryActions(platform: Platform, data: LocalData): void {
  actions = createLibraryActions(platform, data);
}
