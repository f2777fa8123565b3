import { useCallback, useEffect, useSyncExternalStore } from "react";
import { useCloudQuery, useLocalData, useQueryCall } from "../local/hooks";
import { useNotifier } from "../notify";
import { useConnectionStore } from "../stores";
import { datasetKey, type GlobalKind } from "../records/kinds";
import { columnStore } from "./index";
import { NativeColumnarClient, watchOfflineStart, watchRevalidation } from "./native";
import type { DatasetStatus } from "./dataset";
import type { ColumnStore } from "./store";
import type { Manifest } from "./types";

type Removals = { removed?: unknown } | null | undefined;

const removalLists = (answer: Removals): string[][] =>
  Array.isArray(answer?.removed) ? answer.removed.filter(Array.isArray).map((list: unknown[]) => list.filter((id): id is string => typeof id === "string")) : [];

function apply(store: ColumnStore, key: string, manifest: Manifest, removals: Removals) {
  const version = typeof manifest.exportVersion === "number" ? manifest.exportVersion : 0;
  store.initialize(key, manifest, version, removalLists(removals));
  store.fetcher.onManifest?.(key, manifest);
}

export interface DatasetView {
  key: string;
  store: ColumnStore;
  status: DatasetStatus;
  /** The database holds no dataset of this kind: the backend answered its manifest with none. */
  absent: boolean;
  /** Changes whenever anything of the dataset does; views use it as their change stamp. */
  stamp: string;
}

/**
 * A database's dataset of one record kind: initialised from the export's
 * manifest and removals, and re-read when the store finds the manifest stale.
 */
export function useDataset(database: string, kind: GlobalKind, store: ColumnStore = columnStore()): DatasetView {
  const key = datasetKey(database, kind);
  const args = { database, object: kind };
  const manifest = useCloudQuery<Manifest | null>("exports:getManifest", args);
  const removals = useCloudQuery<Removals>("exports:getRemovals", args);
  const call = useQueryCall();
  const { cloud } = useLocalData();
  const notifier = useNotifier();

  // Desktop: the cache answers while the cloud is out of reach, and is checked for changed columns on open and focus.
  useEffect(() => {
    const client = store.fetcher;
    if (!(client instanceof NativeColumnarClient)) return;
    const online = () => useConnectionStore.getState().online && cloud.connectionState().isWebSocketConnected;
    const stopOffline = watchOfflineStart(cloud, () => void client.offlineStart(store, database, [kind]));
    const stopRevalidation = watchRevalidation(() => void client.revalidate(store, key, notifier, online()));
    return () => {
      stopOffline();
      stopRevalidation();
    };
  }, [store, cloud, notifier, database, kind, key]);

  useEffect(() => {
    if (!manifest || removals === undefined) return;
    apply(store, key, manifest, removals);
    const client = store.fetcher;
    if (client instanceof NativeColumnarClient) {
      const online = useConnectionStore.getState().online && cloud.connectionState().isWebSocketConnected;
      void client.revalidate(store, key, notifier, online);
    }
  }, [store, key, manifest, removals, cloud, notifier]);

  useEffect(
    () =>
      store.onStaleManifest((stale) => {
        if (stale !== key) return;
        void Promise.all([call("exports:getManifest", args), call("exports:getRemovals", args)]).then(
          ([fresh, freshRemovals]) => {
            if (fresh) apply(store, key, fresh as Manifest, freshRemovals as Removals);
          },
          (error) => console.warn("manifest re-read failed", error),
        );
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [store, key, call],
  );

  const stamp = useSyncExternalStore(
    useCallback((listener) => store.subscribe(listener), [store]),
    () => {
      const v = store.versions(key);
      return `${store.status(key)}:${v.snapshot}:${v.record}`;
    },
  );
  return { key, store, status: store.status(key), absent: manifest === null, stamp };
}
