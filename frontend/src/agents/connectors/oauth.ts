import type { CloudClient } from "../../cloud/client";
import { CONNECTOR_PENDING_PREFIX } from "../../settings/keys";
import type { DeviceConnectorStore } from "./store";
import type { DeviceConnector, ExposedTool, OAuthEndpoints, OAuthTokens } from "./types";

export const REFRESH_MARGIN_MS = 120_000;
export const TOKEN_TIMEOUT_MS = 30_000;

export const OAUTH_TEXTS = {
  reconnect: "The connector needs to be reconnected in Settings.",
  notAuthorized: "The connector is not authorized. Connect it in Settings.",
  timedOut: "The token request timed out.",
  expired: "The authorization expired. Reconnect the connector in Settings.",
  failed: (why: string) => `The token request failed (${why}).`,
  noRegistration: "The authorization server does not support automatic registration. Enter a client id in the connector settings.",
  storageBlocked: "This browser is blocking site storage, so the sign-in cannot continue.",
};

const base64url = (bytes: Uint8Array): string => {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
};

export const codeVerifier = (random: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n))): string => base64url(random(32));

export async function codeChallenge(verifier: string): Promise<string> {
  return base64url(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier))));
}

/** What a token endpoint answered, as the cloud relays it. */
interface TokenAnswer {
  status?: number;
  access_token?: unknown;
  refresh_token?: unknown;
  expires_in?: unknown;
  error?: unknown;
}

/** One token request through the cloud, bounded in time; the answer becomes tokens or the fixed texts. */
export async function tokenRequest(
  cloud: CloudClient,
  name: "connectors:exchange" | "connectors:refreshGrant",
  args: Record<string, unknown>,
  options: { now?: () => number; timeoutMs?: number; previousRefresh?: string } = {},
): Promise<OAuthTokens> {
  const now = options.now ?? Date.now;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(OAUTH_TEXTS.timedOut)), options.timeoutMs ?? TOKEN_TIMEOUT_MS);
  });
  let answer: TokenAnswer | null;
  try {
    answer = await Promise.race([cloud.action<TokenAnswer | null>(name, args), timeout]);
  } finally {
    clearTimeout(timer);
  }
  if (!answer || typeof answer.access_token !== "string" || !answer.access_token) {
    if (answer?.error === "invalid_grant") throw new Error(OAUTH_TEXTS.expired);
    const why = typeof answer?.error === "string" && answer.error ? answer.error : answer?.status !== undefined ? `HTTP ${answer.status}` : "no answer";
    throw new Error(OAUTH_TEXTS.failed(why));
  }
  const tokens: OAuthTokens = { access: answer.access_token };
  const refresh = typeof answer.refresh_token === "string" && answer.refresh_token ? answer.refresh_token : options.previousRefresh;
  if (refresh) tokens.refresh = refresh;
  if (typeof answer.expires_in === "number" && Number.isFinite(answer.expires_in)) tokens.expiresAt = now() + answer.expires_in * 1000;
  return tokens;
}

/**
 * The request headers of device connectors. An OAuth connector's token is
 * refreshed when it runs out within two minutes, or when forced after a
 * refusal; concurrent refreshes of one connector share one request.
 */
export function createConnectorHeaders(options: { store: DeviceConnectorStore; cloud: CloudClient; now?: () => number; timeoutMs?: number }) {
  const now = options.now ?? Date.now;
  const refreshing = new Map<string, Promise<OAuthTokens>>();

  function refresh(connector: DeviceConnector): Promise<OAuthTokens> {
    const running = refreshing.get(connector._id);
    if (running) return running;
    const auth = connector.auth;
    if (auth.kind !== "oauth" || !auth.tokens?.refresh || !auth.endpoints?.token) return Promise.reject(new Error(OAUTH_TEXTS.reconnect));
    const request = tokenRequest(
      options.cloud,
      "connectors:refreshGrant",
      { endpoint: auth.endpoints.token, clientId: auth.clientId, clientSecret: auth.clientSecret, refreshToken: auth.tokens.refresh, resource: connector.url, scope: auth.scope },
      { now, timeoutMs: options.timeoutMs, previousRefresh: auth.tokens.refresh },
    )
      .then(async (tokens) => {
        await options.store.storeTokens(connector._id, tokens);
        return tokens;
      })
      .finally(() => refreshing.delete(connector._id));
    refreshing.set(connector._id, request);
    return request;
  }

  return async function headersFor(id: string, force = false): Promise<Record<string, string>> {
    const connector = await options.store.get(id);
    const auth = connector.auth;
    if (auth.kind === "none") return {};
    if (auth.kind === "headers") return Object.fromEntries(auth.headers.map((h) => [h.name, h.value]));
    if (!auth.tokens?.access) throw new Error(OAUTH_TEXTS.notAuthorized);
    let tokens = auth.tokens;
    if (force || (tokens.expiresAt !== undefined && tokens.expiresAt - now() <= REFRESH_MARGIN_MS)) tokens = await refresh(connector);
    return { Authorization: `Bearer ${tokens.access}` };
  };
}

