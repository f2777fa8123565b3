import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { memoryStore } from "../test/memoryStore";
import { useSessionStatusStore } from "../session/status";
import { PENDING_KEY } from "./browserSignIn";
import { CONNECTOR_PENDING_PREFIX, handleDeepLink, setConnectorExchange, startDeepLinks, type DeepLinkContext } from "./deepLinks";

const config = { deepLinkScheme: "zentrova", convexSiteUrl: "https://site.example" };
let bridge: FakeBridge;
let context: DeepLinkContext & { secrets: ReturnType<typeof memoryStore> };
let notices: { kind: string; title: string }[];
let fetcher: ReturnType<typeof vi.fn>;

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
  notices = [];
  fetcher = vi.fn(async (url: string) =>
    new Response(JSON.stringify(url.endsWith("/oauth2/token") ? { access_token: "at" } : { token: "session-1" })),
  );
  context = {
    config,
    secrets: memoryStore(),
    notifier: {
      show: (n) => notices.push({ kind: "show", title: n.title }),
      error: (n) => notices.push({ kind: "error", title: n.title }),
    },
    now: () => 1_000,
    fetcher: fetcher as unknown as typeof fetch,
  };
  useSessionStatusStore.setState({ status: "signedOut" });
  setConnectorExchange(async () => ({ ok: false, unknown: true }));
});

const pend = (state: string, createdAt = 0) => localStorage.setItem(PENDING_KEY, JSON.stringify({ state, verifier: "v", createdAt }));

describe("the sign-in callback", () => {
  it("completes with the pending verifier, stores the session and signs in", async () => {
    pend("s1");
    await handleDeepLink("zentrova://auth/callback/?code=c1&state=s1", context);
    expect(context.secrets.values.get("session_token")).toBe("session-1");
    expect(useSessionStatusStore.getState().status).toBe("signedIn");
    expect(new URLSearchParams(fetcher.mock.calls[0][1].body as string).get("code_verifier")).toBe("v");
    expect(notices).toEqual([]);
  });

  it("is single-use: a wrong state spends the pending sign-in, so the right one fails after it", async () => {
    pend("s1");
    await handleDeepLink("zentrova://auth/callback?code=c&state=forged", context);
    await handleDeepLink("zentrova://auth/callback?code=c&state=s1", context);
    expect(notices).toEqual([
      { kind: "error", title: "Sign-in link is invalid or was already used" },
      { kind: "error", title: "Sign-in link is invalid or was already used" },
    ]);
    expect(fetcher).not.toHaveBeenCalled();
    expect(useSessionStatusStore.getState().status).toBe("signedOut");
  });

  it.each([
    ["an error parameter", "zentrova://auth/callback?error=access_denied&state=s1", ["Sign-in could not be completed"]],
    ["no code", "zentrova://auth/callback?state=s1", []],
    ["no state", "zentrova://auth/callback?code=c", []],
    ["another scheme", "https://auth/callback?code=c&state=s1", []],
    ["an unparsable link", "zentrova://a b:c/?code=c&state=s1", []],
    ["an unknown path", "zentrova://auth/other?code=c&state=s1", []],
  ])("with %s does not sign in", async (_, link, titles) => {
    pend("s1");
    await handleDeepLink(link, context);
    expect(notices.map((n) => n.title)).toEqual(titles);
    expect(fetcher).not.toHaveBeenCalled();
    expect(localStorage.getItem(PENDING_KEY)).not.toBeNull();
  });

  it("is ignored while signed in", async () => {
    pend("s1");
    useSessionStatusStore.setState({ status: "signedIn" });
    await handleDeepLink("zentrova://auth/callback?code=c&state=s1", context);
    expect(fetcher).not.toHaveBeenCalled();
    expect(localStorage.getItem(PENDING_KEY)).not.toBeNull();
  });

  it("reports a failed completion", async () => {
    pend("s1");
    fetcher.mockResolvedValue(new Response("{}", { status: 500 }));
    await handleDeepLink("zentrova://auth/callback?code=c&state=s1", context);
    expect(notices.map((n) => n.title)).toEqual(["Sign-in could not be completed"]);
    expect(useSessionStatusStore.getState().status).toBe("signedOut");
  });
});

