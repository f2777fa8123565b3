// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AuthResult } from "../auth/client";
import { FakeAuth, fakeCloudToken } from "../auth/fake";
import { createTokenSource } from "./tokenSource";

type Answer = AuthResult<{ token: string }> | "throw" | "hang";

/** A sign-in client whose token answers come from a list, one per request. */
function scriptedAuth(answers: Answer[]) {
  const auth = new FakeAuth();
  auth.script("convex.token", () => {
    const next = answers.shift() ?? "hang";
    if (next === "throw") return Promise.reject(new TypeError("Failed to fetch"));
    if (next === "hang") return new Promise(() => {});
    return next;
  });
  return auth;
}
const token = (data: string): Answer => ({ data: { token: data }, error: null });
const failed = (status: number): Answer => ({ data: null, error: { status } });
const mints = (auth: FakeAuth) => auth.calls.filter((c) => c.method === "convex.token").length;

let logs: unknown[];
let online: boolean;
let onlineCallbacks: (() => void)[];
const env = () => ({
  log: (_: string, details: unknown) => logs.push(details),
  online: () => online,
  whenOnline: (callback: () => void) => {
    onlineCallbacks.push(callback);
    return () => (onlineCallbacks = onlineCallbacks.filter((c) => c !== callback));
  },
});

beforeEach(() => {
  vi.useFakeTimers();
  logs = [];
  online = true;
  onlineCallbacks = [];
});
afterEach(() => vi.useRealTimers());

describe("the cloud token source", () => {
  it("reuses a token more than 15 s from expiry and refreshes one 10 s away or unreadable", async () => {
    const fresh = fakeCloudToken(3600);
    for (const [initial, reused] of [
      [fakeCloudToken(60), true],
      [fakeCloudToken(10), false],
      ["not-a-jwt", false],
    ] as const) {
      const auth = scriptedAuth([token(fresh)]);
      const source = createTokenSource(auth, env());
      source.setInitial(initial);
      expect(await source.fetchToken({ forceRefreshToken: false })).toBe(reused ? initial : fresh);
      expect(mints(auth)).toBe(reused ? 0 : 1);
    }
  });

  it("shares one minting between concurrent requests and mints on a forced refresh", async () => {
    const auth = scriptedAuth([token("t1"), token("t2")]);
    const source = createTokenSource(auth, env());
    const both = await Promise.all([source.fetchToken({ forceRefreshToken: true }), source.fetchToken({ forceRefreshToken: true })]);
    expect(both).toEqual(["t1", "t1"]);
    expect(await source.fetchToken({ forceRefreshToken: true })).toBe("t2");
    expect(mints(auth)).toBe(2);
  });

  it.each([401, 403])("answers none at once when the backend refuses the session with %i", async (status) => {
    const source = createTokenSource(scriptedAuth([failed(status)]), env());
    expect(await source.fetchToken({ forceRefreshToken: true })).toBeNull();
    expect(logs).toEqual([]);
  });

  it("retries time-outs, network failures and other statuses with a growing, capped delay", async () => {
    const answers: Answer[] = ["hang", "throw", failed(503), ...Array(3).fill(failed(500)), token("t")];
    const auth = scriptedAuth(answers);
    const source = createTokenSource(auth, env());
    const result = source.fetchToken({ forceRefreshToken: true });

    await vi.advanceTimersByTimeAsync(3_999);
    expect(logs).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(logs).toEqual([{ attempt: 1, status: null, online: true, elapsed: 4_000 }]);
    // Delays: 1,100, 2,200, 4,400, 8,800, then 15,000 rather than 17,600.
    for (const [delay, status] of [[1_100, null], [2_200, 503], [4_400, 500], [8_800, 500], [15_000, 500]] as const) {
      await vi.advanceTimersByTimeAsync(delay - 1);
      const before = mints(auth);
      await vi.advanceTimersByTimeAsync(1);
      expect(mints(auth)).toBe(before + 1);
      expect(logs.at(-1)).toMatchObject({ attempt: logs.length, status });
    }
    await vi.advanceTimersByTimeAsync(15_000);
    expect(await result).toBe("t");
    expect(mints(auth)).toBe(7);
  });

  it("waits 15 s while offline, cut short by coming online", async () => {
    online = false;
    const auth = scriptedAuth(["throw", token("t")]);
    const source = createTokenSource(auth, env());
    const result = source.fetchToken({ forceRefreshToken: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(logs).toEqual([expect.objectContaining({ attempt: 1, online: false })]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(mints(auth)).toBe(1);
    onlineCallbacks.forEach((callback) => callback());
    expect(await result).toBe("t");
  });

  it("asks once more, 1,100 ms later, when handed the token it already had", async () => {
    for (const [answers, expected] of [
      [[token("same"), token("new")], "new"],
      [[token("same"), failed(500)], "same"],
    ] as const) {
      const auth = scriptedAuth([...answers]);
      const source = createTokenSource(auth, env());
      source.setInitial("same");
      const result = source.fetchToken({ forceRefreshToken: true });
      await vi.advanceTimersByTimeAsync(1_099);
      expect(mints(auth)).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(await result).toBe(expected);
      expect(mints(auth)).toBe(2);
    }
  });

  it("answers none once cancelled, also for a minting waiting to retry", async () => {
    const auth = scriptedAuth(["throw", token("t")]);
    const source = createTokenSource(auth, env());
    const result = source.fetchToken({ forceRefreshToken: true });
    await vi.advanceTimersByTimeAsync(0);
    source.cancel();
    expect(await result).toBeNull();
    expect(await source.fetchToken({ forceRefreshToken: false })).toBeNull();
    expect(mints(auth)).toBe(1);
  });
});
