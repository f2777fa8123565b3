import { useSyncExternalStore } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { CloudClient } from "../cloud/client";
import { topologyRequest } from "../graph/request";
import { createGraphView } from "../graph/view";
import { LocalRouterProvider } from "../local/hooks";
import type { LocalRouter } from "../local/router";
import { datasetKey, type GlobalKind } from "../records/kinds";
import { columnStore, NativeColumnarClient, PRIORITY } from "./index";
import { useDataset } from "./useDataset";

type Opened = readonly { database: string; kind: GlobalKind }[];

function DatasetProbe({ database, kind }: { database: string; kind: GlobalKind }) {
  useDataset(database, kind);
  return null;
}

/**
 * The development window's handle on the column store and the graph view,
 * for end-to-end tests while no page of the window shows a dataset: datasets
 * opened here go through `useDataset` as a view's would (manifest, offline
 * start, revalidation, toasts), in a root of their own over the page's router.
 */
export function columnarDevHooks(router: LocalRouter, cloud: CloudClient) {
  let opened: Opened = [];
  const listeners = new Set<() => void>();
  let root: Root | null = null;

  function Probes() {
    const list = useSyncExternalStore(
      (listener) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      () => opened,
    );
    return (
      <LocalRouterProvider router={router} cloud={cloud}>
        {list.map(({ database, kind }) => (
          <DatasetProbe key={datasetKey(database, kind)} database={database} kind={kind} />
        ))}
      </LocalRouterProvider>
    );
  }

  const store = () => columnStore();
  /** The visible records with one attribute's value each, once that attribute has settled. */
  async function read(key: string, attribute: string): Promise<[string, unknown][]> {
    await store().load(key, attribute, PRIORITY.column);
    const values = store().values(key, attribute);
    return store().visibleIndex(key).map((id) => [id, values.get(id) ?? null]);
  }

  return {
    /** Opens a database's dataset of one kind as a view would; answers its key. */
    open(database: string, kind: GlobalKind = "patent"): string {
      const key = datasetKey(database, kind);
      if (!opened.some((o) => datasetKey(o.database, o.kind) === key)) opened = [...opened, { database, kind }];
      root ??= createRoot(document.createElement("div"));
      root.render(<Probes />);
      for (const listener of listeners) listener();
      return key;
    },
    read,
    status: (key: string) => ({ status: store().status(key), exportVersion: store().exportVersion(key), error: store().error(key)?.message ?? null }),
    /** The cache's record of a dataset, as the desktop fetcher reads it. */
    cacheStatus(key: string) {
      const client = store().fetcher;
      return client instanceof NativeColumnarClient ? client.status(key) : Promise.resolve(null);
    },
    /** Lays out the co-occurrence graph of one attribute of a dataset in the graph view's workers. */
    async layOut(key: string, attribute: string) {
      const rows = await read(key, attribute);
      const values = new Map(rows);
      const request = topologyRequest(
        {
          type: "graph",
          relation: { kind: "cooccurrence", axis: { kind: "list", attribute: attribute as never }, minCount: 1 },
          groupBy: { kind: "community" },
          limit: 500,
          isolated: false,
        },
        rows.map(([id]) => id),
        { values: () => values },
      );
      const canvas = document.createElement("canvas");
      canvas.width = 480;
      canvas.height = 320;
      let fallback: string | null = null;
      const stages = new Set<string>();
      // The view starts its workers as it is made: note each one's address and type on the way.
      const workers: { url: string; type: string }[] = [];
      const Native = window.Worker;
      window.Worker = class extends Native {
        constructor(url: string | URL, options?: WorkerOptions) {
          super(url, options);
          workers.push({ url: String(url), type: options?.type ?? "classic" });
        }
      };
      let view: ReturnType<typeof createGraphView>;
      try {
        view = createGraphView({ canvas, onFallback: (reason) => (fallback = reason), onProgress: (stage) => stages.add(stage) });
      } finally {
        window.Worker = Native;
      }
      try {
        const { topology, layout } = await view.show(request);
        return {
          nodes: Array.from(topology.nodes, (n) => request.labels[n]),
          edges: topology.sources.length,
          positions: Array.from(layout.positions).every(Number.isFinite) ? layout.positions.length : -1,
          onMainThread: view.onMainThread,
          fallback,
          stages: [...stages],
          workers,
        };
      } finally {
        view.destroy();
      }
    },
  };
}
