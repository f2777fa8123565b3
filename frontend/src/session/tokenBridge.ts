import type { CloudClient } from "../cloud/client";
import { useCloudAuthStore } from "./cloudAuth";
import { sessionIsGone, type Session } from "./session";

const RECOVERY_BASE_MS = 2_000;
const RECOVERY_CAP_MS = 60_000;
const RECONNECT_GRACE_MS = 3_000;
/** How long the sign-in client may take to find a session it just settled without. */
const NO_SESSION_GRACE_MS = 1_500;

export interface TokenBridgeEnvironment {
  online?: () => boolean;
  reload?: () => void;
  log?: (message: string, details: unknown) => void;
}

export interface TokenBridge {
  /** Starts recovery now, cancelling a pending delay. */
  recover(): void;
  stop(): void;
}

/**
 * Hands the cloud client its tokens and mends its authentication: each
 * refusal is answered by a freshly minted token after a growing delay; when
 * none can be minted the session is over and the user is signed out once.
 */
export function startTokenBridge(cloud: CloudClient, session: Session, env: TokenBridgeEnvironment = {}): TokenBridge {
  const online = env.online ?? (() => navigator.onLine);
  const reload = env.reload ?? (() => window.location.reload());
  const log = env.log ?? ((message, details) => console.warn(message, details));
  let failures = 0;
  let delayTimer: ReturnType<typeof setTimeout> | undefined;
  let reconnectTimer: ReturnType<typeof setTimeout> | undefined;
  let sessionTimer: ReturnType<typeof setTimeout> | undefined;
  let running = false;
  let dead = false;
  let stopped = false;
  // Null until the cloud client has said; only a refusal it reported is mended on return.
  let authenticatedNow: boolean | null = null;

  const install = () =>
    // The source is read at each request: sign-out replaces it.
    cloud.setAuth(
      (options) => session.tokens.fetchToken(options),
      (authenticated) => {
        authenticatedNow = authenticated;
        useCloudAuthStore.setState({ authenticated });
        if (authenticated) failures = 0;
        else schedule(false);
      },
    );

  async function run(): Promise<void> {
    running = true;
    const token = await session.tokens.fetchToken({ forceRefreshToken: true });
    running = false;
    if (stopped) return;
    if (token === null) return declareDead();
    session.tokens.setInitial(token);
    install();
  }

  async function declareDead(): Promise<void> {
    if (dead || stopped) return;
    dead = true;
    await session.signOut();
  }

  async function hasNoSession(): Promise<boolean> {
    try {
      const answer = await session.auth.getSession();
      const none = sessionIsGone(answer);
      if (!stopped && (none || answer.data)) useCloudAuthStore.setState({ hasSession: !none });
      return none;
    } catch {
      return false;
    }
  }

  async function checkSession(): Promise<void> {
    if (!(await hasNoSession()) || stopped) return;
    sessionTimer = setTimeout(() => {
      void hasNoSession().then((none) => {
        if (none) void declareDead();
      });
    }, NO_SESSION_GRACE_MS);
  }

  function schedule(immediate: boolean): void {
    if (stopped || dead || running) return;
    failures += 1;
    const delay = immediate || failures === 1 ? 0 : Math.min(RECOVERY_BASE_MS * 2 ** (failures - 1), RECOVERY_CAP_MS);
    clearTimeout(delayTimer);
    log("[session] convex auth recovery", { attempt: failures, delay });
    delayTimer = setTimeout(() => void run(), delay);
  }

  // A websocket that stays down after the window returns is past mending in place.
  const onFocus = () => {
    if (authenticatedNow === false) schedule(true);
    if (cloud.connectionState().isWebSocketConnected || running || reconnectTimer !== undefined) return;
    reconnectTimer = setTimeout(() => {
      reconnectTimer = undefined;
      if (!stopped && !cloud.connectionState().isWebSocketConnected && online()) reload();
    }, RECONNECT_GRACE_MS);
  };
  const onOnline = () => {
    if (authenticatedNow === false) schedule(true);
  };
  window.addEventListener("focus", onFocus);
  window.addEventListener("online", onOnline);
  install();
  void checkSession();
  const recover = () => schedule(true);
  useCloudAuthStore.setState({ recover, endSession: () => void declareDead() });

  return {
    recover,
    stop() {
      stopped = true;
      useCloudAuthStore.setState({ authenticated: false, hasSession: null, recover: null, endSession: null });
      clearTimeout(delayTimer);
      clearTimeout(reconnectTimer);
      clearTimeout(sessionTimer);
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("online", onOnline);
      cloud.clearAuth();
    },
  };
}
