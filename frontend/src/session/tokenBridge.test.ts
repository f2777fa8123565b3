import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AuthResult } from "../auth/client";
import { FakeAuth, fakeCloudToken } from "../auth/fake";
import { FakeCloud } from "../cloud/fake";
import type { TokenFetcher } from "../cloud/client";
import { memoryStore } from "../test/memoryStore";
import { useCloudAuthStore } from "./cloudAuth";
import { createSession } from "./session";
import { useSessionStatusStore } from "./status";
import { startTokenBridge } from "./tokenBridge";

/** A cloud stand-in that also hands the test the client's authentication callback. */
class AuthReportingCloud extends FakeCloud {
  onChange: ((authenticated: boolean) => void) | null = null;
  installs = 0;
  override setAuth(fetchToken: TokenFetcher, onChange?: (authenticated: boolean) => void): void {
    super.setAuth(fetchToken);
    this.onChange = onChange ?? null;
    this.installs += 1;
  }
}

let auth: FakeAuth;
let cloud: AuthReportingCloud;
let logs: unknown[];
let mintAnswer: () => AuthResult<{ token: string }>;
beforeEach(() => {
  vi.useFakeTimers();
  auth = new FakeAuth();
  // Each minting hands out a token of its own, as the backend does.
  let minted = 0;
  mintAnswer = () => ({ data: { token: `${fakeCloudToken()}${++minted}` }, error: null });
  auth.script("convex.token", () => mintAnswer());
  cloud = new AuthReportingCloud();
  logs = [];
  useSessionStatusStore.setState({ status: "signedIn" });
});
const running: { stop(): void }[] = [];
afterEach(() => {
  running.splice(0).forEach((b) => b.stop());
  vi.useRealTimers();
});

function bridge(env: { online?: () => boolean; reload?: () => void } = {}) {
  const session = createSession(auth, memoryStore(), memoryStore());
  const started = startTokenBridge(cloud, session, { log: (_, d) => logs.push(d), ...env });
  running.push(started);
  return { session, bridge: started };
}
const mints = () => auth.calls.filter((c) => c.method === "convex.token").length;

describe("the token bridge", () => {
  it("answers refusals with new tokens after 0, 4,000, 8,000 ms … capped at 60 s, and resets once settled", async () => {
    bridge();
    expect(cloud.installs).toBe(1);
    for (const [attempt, delay] of [[1, 0], [2, 4_000], [3, 8_000], [4, 16_000], [5, 32_000], [6, 60_000]]) {
      cloud.onChange!(false);
      expect(logs.at(-1)).toEqual({ attempt, delay });
      const before = mints();
      if (delay > 0) await vi.advanceTimersByTimeAsync(delay - 1);
      expect(mints()).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(mints()).toBe(before + 1);
      expect(cloud.installs).toBe(attempt + 1);
    }
    cloud.onChange!(true);
    expect(useCloudAuthStore.getState().authenticated).toBe(true);
    cloud.onChange!(false);
    expect(logs.at(-1)).toEqual({ attempt: 1, delay: 0 });
  });

  it("publishes the cloud's authentication and its recovery while running, and neither once stopped", () => {
    const { bridge: b } = bridge();
    cloud.onChange!(true);
    expect(useCloudAuthStore.getState()).toMatchObject({ authenticated: true, recover: b.recover });
    b.stop();
    expect(useCloudAuthStore.getState()).toMatchObject({ authenticated: false, recover: null });
    expect(cloud.fetchToken).toBeNull();
  });

  it("lets an immediate request cut a pending delay short, one recovery at a time", async () => {
    const { bridge: b } = bridge();
    cloud.onChange!(false);
    await vi.advanceTimersByTimeAsync(0);
    cloud.onChange!(false);
    b.recover();
    expect(logs.at(-1)).toEqual({ attempt: 3, delay: 0 });
    let release = () => {};
    auth.script("convex.token", () => new Promise((resolve) => (release = () => resolve({ data: { token: fakeCloudToken() }, error: null }))));
    await vi.advanceTimersByTimeAsync(0);
    b.recover();
    expect(logs).toHaveLength(3);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(mints()).toBe(2);
  });

  it("tries again at once when the window returns or the network does while the cloud still refuses", async () => {
    bridge();
    window.dispatchEvent(new Event("focus"));
    expect(logs).toEqual([]);
    cloud.onChange!(false);
    await vi.advanceTimersByTimeAsync(0);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(0);
    expect(logs).toEqual([
      { attempt: 1, delay: 0 },
      { attempt: 2, delay: 0 },
      { attempt: 3, delay: 0 },
    ]);
    cloud.onChange!(true);
    window.dispatchEvent(new Event("focus"));
    expect(logs).toHaveLength(3);
  });

  it("signs out once when no token can be minted", async () => {
    mintAnswer = () => ({ data: null, error: { status: 401 } });
    const { bridge: b } = bridge();
    cloud.onChange!(false);
    await vi.advanceTimersByTimeAsync(0);
    b.recover();
    await vi.advanceTimersByTimeAsync(0);
    expect(useSessionStatusStore.getState().status).toBe("signedOut");
    expect(auth.calls.filter((c) => c.method === "signOut")).toHaveLength(1);
  });

  it.each([
    ["no session", { data: null, error: null }, 1],
    ["a refusal", { data: null, error: { status: 401 } }, 1],
    ["a backend that is down", { data: null, error: { status: 503 } }, 0],
  ])("signs out when the client settles with %s and still has none 1.5 s later", async (_, answer, signOuts) => {
    useCloudAuthStore.setState({ hasSession: null });
    auth.script("getSession", () => answer as never);
    bridge();
    await vi.advanceTimersByTimeAsync(1_499);
    // Views refused meanwhile end the session rather than recover it; not knowing is no answer.
    expect(useCloudAuthStore.getState().hasSession).toBe(signOuts ? false : null);
    expect(auth.calls.filter((c) => c.method === "signOut")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(auth.calls.filter((c) => c.method === "signOut")).toHaveLength(signOuts);
    expect(auth.calls.filter((c) => c.method === "getSession")).toHaveLength(1 + signOuts);
  });

  it("keeps a session the client finds within the 1.5 s", async () => {
    let answers = 0;
    const found = { session: { token: "s", userId: "u", expiresAt: "" }, user: { id: "u", name: "Ada", email: "ada@example.org" } };
    auth.script("getSession", () => (++answers === 1 ? { data: null, error: null } : { data: found, error: null }));
    bridge();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(useSessionStatusStore.getState().status).toBe("signedIn");
  });

  it("reloads when the websocket is still down 3 s after the window returns, and only when online", async () => {
    for (const [onlineNow, reconnects, reloads] of [
      [true, false, 1],
      [false, false, 0],
      [true, true, 0],
    ] as const) {
      const reload = vi.fn();
      cloud.setConnected(false);
      const { bridge: b } = bridge({ online: () => onlineNow, reload });
      window.dispatchEvent(new Event("focus"));
      await vi.advanceTimersByTimeAsync(2_999);
      if (reconnects) cloud.setConnected(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(reload).toHaveBeenCalledTimes(reloads);
      b.stop();
    }
  });
});
