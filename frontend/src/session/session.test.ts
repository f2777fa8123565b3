// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeAuth, fakeCloudToken } from "../auth/fake";
import { memoryStore } from "../test/memoryStore";
import { createSession, onSignOut, resumeSession } from "./session";
import { useSessionStatusStore } from "./status";

let auth: FakeAuth;
let secrets: ReturnType<typeof memoryStore>;
let kv: ReturnType<typeof memoryStore>;
beforeEach(() => {
  auth = new FakeAuth();
  secrets = memoryStore();
  kv = memoryStore();
  useSessionStatusStore.setState({ status: "unknown" });
});
afterEach(() => vi.useRealTimers());
const status = () => useSessionStatusStore.getState().status;

describe("resuming the stored session", () => {
  it("signs out without a stored token and asks nothing of the backend", async () => {
    await resumeSession(createSession(auth, secrets, kv));
    expect(status()).toBe("signedOut");
    expect(auth.calls).toEqual([]);
  });

  it("opens signed in with the minted cloud token, then checks the session", async () => {
    secrets.values.set("session_token", "s");
    const minted = fakeCloudToken();
    auth.script("convex.token", () => ({ data: { token: minted }, error: null }));
    const session = createSession(auth, secrets, kv);
    await resumeSession(session);
    expect(status()).toBe("signedIn");
    expect(auth.calls.map((c) => c.method)).toEqual(["convex.token", "getSession"]);
    expect(auth.calls[0].input).toEqual({ fetchOptions: { throw: false } });
    expect(await session.tokens.fetchToken({ forceRefreshToken: false })).toBe(minted);
  });

  it("does not wait more than 1,500 ms for the first cloud token", async () => {
    vi.useFakeTimers();
    secrets.values.set("session_token", "s");
    auth.script("convex.token", () => new Promise(() => {}));
    const resumed = resumeSession(createSession(auth, secrets, kv));
    await vi.advanceTimersByTimeAsync(1_499);
    expect(status()).toBe("unknown");
    await vi.advanceTimersByTimeAsync(1);
    await resumed;
    expect(status()).toBe("signedIn");
  });

  it.each([
    ["no session", { data: null, error: null }, "signedOut"],
    ["a 401", { data: null, error: { status: 401 } }, "signedOut"],
    ["a 503", { data: null, error: { status: 503 } }, "signedIn"],
    ["a thrown failure", "throw", "signedIn"],
  ] as const)("after the backend answers %s the status is %s", async (_, answer, expected) => {
    secrets.values.set("session_token", "s");
    auth.script("getSession", () => (answer === "throw" ? Promise.reject(new TypeError("offline")) : answer));
    await resumeSession(createSession(auth, secrets, kv));
    expect(status()).toBe(expected);
    expect(secrets.values.has("session_token")).toBe(expected === "signedIn");
  });
});

describe("signing out", () => {
  it("forgets the user's secrets and organisation, runs the hooks and hands out no more tokens from the old source", async () => {
    for (const key of ["session_token", "anthropic_api_key", "openai_api_key", "gemini_api_key", "unrelated"]) secrets.values.set(key, "x");
    kv.values.set("session.org", "org_1");
    auth.script("signOut", () => Promise.reject(new TypeError("offline")));
    const session = createSession(auth, secrets, kv);
    const old = session.tokens;
    const seen: string[] = [];
    const stop = onSignOut(() => void seen.push([...secrets.values.keys()].join()));
    useSessionStatusStore.setState({ status: "signedIn" });

    await session.signOut();
    stop();
    expect([...secrets.values.keys()]).toEqual(["unrelated"]);
    expect(kv.values.has("session.org")).toBe(false);
    expect(seen).toEqual(["unrelated"]);
    expect(status()).toBe("signedOut");
    expect(await old.fetchToken({ forceRefreshToken: true })).toBeNull();
    expect(session.tokens).not.toBe(old);
  });
});
