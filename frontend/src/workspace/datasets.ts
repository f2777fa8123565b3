import { useEffect } from "react";
import { columnStore, type ColumnStore } from "../columnar";
import { useDataset, type DatasetView } from "../columnar/useDataset";
import type { GlobalKind } from "../records";

/** The installed column store, or null where none is (a view outside the started application). */
export function installedColumnStore(): ColumnStore | null {
  try {
    return columnStore();
  } catch {
    return null;
  }
}

/** A dataset of the database with its index loading; the view re-renders as it arrives. */
export function useDatasetIndex(database: string, kind: GlobalKind, store: ColumnStore): DatasetView {
  const view = useDataset(database, kind, store);
  const initialized = store.isInitialized(view.key);
  useEffect(() => {
    if (initialized) void store.ensureIndex(view.key);
  }, [store, view.key, initialized]);
  return view;
}
