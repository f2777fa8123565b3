import { createContext, useCallback, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import type { CloudClient } from "../cloud/client";
import { useConnectionStore } from "../stores";
import { LocalDatabaseUnsupportedError } from "./errors";
import { sortedJson } from "./ids";
import type { LocalRouter } from "./router";

interface LocalDataContextValue {
  router: LocalRouter;
  cloud: CloudClient;
}

const LocalDataContext = createContext<LocalDataContextValue | null>(null);

export function LocalRouterProvider({ router, cloud, children }: LocalDataContextValue & { children: ReactNode }) {
  const value = useMemo(() => ({ router, cloud }), [router, cloud]);
  return <LocalDataContext.Provider value={value}>{children}</LocalDataContext.Provider>;
}

/** The local data layer when the view is inside the signed-in tree, else null. */
export const useOptionalLocalData = (): LocalDataContextValue | null => useContext(LocalDataContext);

export function useLocalData(): LocalDataContextValue {
  const value = useContext(LocalDataContext);
  if (!value) throw new Error("useLocalData must be used inside the signed-in tree");
  return value;
}

type Args = Record<string, unknown>;

interface CloudValue {
  value: unknown;
  failed: boolean;
  /** The refusal's text. */
  error: string | null;
}

const NO_VALUE: CloudValue = { value: undefined, failed: false, error: null };
const textOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : "") || "The request failed.";