export interface PendingSignIn {
  connector: string;
  verifier: string;
  endpoint: string;
  clientId: string;
  url: string;
  redirectUri: string;
  createdAt: number;
}

export interface SignInContext {
  store: DeviceConnectorStore;
  cloud: CloudClient;
  storage?: Storage;
  now?: () => number;
  random?: (n: number) => Uint8Array;
  /** The application's deep-link scheme, so the callback page can hand the code back to this program. */
  scheme: string;
}

interface Discovery {
  authorization_endpoint?: string;
  token_endpoint?: string;
  registration_endpoint?: string;
  scopes_supported?: string[];
  scope?: string;
}

/** Starts the sign-in of a device OAuth connector; answers the address to open in the browser. */
export async function beginSignIn(id: string, redirectUri: string, context: SignInContext): Promise<string> {
  const random = context.random ?? ((n: number) => crypto.getRandomValues(new Uint8Array(n)));
  const now = context.now ?? Date.now;
  let connector = await context.store.get(id);
  if (connector.auth.kind !== "oauth") throw new Error(OAUTH_TEXTS.notAuthorized);
  const found = (await context.cloud.action<Discovery | null>("connectors:discover", { url: connector.url })) ?? {};
  if (!found.authorization_endpoint || !found.token_endpoint) throw new Error(OAUTH_TEXTS.failed("no authorization server"));
  const endpoints: OAuthEndpoints = { authorization: found.authorization_endpoint, token: found.token_endpoint };
  if (found.registration_endpoint) endpoints.registration = found.registration_endpoint;
  let { clientId, clientSecret } = connector.auth;
  if (!clientId) {
    if (!endpoints.registration) throw new Error(OAUTH_TEXTS.noRegistration);
    const registered = await context.cloud.action<{ client_id?: string; client_secret?: string } | null>("connectors:register", { endpoint: endpoints.registration, redirectUri });
    if (!registered?.client_id) throw new Error(OAUTH_TEXTS.noRegistration);
    clientId = registered.client_id;
    clientSecret = registered.client_secret ?? clientSecret;
  }
  const scope = connector.auth.scope || found.scope || found.scopes_supported?.join(" ") || undefined;
  // The client secret goes with the connector's keyring entry, never into the pending entry.
  connector = await context.store.storeClient(id, { clientId, clientSecret, scope, endpoints });

  const verifier = codeVerifier(random);
  const state = `desktop.${context.scheme}.${[...random(16)].map((b) => b.toString(16).padStart(2, "0")).join("")}`;
  const pending: PendingSignIn = { connector: id, verifier, endpoint: endpoints.token, clientId, url: connector.url, redirectUri, createdAt: now() };
  try {
    (context.storage ?? localStorage).setItem(CONNECTOR_PENDING_PREFIX + state, JSON.stringify(pending));
  } catch {
    throw new Error(OAUTH_TEXTS.storageBlocked);
  }
  const address = new URL(endpoints.authorization);
  const params: Record<string, string> = {
    response_type: "code",
    client_id: clientId,
    redirect_uri: redirectUri,
    code_challenge: await codeChallenge(verifier),
    code_challenge_method: "S256",
    state,
    resource: connector.url,
  };
  if (scope) params.scope = scope;
  for (const [k, v] of Object.entries(params)) address.searchParams.set(k, v);
  return address.toString();
}

/** Finishes a sign-in the browser handed back: exchanges the code, stores the tokens and lists the tools. */
export async function finishSignIn(
  pending: PendingSignIn,
  code: string,
  context: { store: DeviceConnectorStore; cloud: CloudClient; now?: () => number; timeoutMs?: number; listTools: (connector: DeviceConnector) => Promise<ExposedTool[]> },
): Promise<DeviceConnector> {
  const connector = await context.store.get(pending.connector);
  const clientSecret = connector.auth.kind === "oauth" ? connector.auth.clientSecret : undefined;
  const tokens = await tokenRequest(
    context.cloud,
    "connectors:exchange",
    { endpoint: pending.endpoint, clientId: pending.clientId, clientSecret, code, verifier: pending.verifier, redirectUri: pending.redirectUri, resource: pending.url },
    { now: context.now, timeoutMs: context.timeoutMs },
  );
  const signedIn = await context.store.storeTokens(pending.connector, tokens);
  try {
    return await context.store.storeTools(pending.connector, await context.listTools(signedIn));
  } catch (error) {
    return context.store.storeStatus(pending.connector, { kind: "error", message: error instanceof Error ? error.message : String(error) });
  }
}
