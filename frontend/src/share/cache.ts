import { useMemo } from "react";
import { create } from "zustand";
import type { AccessEntry } from "./access";

export type ShareKind = "database" | "folder" | "skill";

/**
 * Access lists changed here and not yet confirmed by the backend, by kind and
 * id. The item and every list of its kind show these at once; a failed call
 * drops its entry, so they show the backend's list again.
 */
export const useAccessOverrides = create<{ lists: Record<string, AccessEntry[]> }>(() => ({ lists: {} }));

const keyOf = (kind: ShareKind, id: string) => `${kind}:${id}`;

export function overrideAccess(kind: ShareKind, id: string, list: AccessEntry[]): void {
  useAccessOverrides.setState((s) => ({ lists: { ...s.lists, [keyOf(kind, id)]: list } }));
}

export function dropOverride(kind: ShareKind, id: string): void {
  useAccessOverrides.setState((s) => {
    const lists = { ...s.lists };
    delete lists[keyOf(kind, id)];
    return { lists };
  });
}

/** The access list an item shows: the pending change, else the backend's. */
export function useShownAccess(kind: ShareKind, id: string | undefined, backend: AccessEntry[]): AccessEntry[] {
  return useAccessOverrides((s) => (id === undefined ? undefined : s.lists[keyOf(kind, id)])) ?? backend;
}

/** A cached list of items of one kind with the pending access changes laid over. */
export function withPendingAccess<T extends { _id?: string; id?: string }>(
  kind: ShareKind,
  items: readonly T[],
  lists: Record<string, AccessEntry[]> = useAccessOverrides.getState().lists,
): (T & { access?: unknown })[] {
  return items.map((item) => {
    const list = lists[keyOf(kind, String(item._id ?? item.id ?? ""))];
    return list ? { ...item, access: list } : item;
  });
}

/** The same for a view's list, shown again whenever a change is laid over or taken back. */
export function usePendingAccess<T extends { _id?: string; id?: string }>(kind: ShareKind, items: readonly T[]): (T & { access?: unknown })[] {
  const lists = useAccessOverrides((s) => s.lists);
  return useMemo(() => withPendingAccess(kind, items, lists), [kind, items, lists]);
}
