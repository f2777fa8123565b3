import { beforeEach, describe, expect, it, vi } from "vitest";
import { memoryStore } from "../test/memoryStore";
import { codeChallenge, completeBrowserSignIn, PENDING_KEY, startBrowserSignIn, takePendingSignIn } from "./browserSignIn";

const config = { deepLinkScheme: "zentrova", webAppOrigin: "https://web.example", convexSiteUrl: "https://site.example" };

beforeEach(() => localStorage.clear());

describe("starting a browser sign-in", () => {
  it("derives the S256 challenge from the verifier", async () => {
    expect(await codeChallenge("dBjftJeZ4CVP-mJ92K9IGqDWYOUE4LNYKhYGXdpIr8M")).toBe("VftYS-1o1NSWNIN2AHSIU03zKmW1bVxM6JS8PuNwiRc");
  });

  it("remembers a fresh state and verifier and builds the authorisation address in order", async () => {
    const address = await startBrowserSignIn(config, "apple", localStorage, () => 1234);
    const pending = JSON.parse(localStorage.getItem(PENDING_KEY)!) as { state: string; verifier: string; createdAt: number };
    expect(pending.state).toMatch(/^[0-9a-f]{64}$/);
    expect(pending.verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(pending.createdAt).toBe(1234);

    const url = new URL(address);
    expect(url.origin + url.pathname).toBe("https://web.example/api/auth/oauth2/authorize");
    expect([...url.searchParams]).toEqual([
      ["response_type", "code"],
      ["client_id", "zentrova-desktop"],
      ["redirect_uri", "zentrova://auth/callback"],
      ["scope", "desktop:session"],
      ["state", pending.state],
      ["code_challenge", await codeChallenge(pending.verifier)],
      ["code_challenge_method", "S256"],
      ["provider", "apple"],
    ]);
    const again = JSON.parse(((await startBrowserSignIn(config, "google")), localStorage.getItem(PENDING_KEY)!)) as typeof pending;
    expect(again.state).not.toBe(pending.state);
  });

  it("refuses without a deep-link scheme", async () => {
    await expect(startBrowserSignIn({ ...config, deepLinkScheme: "" }, "google")).rejects.toThrow("Deep link scheme is not configured");
    expect(localStorage.getItem(PENDING_KEY)).toBeNull();
  });
});

describe("taking the pending sign-in", () => {
  const good = { state: "s", verifier: "v", createdAt: 0 };
  it.each([
    ["missing", null, 0],
    ["unreadable", "{not json", 0],
    ["without verifier", JSON.stringify({ ...good, verifier: undefined }), 0],
    ["for another state", JSON.stringify({ ...good, state: "other" }), 0],
    ["600,001 ms old", JSON.stringify(good), 600_001],
  ])("counts one %s as none and removes it", (_, stored, now) => {
    if (stored !== null) localStorage.setItem(PENDING_KEY, stored);
    expect(takePendingSignIn("s", localStorage, () => now)).toBeNull();
    expect(localStorage.getItem(PENDING_KEY)).toBeNull();
  });

  it("answers a fresh one exactly once", () => {
    localStorage.setItem(PENDING_KEY, JSON.stringify(good));
    expect(takePendingSignIn("s", localStorage, () => 600_000)).toEqual(good);
    expect(takePendingSignIn("s", localStorage, () => 600_000)).toBeNull();
  });
});

describe("completing a browser sign-in", () => {
  type Step = { status: number; body: unknown } | "throw";
  function scripted(token: Step, session: Step) {
    return vi.fn(async (url: string) => {
      const step = url.endsWith("/oauth2/token") ? token : session;
      if (step === "throw") throw new TypeError("network down");
      return new Response(JSON.stringify(step.body), { status: step.status });
    });
  }

  it("trades the code for an access token and that for the stored session token", async () => {
    const secrets = memoryStore();
    const fetcher = scripted({ status: 200, body: { access_token: "at" } }, { status: 200, body: { token: "st" } });
    expect(await completeBrowserSignIn(config, secrets, "c1", "ver", fetcher as unknown as typeof fetch)).toBe(true);
    expect(secrets.values.get("session_token")).toBe("st");
    const [tokenUrl, tokenInit] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(tokenUrl).toBe("https://site.example/api/auth/oauth2/token");
    expect(Object.fromEntries(new URLSearchParams(tokenInit.body as string))).toEqual({
      grant_type: "authorization_code",
      code: "c1",
      redirect_uri: "zentrova://auth/callback",
      client_id: "zentrova-desktop",
      code_verifier: "ver",
    });
    const [sessionUrl, sessionInit] = fetcher.mock.calls[1] as unknown as [string, RequestInit];
    expect(sessionUrl).toBe("https://site.example/api/auth/desktop/session");
    expect(JSON.parse(sessionInit.body as string)).toEqual({ accessToken: "at" });
  });

  it.each<[string, Step, Step, boolean?]>([
    ["the code is refused", { status: 400, body: {} }, { status: 200, body: { token: "st" } }],
    ["no access token comes", { status: 200, body: {} }, { status: 200, body: { token: "st" } }],
    ["the network fails", "throw", { status: 200, body: { token: "st" } }],
    ["the session is refused", { status: 200, body: { access_token: "at" } }, { status: 401, body: { token: "st" } }],
    ["no session token comes", { status: 200, body: { access_token: "at" } }, { status: 200, body: {} }],
    ["the keyring refuses it", { status: 200, body: { access_token: "at" } }, { status: 200, body: { token: "st" } }, true],
  ])("answers false when %s", async (_, token, session, keyringFails) => {
    const secrets = memoryStore({ failWrites: keyringFails });
    expect(await completeBrowserSignIn(config, secrets, "c", "v", scripted(token, session) as unknown as typeof fetch)).toBe(false);
    expect(secrets.values.size).toBe(0);
  });
});
