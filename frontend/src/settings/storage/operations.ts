import type { CloudClient } from "../../cloud/client";
import { LocalStoreClient } from "../../local/storeClient";
import type { Platform } from "../../platform/types";
import { warn } from "../../local/errors";
import type { LocalDatabaseOperations } from "../SettingsHost";
import { syncToCloud } from "./toCloud";
import { convertToLocal, type ToLocalContext } from "./toLocal";

/** The desktop's operations on its databases, for the storage section. */
export function localDatabaseOperations(ctx: ToLocalContext & { exportBundle(id: string): Promise<Uint8Array> }): LocalDatabaseOperations {
  return {
    list: async () => (await ctx.local.listDatabases()).filter((db) => !db.deletedAt),
    async syncToCloud(id, progress) {
      const result = await syncToCloud(ctx, id, progress);
      // A copy that left value rows behind is not the whole database: the local one stays.
      if (result.skipped > 0) return { skipped: result.skipped, finalized: false };
      try {
        await result.finalize();
        await ctx.refresh();
        return { skipped: 0, finalized: true };
      } catch (error) {
        warn("local copy removal failed", error);
        return { skipped: 0, finalized: false };
      }
    },
    convertToLocal: (cloudId, progress) => convertToLocal(ctx, cloudId, progress),
    exportBundle: (id) => ctx.exportBundle(id),
  };
}

/** What the desktop adds to the settings host: its own databases, and where archives are saved. */
export function desktopHostParts(platform: Platform | null, cloud: CloudClient): { local?: LocalDatabaseOperations; saving?: Platform } {
  if (!platform) return {};
  if (platform.kind !== "desktop") return { saving: platform };
  const store = new LocalStoreClient();
  return {
    saving: platform,
    // The local-data layer follows the store's change news, so its index catches up by itself.
    local: localDatabaseOperations({ cloud, local: store, refresh: async () => {}, fetch: (url, init) => fetch(url, init), exportBundle: (id) => store.exportDatabase(id) }),
  };
}
