// Files of the databases on this computer that were stored but never read, or
// whose reading the last page did not finish, are read again at start.
import type { PendingFile } from "./extractionBoard";
import { officeFormatOf } from "./office";
import { isSidecarKey, layoutKey, markdownKey } from "./types";

const READ_TYPES = new Set(["application/pdf", "image/png", "image/jpeg", "image/gif", "image/webp", "text/plain", "text/markdown"]);

/** Whether the local reading takes files of this type and name. */
export function isReadable(type: string, name: string): boolean {
  const essence = type.split(";")[0].trim().toLowerCase();
  return READ_TYPES.has(essence) || officeFormatOf(name, essence) !== null;
}

export interface ResumeSource {
  listDatabases(): Promise<{ id: string }[]>;
  mediaList(db: string): Promise<unknown[]>;
}

interface MediaRow {
  key?: unknown;
  name?: unknown;
  mime?: unknown;
}

/** The files to read: those with no layout at all, and those the page before left waiting or half read. */
export async function unreadFiles(source: ResumeSource, pending: readonly PendingFile[]): Promise<PendingFile[]> {
  const found = new Map<string, PendingFile>();
  const add = (file: PendingFile) => found.set(`${file.db}\n${file.key}`, file);
  const databases = await source.listDatabases();
  const live = new Set(databases.map((d) => d.id));
  for (const { id: db } of databases) {
    let rows: unknown[];
    try {
      rows = await source.mediaList(db);
    } catch {
      continue;
    }
    const keys = new Set(rows.map((r) => (r as MediaRow).key).filter((k): k is string => typeof k === "string"));
    for (const row of rows as MediaRow[]) {
      const { key, name, mime } = row;
      if (typeof key !== "string" || isSidecarKey(key)) continue;
      const file = { db, key, name: typeof name === "string" ? name : "", type: typeof mime === "string" ? mime : "" };
      if (!keys.has(layoutKey(key)) && !keys.has(markdownKey(key)) && isReadable(file.type, file.name)) add(file);
    }
  }
  for (const file of pending) if (live.has(file.db)) add(file);
  return [...found.values()];
}