// The cloud's value of a watched query; undefined until the first answer, and
// `failed` once the cloud refused it. A new attempt watches it afresh.
function useCloudValue(cloud: CloudClient, name: string, args: Args | null, argsKey: string, attempt: number): CloudValue {
  const [state, setState] = useState<{ key: string } & CloudValue>({ key: "", ...NO_VALUE });
  const key = args === null ? "" : `${name}|${argsKey}|${attempt}`;
  useEffect(() => {
    if (args === null) return;
    return cloud.watch(
      name,
      args,
      (value) => setState({ key, value, failed: false, error: null }),
      (error) => {
        console.warn(`[local] cloud query failed for ${name}`, error);
        setState({ key, value: undefined, failed: true, error: textOf(error) });
      },
    );
    // The arguments are compared by their text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cloud, key]);
  return state.key === key ? state : NO_VALUE;
}

/** How long the cloud's socket may stay away before views say it could not be reached. */
export const CLOUD_GRACE_MS = 5_000;

/**
 * Whether the cloud could not be reached: the window is offline, or its socket
 * has not been connected for CLOUD_GRACE_MS.
 */
export function useCloudUnreachable(watching = true): boolean {
  const { cloud } = useLocalData();
  const online = useConnectionStore((s) => s.online);
  const connected = useSyncExternalStore(
    (listener) => cloud.subscribeToConnectionState(listener),
    () => cloud.connectionState().isWebSocketConnected,
  );
  const [waited, setWaited] = useState(false);
  useEffect(() => {
    setWaited(false);
    if (connected || !watching) return;
    const timer = setTimeout(() => setWaited(true), CLOUD_GRACE_MS);
    return () => clearTimeout(timer);
  }, [connected, watching]);
  return watching && (!online || (!connected && waited));
}

export interface CloudQueryState<T> {
  value: T | undefined;
  /** The cloud refused the query, or (for lists merged with this computer's) could not be reached. */
  cloudFailed: boolean;
  /** Why there is no value to show: the failure's text; null while loading or once answered. */
  error: string | null;
  /** Asks again after a failure. */
  retry(): void;
}

/**
 * A view's query by its cloud name with whether the cloud failed it. A list
 * merged with this computer's answers what is here when the cloud fails or
 * cannot be reached, never nothing.
 */
export function useCloudQueryState<T = unknown>(name: string, args: Args | "skip" = {}): CloudQueryState<T> {
  const { router, cloud } = useLocalData();
  useSyncExternalStore(router.subscribe, router.version);
  const [attempt, setAttempt] = useState(0);
  const argsKey = args === "skip" ? "skip" : sortedJson(args);
  // The route is taken afresh each render: ids learnt since may move a call to the local store.
  const route = args === "skip" ? null : router.routeQuery(name, args);
  const unreachable = useCloudUnreachable(route?.kind === "merge");
  const asksCloud = route !== null && (route.kind === "cloud" || route.kind === "merge");
  const { value: cloudValue, failed, error } = useCloudValue(cloud, name, asksCloud ? (args as Args) : null, argsKey, attempt);
  const localKey = route?.kind === "local" ? route.key : null;
  const retry = useCallback(() => {
    if (localKey !== null) router.data.retry(localKey);
    else setAttempt((n) => n + 1);
  }, [router, localKey]);
  if (route === null || route.kind === "reject") return { value: undefined, cloudFailed: false, error: null, retry };
  if (route.kind === "cloud") return { value: cloudValue as T | undefined, cloudFailed: failed, error, retry };
  if (route.kind === "local") {
    const value = router.readLocal(route.key) as T | undefined;
    return { value, cloudFailed: false, error: value === undefined ? router.data.failureOf(route.key) : null, retry };
  }
  const away = failed || (unreachable && cloudValue === undefined);
  // A merged list answers what is here when the cloud is away, so it fails only when it has nothing at all.
  const value = router.merge(name, undefined, away ? null : cloudValue) as T | undefined;
  return { value, cloudFailed: away, error: value === undefined && failed ? error : null, retry };
}

/**
 * A view's query by its cloud name: answered by the cloud, the local store,
 * or both merged, as the router decides. Undefined while loading; "skip"
 * asks nothing.
 */
export function useCloudQuery<T = unknown>(name: string, args: Args | "skip" = {}): T | undefined {
  return useCloudQueryState<T>(name, args).value;
}

/** One answer of a query by its cloud name, for calls made on an event rather than watched. */
export function queryOnce(router: LocalRouter, cloud: CloudClient, name: string, args: Args = {}): Promise<unknown> {
  const route = router.routeQuery(name, args);
  if (route.kind === "local") return router.runLocalQuery(name, args);
  if (route.kind === "merge") return cloud.query(name, args).then((value) => router.merge(name, undefined, value));
  return cloud.query(name, args);
}

export function useQueryCall(): (name: string, args?: Args) => Promise<unknown> {
  const { router, cloud } = useLocalData();
  return useCallback((name, args = {}) => queryOnce(router, cloud, name, args), [router, cloud]);
}

/** A view's mutation by its cloud name, sent where the router decides. */
export function mutationOnce(router: LocalRouter, cloud: CloudClient, name: string, args: Args = {}): Promise<unknown> {
  const route = router.routeMutation(name, args);
  if (route.kind === "reject") return Promise.reject(new LocalDatabaseUnsupportedError(route.reason));
  if (route.kind === "local") return router.runLocalMutation(name, args);
  return cloud.mutation(name, args);
}

/** A view's action by its cloud name, sent where the router decides. */
export function actionOnce(router: LocalRouter, cloud: CloudClient, name: string, args: Args = {}): Promise<unknown> {
  const route = router.routeAction(name, args);
  if (route.kind === "reject") return Promise.reject(new LocalDatabaseUnsupportedError(route.reason));
  if (route.kind === "local") return router.runLocalAction(name, args);
  return cloud.action(name, args);
}

export function useMutationCall(): (name: string, args?: Args) => Promise<unknown> {
  const { router, cloud } = useLocalData();
  return useCallback((name, args = {}) => mutationOnce(router, cloud, name, args), [router, cloud]);
}

export function useActionCall(): (name: string, args?: Args) => Promise<unknown> {
  const { router, cloud } = useLocalData();
  return useCallback((name, args = {}) => actionOnce(router, cloud, name, args), [router, cloud]);
}

/** Whether a live edit reaches the cloud now: the window is online and the cloud's socket connected. */
export function useCloudReachable(): boolean {
  const { cloud } = useLocalData();
  const online = useConnectionStore((s) => s.online);
  const connected = useSyncExternalStore(
    (listener) => cloud.subscribeToConnectionState(listener),
    () => cloud.connectionState().isWebSocketConnected,
  );
  return online && connected;
}
