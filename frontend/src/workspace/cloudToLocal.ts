// Moving one cloud database to this computer from its workspace. The cloud copy is
// deleted only when nothing would be lost: no apps (they run only in the cloud), nobody
// else with access, and every attachment carried over.
import type { CloudClient } from "../cloud/client";
import type { CloudDatabase } from "../settings/PoliciesSection";
import type { LocalDatabaseOperations } from "../settings/SettingsHost";
import { downloadAll, downloadNotices, type Notice } from "../settings/storage/runs";

export const SWITCH_AFTER_MS = 900;
export const CONVERT_FAILED = "Could not convert to local. The cloud copy is unchanged.";
export const KEPT_SHARED = "The cloud copy is kept because other people have access. Delete it from Storage location when everyone has moved over.";

export const cloudToLocalTooltip = (desktop: boolean) =>
  `Download this database ${desktop ? "to this device" : "to this browser"} and stop syncing it to the cloud. Items in the trash are not copied.`;

export const downloadingText = (percent: number | null) => (percent === null ? "Downloaded" : `Downloading... (${Math.round(percent)}%)`);

export interface CloudToLocalOutcome {
  /** The new local copy; null when the conversion failed. */
  local: string | null;
  notices: Notice[];
}

/** Converts one cloud database and says what became of the cloud copy. */
export async function moveToLocal(ops: LocalDatabaseOperations, cloud: CloudClient, database: CloudDatabase, userId: string | null, percent: (value: number) => void): Promise<CloudToLocalOutcome> {
  let local: string | null = null;
  const counting: LocalDatabaseOperations = {
    ...ops,
    convertToLocal: async (id, progress) => {
      const result = await ops.convertToLocal(id, progress);
      local = result.id;
      return result;
    },
  };
  const out = await downloadAll(counting, cloud, [database], userId, percent);
  if (out.failed > 0 || local === null) return { local: null, notices: [{ text: CONVERT_FAILED, error: true }] };
  const notices = downloadNotices(out);
  if (out.shared.length > 0) notices.push({ text: KEPT_SHARED, error: false });
  return { local, notices };
}
