import { useEffect, type ReactNode } from "react";
import type { StartupHooks } from "../bootstrap";
import type { CloudClient } from "../cloud/client";
import type { KeyValueStore } from "../platform/types";
import { installColumnar } from "../columnar";
import { installLocalSyncSources, LocalSyncSources } from "../documents/sources";
import { extractionBoard } from "../import/extractionBoard";
import { installUploadHook, resumeUnread, uploadFile, uploadHook } from "../import/upload";
import { useCloudAuthStore } from "../session/cloudAuth";
import { useSessionStatusStore } from "../session/status";
import { afterFirstView } from "../startup/firstView";
import { LocalRouterProvider } from "./hooks";
import { installLibraryActions, installOptimisticStore } from "./libraryActions";
import { LocalData, type LocalDataOptions } from "./localData";
import { OperationHistory } from "./history/operationHistory";
import { trashList } from "./history/trashRows";
import { LocalRouter } from "./router";
import { RebuildScheduler } from "./rebuild";
import { LocalStoreClient, NativeOptimisticStore } from "./storeClient";
import type { LocalWriteOptions } from "./writes";
import { mappingUpkeep } from "../patent/mapping/upkeep";

let resumed = false;

/** Reads the files the last run left unread, once per page and after the page has settled in. */
function resumeOnce(store: LocalStoreClient): void {
  if (resumed || typeof window === "undefined") return;
  resumed = true;
  const later = (run: () => void) => ("requestIdleCallback" in window ? window.requestIdleCallback(run, { timeout: 5_000 }) : setTimeout(run, 2_000));
  later(() => {
    resumeUnread(store, extractionBoard().pending()).catch((error: unknown) => console.warn("[local-extract] resuming unread files failed", error));
  });
}

/**
 * The local data layer's start-up steps: the optimistic-insert store, the
 * library actions, and the router that starts with the signed-in tree.
 */
export function createLocalDataHooks(options: LocalDataOptions = {}, write: LocalWriteOptions = {}, page: { resumeReading?: boolean } = {}): Partial<StartupHooks> {
  const store = new LocalStoreClient(mappingUpkeep);
  let dev = false;
  let documentsBase: string | undefined;
  let kv: KeyValueStore | null = null;
  let cloudClient: CloudClient | null = null;
  const rebuilds = new RebuildScheduler({ client: store, patentDocumentsBaseUrl: () => documentsBase, cloud: () => cloudClient });
  const data = new LocalData(store, { onDatabaseTouched: rebuilds.touch, ...options });
  if (!options.history) data.history = new OperationHistory(data, { recount: mappingUpkeep.recount });
  const router = new LocalRouter(data, {
    signInSettled: () => useSessionStatusStore.getState().status === "signedIn" && useCloudAuthStore.getState().authenticated,
    write,
  });
  return {
    installColumnar(platform) {
      const optimistic = new NativeOptimisticStore();
      installOptimisticStore(optimistic);
      installColumnar(platform, optimistic);
    },
    installLocalDataHooks(platform) {
      dev = platform.config.channel === "dev";
      documentsBase = platform.config.patentDocumentsBaseUrl;
      kv = platform.kv;
      // Documents of databases on this computer sync with the local store; all others with the cloud.
      installLocalSyncSources(new LocalSyncSources(store, (id) => data.databaseOf(id)));
      installUploadHook((database, file, opts) => uploadFile(database, file, { ...opts, store, cloud: cloudClient }));
    },
    installLibraryActions(platform) {
      installLibraryActions(platform, data);
    },
    LocalDataProvider: function LocalDataProvider({ children, cloud }: { children: ReactNode; cloud: CloudClient }) {
      router.attachCloud(cloud);
      cloudClient = cloud;
      useEffect(() => {
        // Once per page: a second mount (strict mode, a new sign-in) finds it running.
        void data.start();
        if (page.resumeReading) resumeOnce(store);
        if (dev && window.__zentrovaDev) {
          const handles = { router, store, trash: trashList(data), upload: uploadHook() };
          window.__zentrovaDev.local = handles;
          // Loaded apart, so that the models' packages stay out of the first bundle, and once the first view
          // shows. The page may be gone by the time they load (a test's window torn down): then nothing is installed.
          const devHandles = () => (typeof window === "undefined" ? undefined : window.__zentrovaDev);
          afterFirstView(() => {
            void import("../agents/engine/devHooks").then(({ agentDevHooks }) => {
              const handles = devHandles();
              if (handles && kv) handles.agents = agentDevHooks(router, cloud, kv);
            });
            void import("../columnar/devHooks").then(({ columnarDevHooks }) => {
              const handles = devHandles();
              if (handles) handles.columnar = columnarDevHooks(router, cloud);
            });
            void import("../notes/devHooks").then(({ notesDevHooks }) => {
              const handles = devHandles();
              if (handles) handles.notes = notesDevHooks(router, cloud);
            });
          });
        }
      }, []);
      useEffect(() => {
        // Mounted only while signed in: the page's publisher, subagents and handed-over turns live as long.
        let gone = false;
        let stop: (() => Promise<void>) | undefined;
        afterFirstView(() => {
          if (gone) return;
          void import("../agents/pageAgents").then(({ startPageAgents }) => {
            if (gone) return;
            const agents = startPageAgents({ router, cloud, kv });
            stop = () => agents.stop();
          });
        });
        return () => {
          gone = true;
          void stop?.();
        };
      }, [cloud]);
      return (
        <LocalRouterProvider router={router} cloud={cloud}>
          {children}
        </LocalRouterProvider>
      );
    },
  };
}
