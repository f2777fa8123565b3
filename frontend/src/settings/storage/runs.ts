import type { CloudClient } from "../../cloud/client";
import type { CloudDatabase } from "../PoliciesSection";
import type { LocalDatabaseOperations } from "../SettingsHost";
import { rows } from "./cloudReader";

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export interface DownloadOutcome {
  /** Cloud copies kept because other people can reach them. */
  shared: string[];
  /** Cloud copies kept because they have apps. */
  keptForApps: string[];
  apps: number;
  /** Cloud copies kept because the conversion left something behind. */
  incomplete: string[];
  converted: string[];
  failed: number;
  skipped: number;
  count: number;
}

/** Every access entry is the user's own: nobody else loses anything when the cloud copy goes. */
const onlyOwn = (db: CloudDatabase, userId: string | null) =>
  (db.access ?? []).every((entry) => entry.group === undefined && userId !== null && entry.user === userId);

/** Converts the cloud databases one after another and decides which cloud copies may go. */
export async function downloadAll(
  ops: LocalDatabaseOperations,
  cloud: CloudClient,
  databases: CloudDatabase[],
  userId: string | null,
  percent: (value: number) => void,
): Promise<DownloadOutcome> {
  const out: DownloadOutcome = { shared: [], keptForApps: [], apps: 0, incomplete: [], converted: [], failed: 0, skipped: 0, count: databases.length };
  for (const [index, db] of databases.entries()) {
    try {
      const result = await ops.convertToLocal(db._id, (fraction) => percent(((index + fraction) / databases.length) * 100));
      out.converted.push(db._id);
      out.skipped += result.skipped;
      const apps = rows(await cloud.query("apps:getManyByDatabases", { databases: [db._id] }));
      if (apps.length > 0) {
        out.keptForApps.push(db._id);
        out.apps += apps.length;
      } else if (!onlyOwn(db, userId)) out.shared.push(db._id);
      else if (result.skipped === 0 && result.historyCarried !== false) await result.finalize();
      else out.incomplete.push(db._id);
    } catch (error) {
      console.warn("convert to local failed", error);
      out.failed += 1;
    }
  }
  return out;
}

export interface Notice {
  text: string;
  error: boolean;
}

export function downloadNotices(out: DownloadOutcome): Notice[] {
  const notices: Notice[] = [];
  if (out.keptForApps.length === 1)
    notices.push({
      text: `The cloud copy is kept because it has ${out.apps === 1 ? "1 app, which runs" : `${out.apps} apps, which run`} only in the Zentrova cloud.`,
      error: false,
    });
  else if (out.keptForApps.length > 1)
    notices.push({ text: `${out.keptForApps.length} cloud copies are kept because they have apps, which run only in the Zentrova cloud.`, error: false });
  if (out.failed > 0) notices.push({ text: `${out.failed} of ${out.count} could not be converted. Those cloud copies are unchanged.`, error: true });
  if (out.skipped > 0) notices.push({ text: `Converted, but ${plural(out.skipped, "attachment", "attachments")} could not be carried over.`, error: false });
  return notices;
}

export interface SyncOutcome {
  /** Synced, but their local copy stays. */
  uploaded: string[];
  failed: number;
  skipped: number;
  count: number;
}

export async function syncAll(ops: LocalDatabaseOperations, ids: string[], percent: (value: number) => void): Promise<SyncOutcome> {
  const out: SyncOutcome = { uploaded: [], failed: 0, skipped: 0, count: ids.length };
  for (const [index, id] of ids.entries()) {
    try {
      const result = await ops.syncToCloud(id, (fraction) => percent(((index + fraction) / ids.length) * 100));
      out.skipped += result.skipped;
      if (!result.finalized) out.uploaded.push(id);
    } catch (error) {
      console.warn("sync to cloud failed", error);
      out.failed += 1;
    }
  }
  return out;
}

export function syncNotices(out: SyncOutcome): Notice[] {
  const notices: Notice[] = [];
  if (out.failed > 0) notices.push({ text: `${out.failed} of ${out.count} could not be synced. Those local copies are unchanged.`, error: true });
  if (out.skipped > 0) notices.push({ text: `Synced to cloud, but ${plural(out.skipped, "value", "values")} could not be carried over.`, error: false });
  if (out.uploaded.length > 0)
    notices.push({
      text: `Synced to cloud, but ${out.uploaded.length} local ${out.uploaded.length === 1 ? "copy" : "copies"} could not be removed from this device.`,
      error: false,
    });
  return notices;
}
