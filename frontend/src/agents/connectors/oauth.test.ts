import { describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import type { KeyValueStore } from "../../platform/types";
import { McpError, TEXTS, type McpClient } from "./client";
import { beginSignIn, codeChallenge, codeVerifier, createConnectorHeaders, finishSignIn, OAUTH_TEXTS, tokenRequest, type PendingSignIn } from "./oauth";
import type { ConnectorSecrets } from "./secrets";
import { createDeviceConnectorStore } from "./store";
import type { OAuthTokens } from "./types";
import { callWithRefresh, UNAUTHORIZED } from "./use";

const NOW = 1_000_000;
let seed = 1;

function setUp() {
  const kv = new Map<string, string>();
  const keyring = new Map<string, string>();
  const store = createDeviceConnectorStore({
    kv: { get: async (k) => kv.get(k) ?? null, set: async (k, v) => void kv.set(k, v), delete: async (k) => void kv.delete(k) } satisfies KeyValueStore,
    secrets: {
      get: async (id) => (keyring.has(id) ? JSON.parse(keyring.get(id)!) : null),
      set: async (id, c) => void keyring.set(id, JSON.stringify(c)),
      delete: async (id) => void keyring.delete(id),
    } satisfies ConnectorSecrets,
    now: () => NOW,
    random: (n) => new Uint8Array(n).fill(seed++),
  });
  return { kv, keyring, store, cloud: new FakeCloud() };
}

const oauth = (tokens?: OAuthTokens) => ({
  name: "Docs",
  slug: "docs",
  url: "https://docs.example/mcp",
  auth: { kind: "oauth" as const, clientId: "cid", endpoints: { authorization: "https://auth.example/authorize", token: "https://auth.example/token" }, tokens },
});

describe("PKCE", () => {
  it("matches the published example", async () => {
    const bytes = [116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121];
    const verifier = codeVerifier(() => new Uint8Array(bytes));
    expect(verifier).toBe("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    expect(await codeChallenge(verifier)).toBe("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  });
});

describe("token requests", () => {
  it.each([
    [{ error: "invalid_grant" }, OAUTH_TEXTS.expired],
    [{ error: "invalid_client" }, "The token request failed (invalid_client)."],
    [{ status: 503 }, "The token request failed (HTTP 503)."],
  ])("%j fails as %s", async (answer, text) => {
    const cloud = new FakeCloud().on("connectors:refreshGrant", answer);
    await expect(tokenRequest(cloud, "connectors:refreshGrant", {})).rejects.toThrow(text);
  });

  it("times out", async () => {
    vi.useFakeTimers();
    try {
      const cloud = new FakeCloud().on("connectors:refreshGrant", () => new Promise(() => {}));
      const request = tokenRequest(cloud, "connectors:refreshGrant", {});
      const settled = expect(request).rejects.toThrow(OAUTH_TEXTS.timedOut);
      await vi.advanceTimersByTimeAsync(30_000);
      await settled;
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("connector headers", () => {
  it("refreshes a token with one minute left before use, once for two calls, keeping the old refresh token", async () => {
    const { store, cloud } = setUp();
    cloud.on("connectors:refreshGrant", { access_token: "fresh", expires_in: 3600 });
    const c = await store.add(oauth({ access: "old", refresh: "r1", expiresAt: NOW + 60_000 }));
    const headersFor = createConnectorHeaders({ store, cloud, now: () => NOW });
    expect(await Promise.all([headersFor(c._id), headersFor(c._id)])).toEqual([{ Authorization: "Bearer fresh" }, { Authorization: "Bearer fresh" }]);
    expect(cloud.calls.filter((x) => x.name === "connectors:refreshGrant")).toHaveLength(1);
    expect((await store.get(c._id)).auth).toMatchObject({ tokens: { access: "fresh", refresh: "r1", expiresAt: NOW + 3_600_000 } });
    // Far from expiry: no request.
    await headersFor(c._id);
    expect(cloud.calls.filter((x) => x.name === "connectors:refreshGrant")).toHaveLength(1);
  });

  it("names a connector without tokens and one that cannot refresh", async () => {
    const { store, cloud } = setUp();
    const none = await store.add(oauth());
    const noRefresh = await store.add({ ...oauth({ access: "a" }), slug: "other" });
    const headersFor = createConnectorHeaders({ store, cloud, now: () => NOW });
    await expect(headersFor(none._id)).rejects.toThrow(OAUTH_TEXTS.notAuthorized);
    await expect(headersFor(noRefresh._id, true)).rejects.toThrow(OAUTH_TEXTS.reconnect);
  });
});

describe("sign-in", () => {
  it("registers a client, keeps the pending entry and builds the authorisation address", async () => {
    const { store, cloud, kv } = setUp();
    cloud
      .on("connectors:discover", { authorization_endpoint: "https://auth.example/authorize", token_endpoint: "https://auth.example/token", registration_endpoint: "https://auth.example/register", scope: "read" })
      .on("connectors:register", { client_id: "registered", client_secret: "sekret-client" });
    const c = await store.add({ ...oauth(), auth: { kind: "oauth" } });
    const storage = new Map<string, string>();
    const address = new URL(
      await beginSignIn(c._id, "https://app.example/connectors/callback", {
        store,
        cloud,
        scheme: "zentrova",
        now: () => NOW,
        storage: { setItem: (k: string, v: string) => void storage.set(k, v) } as unknown as Storage,
      }),
    );
    const q = Object.fromEntries(address.searchParams);
    expect(q).toMatchObject({
      response_type: "code",
      client_id: "registered",
      redirect_uri: "https://app.example/connectors/callback",
      code_challenge_method: "S256",
      resource: "https://docs.example/mcp",
      scope: "read",
    });
    expect(q.state).toMatch(/^desktop\.zentrova\.[0-9a-f]{32}$/);
    const pending = JSON.parse(storage.get(`zentrova.connectors.pending.${q.state}`)!) as PendingSignIn;
    expect(q.code_challenge).toBe(await codeChallenge(pending.verifier));
    expect(JSON.stringify(pending) + kv.get("connectors")).not.toMatch(/sekret/);

    cloud.on("connectors:exchange", { access_token: "acc", refresh_token: "ref", expires_in: 60 });
    const done = await finishSignIn(pending, "the-code", { store, cloud, now: () => NOW, listTools: async () => [] });
    expect(done.status).toMatchObject({ kind: "ok" });
    expect(cloud.calls.find((x) => x.name === "connectors:exchange")?.args).toMatchObject({ code: "the-code", verifier: pending.verifier, clientSecret: "sekret-client", resource: "https://docs.example/mcp" });
  });

  it("asks for a client id when the server cannot register one", async () => {
    const { store, cloud } = setUp();
    cloud.on("connectors:discover", { authorization_endpoint: "https://a.example/a", token_endpoint: "https://a.example/t" });
    const c = await store.add({ ...oauth(), auth: { kind: "oauth" } });
    await expect(beginSignIn(c._id, "https://app.example/cb", { store, cloud, scheme: "zentrova" })).rejects.toThrow(OAUTH_TEXTS.noRegistration);
  });

  it("says so when site storage is blocked", async () => {
    const { store, cloud } = setUp();
    cloud.on("connectors:discover", { authorization_endpoint: "https://a.example/a", token_endpoint: "https://a.example/t" });
    const c = await store.add(oauth());
    const blocked = { setItem: () => { throw new DOMException("blocked"); } } as unknown as Storage;
    await expect(beginSignIn(c._id, "https://app.example/cb", { store, cloud, scheme: "zentrova", storage: blocked })).rejects.toThrow(OAUTH_TEXTS.storageBlocked);
  });
});

describe("calls with a refused credential", () => {
  const refusing = (answers: ("refuse" | "ok")[]) => {
    const seen: Record<string, string>[] = [];
    const clientFor = (headers: Record<string, string>) =>
      ({
        listTools: async () => [],
        callTool: async () => {
          seen.push(headers);
          if (answers.shift() === "refuse") throw new McpError(TEXTS.unauthorized, "unauthorized");
          return { kind: "text" as const, text: "done" };
        },
      }) satisfies McpClient;
    return { seen, clientFor };
  };
  const headers = async (force: boolean) => ({ Authorization: force ? "Bearer forced" : "Bearer stale" });

  it("retries once with a forced refresh", async () => {
    const { seen, clientFor } = refusing(["refuse", "ok"]);
    expect(await callWithRefresh(clientFor, headers, "t", {})).toEqual({ kind: "text", text: "done" });
    expect(seen.map((h) => h.Authorization)).toEqual(["Bearer stale", "Bearer forced"]);
  });

  it("gives up after the second refusal", async () => {
    const { seen, clientFor } = refusing(["refuse", "refuse", "ok"]);
    await expect(callWithRefresh(clientFor, headers, "t", {})).rejects.toThrow(UNAUTHORIZED);
    expect(seen).toHaveLength(2);
  });
});
