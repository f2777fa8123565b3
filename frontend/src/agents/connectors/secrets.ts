import { invoke } from "../../bridge";
import type { ConnectorAuth, OAuthTokens } from "./types";

/** What the keyring holds for one connector: header values by name, the client secret and the tokens. */
export interface ConnectorCredentials {
  headers?: Record<string, string>;
  clientSecret?: string;
  tokens?: OAuthTokens;
}

export interface ConnectorSecrets {
  get(connector: string): Promise<ConnectorCredentials | null>;
  set(connector: string, credentials: ConnectorCredentials): Promise<void>;
  delete(connector: string): Promise<void>;
}

/** The keyring through the back end's connector credential commands (one entry per connector). */
export const keyringSecrets: ConnectorSecrets = {
  async get(connector) {
    const text = await invoke("connector_secret_get", { connector });
    if (!text) return null;
    try {
      const value = JSON.parse(text) as unknown;
      return value && typeof value === "object" ? (value as ConnectorCredentials) : null;
    } catch {
      return null;
    }
  },
  async set(connector, credentials) {
    await invoke("connector_secret_set", { connector, value: JSON.stringify(credentials) });
  },
  async delete(connector) {
    await invoke("connector_secret_delete", { connector });
  },
};

/** Splits an authorisation into what the key-value entry may keep and what only the keyring may. */
export function splitCredentials(auth: ConnectorAuth): { stored: ConnectorAuth; credentials: ConnectorCredentials | null } {
  if (auth.kind === "headers") {
    const headers: Record<string, string> = {};
    for (const h of auth.headers) headers[h.name] = h.value;
    return { stored: { kind: "headers", headers: auth.headers.map((h) => ({ name: h.name, value: "" })) }, credentials: { headers } };
  }
  if (auth.kind === "oauth") {
    const { clientSecret, tokens, ...rest } = auth;
    const credentials: ConnectorCredentials = {};
    if (clientSecret) credentials.clientSecret = clientSecret;
    if (tokens) credentials.tokens = tokens;
    return { stored: rest, credentials: Object.keys(credentials).length ? credentials : null };
  }
  return { stored: auth, credentials: null };
}

/** The record's authorisation joined with its keyring entry; values still inline win over none. */
export function joinCredentials(auth: ConnectorAuth, credentials: ConnectorCredentials | null): ConnectorAuth {
  if (!credentials) return auth;
  if (auth.kind === "headers")
    return { kind: "headers", headers: auth.headers.map((h) => ({ name: h.name, value: h.value || credentials.headers?.[h.name] || "" })) };
  if (auth.kind === "oauth")
    return { ...auth, clientSecret: auth.clientSecret ?? credentials.clientSecret, tokens: auth.tokens ?? credentials.tokens };
  return auth;
}
