import { createAuthClient } from "better-auth/client";
import { emailOTPClient, organizationClient } from "better-auth/client/plugins";
import type { KeyValueStore } from "../platform/types";
import type { AuthClient } from "./client";

export const SESSION_TOKEN_KEY = "session_token";

type BetterFetch = (path: string, options?: Record<string, unknown>) => Promise<unknown>;

/** The backend's exchange of the session for a short-lived cloud token. */
const convexClient = {
  id: "convex" as const,
  version: "2026.11.1",
  getActions: ($fetch: BetterFetch) => ({
    convex: {
      token: (input?: { fetchOptions?: Record<string, unknown> }) =>
        $fetch("/convex/token", { method: "GET", ...input?.fetchOptions }),
    },
  }),
};

/**
 * Carries the stored session on every request that names no other
 * credential, and keeps the session the backend hands back.
 */
export function sessionFetch(secrets: KeyValueStore, base: typeof fetch = fetch): typeof fetch {
  return async (input, init) => {
    const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
    if (!headers.has("authorization")) {
      const stored = await secrets.get(SESSION_TOKEN_KEY).catch(() => null);
      if (stored) headers.set("authorization", `Bearer ${stored}`);
    }
    const response = await base(input, { ...init, headers });
    const renewed = response.headers.get("set-auth-token");
    if (renewed) await secrets.set(SESSION_TOKEN_KEY, renewed);
    return response;
  };
}

/** The sign-in client over the cloud's sign-in service at `siteUrl`. */
export function createLiveAuthClient(siteUrl: string, secrets: KeyValueStore, base: typeof fetch = fetch): AuthClient {
  const client = createAuthClient({
    baseURL: siteUrl,
    plugins: [convexClient, emailOTPClient(), organizationClient()],
    fetchOptions: { customFetchImpl: sessionFetch(secrets, base) },
  });
  // The client's actions are built from its plugins at run time; this is the part the app uses.
  return client as unknown as AuthClient;
}
