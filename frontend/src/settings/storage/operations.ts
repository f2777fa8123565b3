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
