import type { DatabaseEntry, FolderEntry, TagEntry } from "./storeClient";

// Local registry entries in the shape the cloud's list queries answer, so
// the library lists both alike.
const ACCESS = [{ group: "org", permission: "full-access" }];
const live = (e: { deletedAt?: number | null }) => e.deletedAt === undefined || e.deletedAt === null;

export function databaseDocument(entry: DatabaseEntry) {
  return {
    _id: entry.id,
    _creationTime: entry.createdAt,
    org: "",
    name: entry.name,
    settings: {},
    access: ACCESS,
    updated_at: entry.updatedAt,
    metadata: { local: true, counts: entry.counts },
  };
}

export function folderDocument(folder: FolderEntry, folders: FolderEntry[], databases: DatabaseEntry[]) {
  return {
    _id: folder.id,
    _creationTime: folder.createdAt,
    org: "",
    name: folder.name,
    updated_at: folder.updatedAt,
    access: ACCESS,
    items: [
      ...folders.filter((f) => live(f) && f.parent === folder.id).map((f) => ({ type: "folder", id: f.id })),
      ...databases.filter((d) => live(d) && d.parent === folder.id).map((d) => ({ type: "database", id: d.id })),
    ],
  };
}

export function tagDocument(tag: TagEntry, databases: DatabaseEntry[]) {
  const liveIds = new Set(databases.filter(live).map((d) => d.id));
  return {
    _id: tag.id,
    _creationTime: tag.createdAt,
    user: "",
    org: "",
    name: tag.name,
    color: tag.color,
    updated_at: tag.updatedAt,
    databases: (tag.databases ?? []).filter((id) => liveIds.has(id)),
  };
}

/** The live local documents of one list query. */
export function localDocuments(
  name: string,
  lists: { databases: DatabaseEntry[]; folders: FolderEntry[]; tags: TagEntry[] },
): unknown[] {
  const { databases, folders, tags } = lists;
  if (name === "databases:getMany") return databases.filter(live).map(databaseDocument);
  if (name === "folders:getMany") return folders.filter(live).map((f) => folderDocument(f, folders, databases));
  return tags.map((t) => tagDocument(t, databases));
}
