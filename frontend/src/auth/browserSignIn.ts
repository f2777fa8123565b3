import type { DesktopConfig } from "../config";
import type { KeyValueStore } from "../platform/types";
import { LOCAL_STORAGE } from "../settings/keys";

export const CLIENT_ID = "zentrova-desktop";
export const SCOPE = "desktop:session";
export const PENDING_KEY = LOCAL_STORAGE.oauthPending;
/** A pending browser sign-in is good this long, and for one callback only. */
export const PENDING_LIFETIME_MS = 600_000;

export type BrowserProvider = "google" | "apple";

export interface PendingSignIn {
  state: string;
  verifier: string;
  createdAt: number;
}

function base64url(bytes: Uint8Array): string {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function randomBytes(count: number): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(count));
}

export function redirectUri(config: Pick<DesktopConfig, "deepLinkScheme">): string {
  return `${config.deepLinkScheme}://auth/callback`;
}

/** The S256 challenge of a verifier: unpadded base64url of its SHA-256. */
export async function codeChallenge(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return base64url(new Uint8Array(digest));
}

/**
 * Prepares a browser sign-in: a fresh state and verifier, remembered for the
 * callback, and the authorisation address to open.
 */
export async function startBrowserSignIn(
  config: Pick<DesktopConfig, "deepLinkScheme" | "webAppOrigin">,
  provider: BrowserProvider,
  storage: Storage = localStorage,
  now: () => number = Date.now,
): Promise<string> {
  if (!config.deepLinkScheme) throw new Error("Deep link scheme is not configured");
  const state = Array.from(randomBytes(32), (b) => b.toString(16).padStart(2, "0")).join("");
  const verifier = base64url(randomBytes(32));
  const pending: PendingSignIn = { state, verifier, createdAt: now() };
  storage.setItem(PENDING_KEY, JSON.stringify(pending));
  const params = new URLSearchParams([
    ["response_type", "code"],
    ["client_id", CLIENT_ID],
    ["redirect_uri", redirectUri(config)],
    ["scope", SCOPE],
    ["state", state],
    ["code_challenge", await codeChallenge(verifier)],
    ["code_challenge_method", "S256"],
    ["provider", provider],
  ]);
  return `${config.webAppOrigin}/api/auth/oauth2/authorize?${params.toString()}`;
}

/**
 * Reads and removes the pending sign-in; answers it only when it is readable,
 * has a verifier, carries exactly this state and is still fresh.
 */
export function takePendingSignIn(state: string, storage: Storage = localStorage, now: () => number = Date.now): PendingSignIn | null {
  const stored = storage.getItem(PENDING_KEY);
  storage.removeItem(PENDING_KEY);
  if (stored === null) return null;
  let pending: Partial<PendingSignIn>;
  try {
    pending = JSON.parse(stored) as Partial<PendingSignIn>;
  } catch {
    return null;
  }
  if (typeof pending !== "object" || pending === null) return null;
  if (typeof pending.verifier !== "string" || !pending.verifier) return null;
  if (pending.state !== state) return null;
  if (typeof pending.createdAt !== "number" || now() - pending.createdAt > PENDING_LIFETIME_MS) return null;
  return pending as PendingSignIn;
}

/**
 * Trades the callback's code for an access token and that for a session
 * token, which is stored. Answers whether the user is now signed in; never throws.
 */
export async function completeBrowserSignIn(
  config: Pick<DesktopConfig, "deepLinkScheme" | "convexSiteUrl">,
  secrets: KeyValueStore,
  code: string,
  verifier: string,
  fetcher: typeof fetch = fetch,
): Promise<boolean> {
  try {
    const tokenAnswer = await fetcher(`${config.convexSiteUrl}/api/auth/oauth2/token`, {
      method: "POST",
      headers: { "content-type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({
        grant_type: "authorization_code",
        code,
        redirect_uri: redirectUri(config),
        client_id: CLIENT_ID,
        code_verifier: verifier,
      }).toString(),
    });
    if (!tokenAnswer.ok) return false;
    const { access_token } = (await tokenAnswer.json()) as { access_token?: unknown };
    if (typeof access_token !== "string" || !access_token) return false;
    const sessionAnswer = await fetcher(`${config.convexSiteUrl}/api/auth/desktop/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ accessToken: access_token }),
    });
    if (!sessionAnswer.ok) return false;
    const { token } = (await sessionAnswer.json()) as { token?: unknown };
    if (typeof token !== "string" || !token) return false;
    await secrets.set("session_token", token);
    return true;
  } catch {
    return false;
  }
}
