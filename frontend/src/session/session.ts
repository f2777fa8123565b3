import type { AuthClient, AuthResult, AuthSession } from "../auth/client";
import { SESSION_TOKEN_KEY } from "../auth/live";
import type { KeyValueStore } from "../platform/types";
import { KV } from "../settings/keys";
import { useSessionStatusStore } from "./status";
import { createTokenSource, type TokenSource } from "./tokenSource";

/** The secrets that belong to the signed-in user and leave with them. */
const USER_SECRETS = [SESSION_TOKEN_KEY, "anthropic_api_key", "openai_api_key", "gemini_api_key"];
export const ACTIVE_ORG_KEY = KV.sessionOrg;

export interface Session {
  auth: AuthClient;
  secrets: KeyValueStore;
  kv: KeyValueStore;
  tokens: TokenSource;
  signOut(): Promise<void>;
}

type SignOutHook = () => void | Promise<void>;
const signOutHooks = new Set<SignOutHook>();

/** Runs `hook` at every sign-out, after the user's secrets are gone; answers the function that removes it. */
export function onSignOut(hook: SignOutHook): () => void {
  signOutHooks.add(hook);
  return () => signOutHooks.delete(hook);
}

export function createSession(auth: AuthClient, secrets: KeyValueStore, kv: KeyValueStore): Session {
  const session: Session = {
    auth,
    secrets,
    kv,
    tokens: createTokenSource(auth),
    async signOut() {
      await auth.signOut().catch(() => {});
      // A locked keyring must not keep the user signed in.
      await Promise.all(USER_SECRETS.map((key) => secrets.delete(key).catch(() => {})));
      await kv.delete(ACTIVE_ORG_KEY).catch((error) => console.warn("session org clear failed", error));
      for (const hook of [...signOutHooks]) {
        try {
          await hook();
        } catch (error) {
          console.warn("[session] sign-out hook failed", error);
        }
      }
      session.tokens.cancel();
      session.tokens = createTokenSource(auth);
      useSessionStatusStore.getState().setStatus("signedOut");
    },
  };
  return session;
}

const INITIAL_TOKEN_WAIT_MS = 1_500;

/**
 * Whether the backend said there is no session: an answer without one, or a
 * refusal. An error of a backend that is down says nothing.
 */
export function sessionIsGone(answer: AuthResult<AuthSession | null>): boolean {
  return (answer.error === null && answer.data === null) || answer.error?.status === 401;
}

// Per client: the stored session is resumed once, however often the gate mounts.
const begun = new WeakMap<Session, Promise<boolean>>();

/**
 * The part of resuming that needs nothing of the page: the stored token and the first cloud token, which
 * decide the status. Start-up begins it as soon as the sign-in client exists, so that the window's first
 * frame can already be the signed-in one; `resumeSession` goes on from it. Answers whether it signed in.
 */
export function beginResume(session: Session): Promise<boolean> {
  let decided = begun.get(session);
  if (!decided) begun.set(session, (decided = decideStatus(session)));
  return decided;
}

async function decideStatus(session: Session): Promise<boolean> {
  const { setStatus } = useSessionStatusStore.getState();
  const stored = await session.secrets.get(SESSION_TOKEN_KEY).catch(() => null);
  if (!stored) {
    setStatus("signedOut");
    return false;
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  const initial = await Promise.race([
    session.auth.convex
      .token({ fetchOptions: { throw: false } })
      .then((answer) => answer.data?.token ?? null)
      .catch(() => null),
    new Promise<null>((resolve) => {
      timer = setTimeout(() => resolve(null), INITIAL_TOKEN_WAIT_MS);
    }),
  ]);
  clearTimeout(timer);
  session.tokens.setInitial(initial);
  setStatus("signedIn");
  return true;
}

/**
 * Decides the status at start from the stored session. The window opens
 * signed in as soon as a token is stored; only the backend's word that the
 * session is gone signs out, so a backend that is down or a computer that is
 * offline keeps the session.
 */
export async function resumeSession(session: Session): Promise<void> {
  if (!(await beginResume(session))) return;
  try {
    if (sessionIsGone(await session.auth.getSession())) await session.signOut();
  } catch {
    // Not knowing is not a sign-out.
  }
}
