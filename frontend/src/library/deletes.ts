// Deleting with a way back: databases and folders go to the trash (or are
// gone for good), and deletions inside a database can be undone for exactly
// that step.
import type { Notifier } from "../notify";
import { removedToast } from "./texts";

type Mutate = (name: string, args: Record<string, unknown>) => Promise<unknown>;
type Row = Record<string, unknown>;

const isRow = (value: unknown): value is Row => value !== null && typeof value === "object" && !Array.isArray(value);
const messageOf = (error: unknown): string | undefined => (error instanceof Error && error.message ? error.message : typeof error === "string" ? error : undefined);
const UNDO_MS = 10_000;

let counter = 0;
const noticeId = (what: string) => `${what}-${Date.now()}-${++counter}`;

export const freshStep = (): string => crypto.randomUUID();

export interface UndoableDelete {
  mutate: Mutate;
  notifier: Notifier;
  database: string;
  /** Shown in the toast. */
  name: string;
  /** Runs the deletion as the given step. */
  run(step: string): Promise<unknown>;
  failure: string;
}

/** Runs a deletion inside a database as a fresh step; its toast's "Undo" undoes that step and nothing later. */
export async function undoableDelete({ mutate, notifier, database, name, run, failure }: UndoableDelete): Promise<boolean> {
  const step = freshStep();
  try {
    await run(step);
  } catch (error) {
    notifier.error({ id: noticeId("delete"), title: failure, description: messageOf(error) });
    return false;
  }
  const undo = async () => {
    let result: unknown;
    try {
      result = await mutate("operations:undo", { database, expected: step });
    } catch (error) {
      result = { status: "refused", message: messageOf(error) };
    }
    if (!isRow(result) || result.status === "refused")
      notifier.error({ id: noticeId("undo"), title: "Can't undo", description: isRow(result) && typeof result.message === "string" ? result.message : undefined });
  };
  notifier.show({ id: noticeId("delete"), title: `Deleted "${name}"`, action: { label: "Undo", onClick: () => void undo() }, duration: UNDO_MS });
  return true;
}

const SETTINGS_LISTS = { sort: ["sorting", "mobileSorting"], filter: ["filters", "mobileFilters"], column: ["columns", "mobileColumns"] } as const;

/** A table page's settings without any reference to one column (a deleted product); the same object when nothing refers to it. */
export function settingsWithout(settings: Row, column: string): Row {
  const out: Row = { ...settings };
  let changed = false;
  const drop = (key: string, refers: (entry: unknown) => boolean) => {
    const value = settings[key];
    if (Array.isArray(value)) {
      const kept = value.filter((entry) => !refers(entry));
      if (kept.length !== value.length) (out[key] = kept), (changed = true);
    } else if (value !== undefined && refers(value)) {
      out[key] = null;
      changed = true;
    }
  };
  for (const key of SETTINGS_LISTS.sort) drop(key, (e) => isRow(e) && e.attribute === column);
  for (const key of SETTINGS_LISTS.filter) drop(key, (e) => isRow(e) && e.columnId === column);
  for (const key of SETTINGS_LISTS.column) drop(key, (e) => isRow(e) && e.id === column);
  return changed ? out : settings;
}

export interface ProductDelete extends Omit<UndoableDelete, "run" | "failure"> {
  product: string;
  /** The table pages whose settings drop the product at once, before the backend answers. */
  pages?: readonly { _id: string; type?: string; settings?: Row }[];
  applyOptimistic?: (page: string, settings: Row) => void;
}

/** A product's undoable delete: its columns, sorts and filters leave every table page straight away. */
export function deleteProduct({ product, pages = [], applyOptimistic, ...rest }: ProductDelete): Promise<boolean> {
  for (const page of pages) {
    if (page.type !== "table" || !isRow(page.settings)) continue;
    const next = settingsWithout(page.settings, product);
    if (next !== page.settings) applyOptimistic?.(page._id, next);
  }
  return undoableDelete({
    ...rest,
    failure: "Failed to delete product",
    run: (step) => rest.mutate("products:remove", { database: rest.database, product, step }),
  });
}

/** A page's undoable delete: it goes to the trash with the record pages that belong to it. */
export function deletePage({ page, ...rest }: Omit<UndoableDelete, "run" | "failure"> & { page: string }): Promise<boolean> {
  return undoableDelete({ ...rest, failure: "Failed to delete page", run: (step) => rest.mutate("pages:remove", { database: rest.database, page, step }) });
}

