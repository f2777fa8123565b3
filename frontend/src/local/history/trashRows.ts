import type { LocalData } from "../localData";
import { trashLabel } from "./labels";
import { WEEK_MS } from "./operationHistory";
import { TRASH_LISTS, deletionLabel } from "./texts";
import { isRow, texts } from "./types";

/** One line of the trash view for something kept on this computer. */
export interface TrashRow {
  _id: string;
  kind: string;
  label: string;
  count: number;
  names: string[];
  database: { id: string; name: string } | null;
  folder: { id: string; name: string } | null;
  agent: { id: string; title: string } | null;
  cause: string | null;
  deletedAt: number;
  purgeAt: number;
  step: string | null;
  user: "";
  app: null;
  local: true;
}

type Place = { id: string; name: string } | null;

/** Everything local in the trash, newest first; what went with a trashed parent is listed under it. */
export function trashRows(data: Pick<LocalData, "databases" | "folders" | "trashEntries" | "agentTitles">): TrashRow[] {
  const folders = new Map(data.folders.map((f) => [f.id, f]));
  const place = (id: string | null | undefined): Place => {
    const folder = id ? folders.get(id) : undefined;
    return folder ? { id: folder.id, name: folder.name } : null;
  };
  const withParent = (parent: string | null | undefined, at: number) => !!parent && folders.get(parent)?.deletedAt === at;
  const row = (fields: Omit<TrashRow, "purgeAt" | "user" | "app" | "local">): TrashRow => ({
    ...fields,
    purgeAt: fields.deletedAt + WEEK_MS,
    user: "",
    app: null,
    local: true,
  });
  const out: TrashRow[] = [];
  for (const folder of data.folders) {
    const at = folder.deletedAt;
    if (typeof at !== "number" || withParent(folder.parent, at)) continue;
    const count = 1 + data.folders.filter((f) => f.id !== folder.id && f.deletedAt === at).length + data.databases.filter((d) => d.deletedAt === at).length;
    out.push(
      row({ _id: folder.id, kind: "folder", label: deletionLabel("folder", [folder.name], 1), count, names: [folder.name], database: null, folder: place(folder.parent), agent: null, cause: null, deletedAt: at, step: null }),
    );
  }
  for (const database of data.databases) {
    const at = database.deletedAt;
    if (typeof at === "number") {
      if (!withParent(database.parent, at))
        out.push(
          row({
            _id: database.id,
            kind: "database",
            label: deletionLabel("database", [database.name], 1),
            count: 1,
            names: [database.name],
            database: { id: database.id, name: database.name },
            folder: place(database.parent),
            agent: null,
            cause: null,
            deletedAt: at,
            step: null,
          }),
        );
      continue;
    }
    for (const entry of data.trashEntries.get(database.id) ?? []) {
      const trash = isRow(entry.trash) ? entry.trash : {};
      const agent = typeof entry.agent === "string" ? { id: entry.agent, title: data.agentTitles.get(entry.agent) ?? "" } : null;
      out.push(
        row({
          _id: `${database.id}:${entry._id}`,
          kind: String(trash.kind ?? ""),
          label: typeof entry.label === "string" && entry.label !== "" ? entry.label : trashLabel(trash),
          count: texts(trash[TRASH_LISTS[String(trash.kind)] ?? "records"]).length,
          names: texts(trash.names),
          database: { id: database.id, name: database.name },
          folder: place(database.parent),
          agent,
          cause: typeof entry.cause === "string" ? entry.cause : null,
          deletedAt: entry.deletedAt,
          step: typeof entry.step === "string" ? entry.step : null,
        }),
      );
    }
  }
  return out.sort((a, b) => b.deletedAt - a.deletedAt);
}

/** The trash list for a view: a snapshot that stays the same object until local data changes. */
export function trashList(data: LocalData): { subscribe(listener: () => void): () => void; snapshot(): TrashRow[] } {
  let version = -1;
  let rows: TrashRow[] = [];
  return {
    subscribe: (listener) => data.subscribe(listener),
    snapshot() {
      if (version !== data.version) {
        version = data.version;
        rows = trashRows(data);
      }
      return rows;
    },
  };
}
