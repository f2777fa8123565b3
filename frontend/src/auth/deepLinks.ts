import { invoke, listen } from "../bridge";
import type { DesktopConfig } from "../config";
import type { Notifier } from "../notify";
import type { KeyValueStore } from "../platform/types";
import { useSessionStatusStore } from "../session/status";
import { completeBrowserSignIn, takePendingSignIn } from "./browserSignIn";

import { CONNECTOR_PENDING_PREFIX } from "../settings/keys";

export { CONNECTOR_PENDING_PREFIX };
const CONNECTOR_PENDING_LIFETIME_MS = 600_000;

/** What the connectors' code exchange reports for one authorisation. */
export type ConnectorExchangeResult = { ok: true; name: string } | { ok: false; unknown?: boolean; message?: string };

/** Exchanges a connector's authorisation code; the connectors install theirs. */
export type ConnectorExchange = (pending: unknown, code: string) => Promise<ConnectorExchangeResult>;

let connectorExchange: ConnectorExchange | null = null;
let exchangeInstalled: (exchange: ConnectorExchange) => void = () => {};
const exchangeReady = new Promise<ConnectorExchange>((resolve) => (exchangeInstalled = resolve));
/** How long a link that arrives before the connectors' code has loaded waits for it. */
const EXCHANGE_WAIT_MS = 30_000;

export function setConnectorExchange(exchange: ConnectorExchange): void {
  connectorExchange = exchange;
  exchangeInstalled(exchange);
}

/** The installed exchange; a link that opened the window may come before the connectors' code has loaded. */
async function installedExchange(): Promise<ConnectorExchange | null> {
  if (connectorExchange) return connectorExchange;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), EXCHANGE_WAIT_MS)));
  try {
    return await Promise.race([exchangeReady, late]);
  } finally {
    clearTimeout(timer);
  }
}

export interface DeepLinkContext {
  config: Pick<DesktopConfig, "deepLinkScheme" | "convexSiteUrl">;
  secrets: KeyValueStore;
  notifier: Notifier;
  storage?: Storage;
  now?: () => number;
  fetcher?: typeof fetch;
}

function fail(notifier: Notifier, title: string): void {
  notifier.error({ id: "deep-link", title });
}

function takeConnectorPending(state: string, storage: Storage, now: number): unknown {
  const key = CONNECTOR_PENDING_PREFIX + state;
  const stored = storage.getItem(key);
  storage.removeItem(key);
  if (stored === null) return null;
  try {
    const pending = JSON.parse(stored) as { createdAt?: unknown } | null;
    if (typeof pending !== "object" || pending === null) return null;
    if (typeof pending.createdAt !== "number" || now - pending.createdAt > CONNECTOR_PENDING_LIFETIME_MS) return null;
    return pending;
  } catch {
    return null;
  }
}

/**
 * Acts on one address handed to the program. Links come from outside and are
 * only data: anything but the two callbacks of this scheme is ignored.
 */
export async function handleDeepLink(address: string, context: DeepLinkContext): Promise<void> {
  const { config, notifier } = context;
  const storage = context.storage ?? localStorage;
  const now = context.now ?? Date.now;
  if (!config.deepLinkScheme || !address.startsWith(`${config.deepLinkScheme}://`)) return;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return;
  }
  const path = (url.host + url.pathname).replace(/\/+$/, "");
  const params = url.searchParams;

  if (path === "connectors/callback") {
    await invoke("show_main_window").catch(() => {});
    if (params.has("error")) return fail(notifier, "The connector could not be authorized");
    const code = params.get("code");
    const state = params.get("state");
    if (!code || !state) return;
    const pending = takeConnectorPending(state, storage, now());
    if (pending === null) return fail(notifier, "The connector link is invalid or was already used");
    let result: ConnectorExchangeResult;
    try {
      const exchange = await installedExchange();
      result = exchange ? await exchange(pending, code) : { ok: false, unknown: true };
    } catch (error) {
      result = { ok: false, message: error instanceof Error ? error.message : undefined };
    }
    if (result.ok) notifier.show({ id: "deep-link", title: `${result.name} is connected` });
    else if (result.unknown) fail(notifier, "The connector could not be found. Connect it again from Settings.");
    else fail(notifier, result.message || "The connector could not be authorized");
    return;
  }

  if (path === "auth/callback") {
    if (useSessionStatusStore.getState().status === "signedIn") return;
    if (params.has("error")) return fail(notifier, "Sign-in could not be completed");
    const code = params.get("code");
    const state = params.get("state");
    if (!code || !state) return;
    const pending = takePendingSignIn(state, storage, now);
    if (pending === null) return fail(notifier, "Sign-in link is invalid or was already used");
    const done = await completeBrowserSignIn(config, context.secrets, code, pending.verifier, context.fetcher);
    if (!done) return fail(notifier, "Sign-in could not be completed");
    useSessionStatusStore.getState().setStatus("signedIn");
  }
}

/**
 * Handles the links the program was started with, then each one the shell
 * forwards, strictly in order. Failures of the shell calls are ignored.
 */
export async function startDeepLinks(context: DeepLinkContext): Promise<void> {
  let queue = Promise.resolve();
  const enqueue = (addresses: unknown) => {
    if (!Array.isArray(addresses)) return;
    for (const address of addresses) {
      if (typeof address !== "string") continue;
      queue = queue.then(() => handleDeepLink(address, context)).catch(() => {});
    }
  };
  try {
    await listen<unknown>("deep-link://new-url", (event) => enqueue(event.payload));
  } catch {
    // Without the event the links of a later start are lost, but sign-in by mail still works.
  }
  try {
    enqueue(await invoke("plugin:deep-link|get_current"));
  } catch {
    // Nothing handed over at start.
  }
  await queue;
}