/** Records' undoable removal from a database (the action's own road: cloud or this computer). */
export function removeRecords({ act, object, records, ...rest }: Omit<UndoableDelete, "run" | "failure"> & { act: Mutate; object: string; records: string[] }): Promise<boolean> {
  return undoableDelete({ ...rest, failure: "Failed to remove", run: (step) => act("records:remove", { database: rest.database, object, records, step }) });
}

/** What one restore answered. */
export interface RestoreOutcome {
  restored: number;
  movedLocal: boolean;
  movedCloud: boolean;
  renamed: string[];
}

export function readRestore(result: unknown, local: boolean): RestoreOutcome {
  const row = isRow(result) ? result : {};
  const restored = typeof row.restored === "number" ? row.restored : isRow(result) ? 1 : 0;
  // A local database or folder always comes back to the library; a cloud one says whether it left its folder.
  const moved = local ? (row.kind === "database" || row.kind === "folder") && restored > 0 : row.moved === true;
  const renamed = (Array.isArray(row.renamed) ? row.renamed : []).filter(isRow).map((r) => r.to).filter((t): t is string => typeof t === "string");
  return { restored, movedLocal: moved && local, movedCloud: moved && !local, renamed };
}

/** The toast after restores: failures first, then what moved, a new name, or plain success. */
export function restoreSummary(outcomes: readonly RestoreOutcome[], errors: readonly string[]): { ok: boolean; title: string; description?: string } {
  const restored = outcomes.reduce((n, o) => n + o.restored, 0);
  if (errors.length > 0 || restored === 0) {
    const description = errors.find((e) => e !== GONE_FROM_TRASH) ?? errors[0];
    return { ok: false, title: "Could not restore", description };
  }
  if (outcomes.some((o) => o.movedCloud)) return { ok: true, title: "Restored to the library. Access through the folder no longer applies." };
  if (outcomes.some((o) => o.movedLocal)) return { ok: true, title: "Restored to the library." };
  const renamed = outcomes.flatMap((o) => o.renamed)[0];
  return { ok: true, title: renamed !== undefined ? `Restored as "${renamed}"` : "Restored" };
}

export const GONE_FROM_TRASH = "That item is no longer in the trash.";

/** Restores trash operations and toasts the one summary. */
export async function restoreOperations(mutate: Mutate, notifier: Notifier, operations: readonly { operation: unknown; local: boolean; members?: string[] }[]): Promise<void> {
  const outcomes: RestoreOutcome[] = [];
  const errors: string[] = [];
  for (const { operation, local, members } of operations) {
    try {
      outcomes.push(readRestore(await mutate("operations:restore", members ? { operation, members } : { operation }), local));
    } catch (error) {
      errors.push(messageOf(error) ?? "");
    }
  }
  const summary = restoreSummary(outcomes, errors);
  const notice = { id: noticeId("restore"), title: summary.title, description: summary.description, duration: UNDO_MS };
  if (summary.ok) notifier.show(notice);
  else notifier.error(notice);
}

export interface LibraryDelete {
  mutate: Mutate;
  notifier: Notifier;
  kind: "database" | "folder";
  id: string;
  name: string | undefined;
  local: boolean;
  permanent: boolean;
  /** Called before the deletion when the open page lies inside what goes. */
  leave?: () => void;
}

const goneListeners = new Set<(database: string) => void>();
/** Told of each database deleted from the library, so that what shows its contents elsewhere (its agents' windows) lets it go. */
export function onDatabaseDeleted(listener: (database: string) => void): () => void {
  goneListeners.add(listener);
  return () => void goneListeners.delete(listener);
}

/** Deletes a database or folder from the library; a trash answer offers "Undo", which restores it. */
export async function deleteFromLibrary({ mutate, notifier, kind, id, name, local, permanent, leave }: LibraryDelete): Promise<void> {
  leave?.();
  const fallback = kind === "folder" ? "Untitled folder" : "Untitled database";
  let operation: unknown;
  try {
    operation = await mutate(kind === "folder" ? "folders:remove" : "databases:remove", kind === "folder" ? { folder: id } : { database: id });
  } catch (error) {
    notifier.error({ id: noticeId("delete"), title: kind === "folder" ? "Failed to delete folder" : "Failed to delete database", description: messageOf(error) });
    return;
  }
  if (kind === "database") for (const listener of [...goneListeners]) listener(id);
  if (operation === null || operation === undefined) {
    notifier.show({ id: noticeId("delete"), title: removedToast(name, permanent, fallback), duration: UNDO_MS });
    return;
  }
  const restore = () => restoreOperations(mutate, notifier, [{ operation, local }]);
  notifier.show({ id: noticeId("delete"), title: removedToast(name, false, fallback), action: { label: "Undo", onClick: () => void restore() }, duration: UNDO_MS });
}