describe("the connector callback", () => {
  const pendConnector = (state: string, createdAt: number) =>
    localStorage.setItem(CONNECTOR_PENDING_PREFIX + state, JSON.stringify({ connector: "notes", createdAt }));

  it.each<[string, string, (() => Promise<unknown>) | null, string, number?]>([
    ["connected", "code=c&state=k", async () => ({ ok: true, name: "Notes" }), "Notes is connected"],
    ["unknown", "code=c&state=k", async () => ({ ok: false, unknown: true }), "The connector could not be found. Connect it again from Settings."],
    ["refused with a message", "code=c&state=k", async () => ({ ok: false, message: "bad client" }), "bad client"],
    ["thrown without a message", "code=c&state=k", async () => Promise.reject(new Error("")), "The connector could not be authorized"],
    ["denied", "error=denied&state=k", null, "The connector could not be authorized"],
    ["stale", "code=c&state=k", null, "The connector link is invalid or was already used", 600_001],
    ["for an unknown state", "code=c&state=other", null, "The connector link is invalid or was already used"],
  ])("shows the window and reports an authorisation %s", async (_, query, exchange, title, age = 0) => {
    pendConnector("k", 1_000 - age);
    const seen = vi.fn(exchange ?? (async () => ({ ok: true, name: "never" })));
    setConnectorExchange(seen as never);
    await handleDeepLink(`zentrova://connectors/callback?${query}`, context);
    expect(bridge.log[0]).toBe("show_main_window");
    expect(notices.map((n) => n.title)).toEqual([title]);
    if (exchange) expect(seen).toHaveBeenCalledWith({ connector: "notes", createdAt: 1_000 }, "c");
    else expect(seen).not.toHaveBeenCalled();
  });

  it("waits for the connectors' code when the link comes before it has loaded, and gives up after a while", async () => {
    vi.resetModules();
    vi.useFakeTimers();
    try {
      const fresh = await import("./deepLinks");
      pendConnector("k", 1_000);
      const early = fresh.handleDeepLink("zentrova://connectors/callback?code=c&state=k", context);
      await vi.waitFor(() => expect(bridge.log).toContain("show_main_window"));
      fresh.setConnectorExchange(async () => ({ ok: true, name: "Notes" }));
      await early;
      expect(notices.map((n) => n.title)).toEqual(["Notes is connected"]);

      vi.resetModules();
      const never = await import("./deepLinks");
      pendConnector("j", 1_000);
      const unanswered = never.handleDeepLink("zentrova://connectors/callback?code=c&state=j", context);
      await vi.runAllTimersAsync();
      await unanswered;
      expect(notices.map((n) => n.title)).toEqual(["Notes is connected", "The connector could not be found. Connect it again from Settings."]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("starting deep-link handling", () => {
  it("handles the start links, then forwarded ones, in order; shell failures are ignored", async () => {
    pend("s1");
    let forward: ((message: unknown) => void) | undefined;
    window.__ZENTROVA_IPC__!.transformCallback = (callback) => ((forward = callback as never), 7);
    bridge.answers["plugin:deep-link|get_current"] = () => ["zentrova://auth/callback?code=c&state=wrong", "zentrova://auth/callback?code=c&state=s1"];
    await startDeepLinks(context);
    expect(bridge.namesCalled("plugin:event|listen")).toEqual([expect.objectContaining({ event: "deep-link://new-url" })]);
    // The first link spent the pending sign-in, so the second fails too.
    expect(notices.map((n) => n.title)).toEqual(Array(2).fill("Sign-in link is invalid or was already used"));

    pend("s2");
    forward!({ event: "deep-link://new-url", id: 7, payload: ["zentrova://auth/callback?code=c&state=s2"] });
    await vi.waitFor(() => expect(useSessionStatusStore.getState().status).toBe("signedIn"));

    bridge.answers["plugin:event|listen"] = () => Promise.reject(new Error("no events"));
    bridge.answers["plugin:deep-link|get_current"] = () => Promise.reject(new Error("no plugin"));
    await expect(startDeepLinks(context)).resolves.toBeUndefined();
  });
});
