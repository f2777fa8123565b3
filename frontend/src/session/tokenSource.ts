import type { AuthClient } from "../auth/client";

const FRESH_FOR_MS = 15_000;
const MINT_TIMEOUT_MS = 4_000;
const SAME_TOKEN_WAIT_MS = 1_100;
const BACKOFF_BASE_MS = 1_100;
const BACKOFF_CAP_MS = 15_000;

/** Seconds of the JWT's `exp`, or null when the token cannot be read. */
export function tokenExpiry(token: string): number | null {
  try {
    const part = token.split(".")[1];
    if (!part) return null;
    const payload = JSON.parse(atob(part.replace(/-/g, "+").replace(/_/g, "/"))) as { exp?: unknown };
    return typeof payload.exp === "number" ? payload.exp : null;
  } catch {
    return null;
  }
}

function isFresh(token: string, now: number): boolean {
  const exp = tokenExpiry(token);
  return exp !== null && exp * 1000 - now > FRESH_FOR_MS;
}

export interface TokenSourceEnvironment {
  now?: () => number;
  online?: () => boolean;
  /** Calls back once when the browser comes online; answers the function that stops waiting. */
  whenOnline?: (callback: () => void) => () => void;
  log?: (message: string, details: unknown) => void;
}

export interface TokenSource {
  /** The cloud client's token fetcher: a token, or null when the session is dead or the source cancelled. */
  fetchToken(options: { forceRefreshToken: boolean }): Promise<string | null>;
  setInitial(token: string | null): void;
  /** Ends any minting in flight (it answers null) and every later request. */
  cancel(): void;
}

type Attempt = { kind: "token"; token: string } | { kind: "dead" } | { kind: "transient"; status: number | null };

const browserWhenOnline = (callback: () => void) => {
  window.addEventListener("online", callback, { once: true });
  return () => window.removeEventListener("online", callback);
};

/**
 * Mints the short-lived cloud tokens from the sign-in client. Network trouble
 * is retried without limit; only the backend's refusal of the session ends it.
 */
export function createTokenSource(auth: AuthClient, env: TokenSourceEnvironment = {}): TokenSource {
  const now = env.now ?? Date.now;
  const online = env.online ?? (() => navigator.onLine);
  const whenOnline = env.whenOnline ?? browserWhenOnline;
  const log = env.log ?? ((message, details) => console.warn(message, details));
  let cached: string | null = null;
  let last: string | null = null;
  let inFlight: Promise<string | null> | null = null;
  let cancelled = false;
  const cancelWaits = new Set<() => void>();

  const wait = (ms: number, untilOnline = false) =>
    new Promise<void>((resolve) => {
      let stopOnline = () => {};
      const done = () => {
        clearTimeout(timer);
        stopOnline();
        cancelWaits.delete(done);
        resolve();
      };
      const timer = setTimeout(done, ms);
      if (untilOnline) stopOnline = whenOnline(done);
      cancelWaits.add(done);
    });

  async function attempt(): Promise<Attempt> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<Attempt>((resolve) => {
      timer = setTimeout(() => resolve({ kind: "transient", status: null }), MINT_TIMEOUT_MS);
    });
    const request = auth.convex.token({ fetchOptions: { throw: false } }).then(
      (answer): Attempt => {
        if (answer.data?.token) return { kind: "token", token: answer.data.token };
        const status = answer.error?.status ?? null;
        return status === 401 || status === 403 ? { kind: "dead" } : { kind: "transient", status };
      },
      (): Attempt => ({ kind: "transient", status: null }),
    );
    try {
      return await Promise.race([request, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  async function mint(): Promise<string | null> {
    const started = now();
    for (let n = 1; !cancelled; n++) {
      const outcome = await attempt();
      if (cancelled) return null;
      if (outcome.kind === "dead") return null;
      if (outcome.kind === "token") {
        let token = outcome.token;
        if (token === last) {
          // The backend can answer the token it just handed out; a moment later it mints anew.
          await wait(SAME_TOKEN_WAIT_MS);
          if (cancelled) return null;
          const again = await attempt();
          if (cancelled) return null;
          if (again.kind === "token") token = again.token;
        }
        last = token;
        cached = token;
        return token;
      }
      const isOnline = online();
      log("[session] convex token mint failed", { attempt: n, status: outcome.status, online: isOnline, elapsed: now() - started });
      if (isOnline) await wait(Math.min(BACKOFF_BASE_MS * 2 ** (n - 1), BACKOFF_CAP_MS));
      else await wait(BACKOFF_CAP_MS, true);
    }
    return null;
  }

  return {
    async fetchToken({ forceRefreshToken }) {
      if (cancelled) return null;
      if (!forceRefreshToken && cached !== null && isFresh(cached, now())) return cached;
      inFlight ??= mint().finally(() => {
        inFlight = null;
      });
      return inFlight;
    },
    setInitial(token) {
      cached = token;
      last = token;
    },
    cancel() {
      cancelled = true;
      cached = null;
      for (const done of [...cancelWaits]) done();
    },
  };
}
