// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  DEV_SESSION_TOKEN,
  encodeTs,
  SIGN_IN_CODE,
  startCloudStub,
  WebSocket,
  type CloudStub,
} from "../../../tools/cloud-stub/stub.mjs";
import { connectorErrorText, createCloudConnectors } from "../agents/connectors/cloud";
import { LiveCloudClient } from "./live";

let stub: CloudStub;
let client: LiveCloudClient | null = null;
beforeEach(async () => {
  stub = await startCloudStub();
});
afterEach(async () => {
  await client?.close();
  client = null;
  await stub.close();
});

function connect() {
  client = new LiveCloudClient(stub.url, { webSocketConstructor: WebSocket as unknown as typeof globalThis.WebSocket });
  return client;
}

function nextValue<T>(values: T[], count: number): Promise<void> {
  return new Promise((resolve) => {
    const poll = setInterval(() => {
      if (values.length >= count) {
        clearInterval(poll);
        resolve();
      }
    }, 5);
  });
}

async function cloudTokenFor(session: string): Promise<string> {
  const r = await fetch(`${stub.url}/api/auth/convex/token`, { headers: { Authorization: `Bearer ${session}` } });
  return ((await r.json()) as { token: string }).token;
}

describe("the cloud stub with the real client", () => {
  it("encodes timestamps as Base64 of a little-endian u64", () => {
    expect(encodeTs(1)).toBe("AQAAAAAAAAA=");
    expect(encodeTs(258)).toBe("AgEAAAAAAAA=");
  });

  it("answers queries, mutations and actions over one websocket and pushes changed values", async () => {
    let count = 1;
    stub.on("counter:get", () => count).on("counter:bump", (args: { by: number }) => (count += args.by));
    stub.on("files:sign", (args: { name: string }) => `signed ${args.name}`);
    const cloud = connect();

    expect(await cloud.query("organization:get")).toMatchObject({ role: "owner" });
    expect(await cloud.query("pages:unknown", { x: 1 })).toBeNull();
    const seen: number[] = [];
    const stop = cloud.watch<number>("counter:get", {}, (v) => seen.push(v));
    await nextValue(seen, 1);
    expect(await cloud.mutation("counter:bump", { by: 2 })).toBe(3);
    await nextValue(seen, 2);
    count = 10;
    stub.changed("counter:get");
    await nextValue(seen, 3);
    stop();
    expect(seen).toEqual([1, 3, 10]);
    expect(await cloud.action("files:sign", { name: "a.pdf" })).toBe("signed a.pdf");
    expect(cloud.connectionState().isWebSocketConnected).toBe(true);
    expect(stub.sockets).toBe(1);
    expect(stub.messages.map((m) => m.type)).toContain("Connect");
  });

  it("answers a new account's library, trash and API key as the backend does, never null", async () => {
    const cloud = connect();
    for (const name of ["databases:getMany", "folders:getMany", "tags:getMany", "pins:getMany", "presences:getMany"]) expect(await cloud.query(name, {})).toEqual([]);
    expect(await cloud.query("libraries:get")).toMatchObject({ items: [], settings: {} });
    expect(await cloud.query("operations:getManyTrashed", { paginationOpts: { numItems: 30, cursor: null } })).toEqual({ page: [], isDone: true, continueCursor: "" });
    const first = stub.account.key();
    expect(await cloud.query("keys:reveal")).toBe(first);
    const masks: string[] = [];
    const stop = cloud.watch<string>("keys:get", {}, (v) => masks.push(v));
    await nextValue(masks, 1);
    expect(masks[0]).toBe(`zk_••••${first.slice(-4)}`);
    const rotated = await cloud.mutation<string>("keys:rotate");
    expect(rotated).not.toBe(first);
    await nextValue(masks, 2);
    stop();
    expect(masks[1]).toBe(`zk_••••${rotated.slice(-4)}`);
    expect(await cloud.query("keys:reveal")).toBe(rotated);
  });

  it("rejects a failing mutation with its message", async () => {
    stub.on("notes:remove", () => {
      throw new Error("note is locked");
    });
    await expect(connect().mutation("notes:remove", { id: "n" })).rejects.toThrow("note is locked");
  });

  it("accepts its own cloud tokens and refuses others", async () => {
    for (const [token, accepted] of [
      [await cloudTokenFor(DEV_SESSION_TOKEN), true],
      ["not-a-token-it-issued", false],
    ] as const) {
      const cloud = connect();
      const outcome = new Promise<boolean>((resolve) => cloud.setAuth(async () => token, resolve));
      void cloud.query("user:get").catch(() => {});
      expect(await outcome).toBe(accepted);
      await cloud.close();
      client = null;
    }
  });
});

describe("the stub's connector table", () => {
  it("keeps connectors with their credentials, lists them redacted and pushes changes to watchers", async () => {
    const connectors = createCloudConnectors({ cloud: connect(), fetch });
    const seen: string[][] = [];
    const stop = connectors.watch((list) => seen.push(list.map((c) => c.name)));
    await nextValue(seen, 1);
    const added = await connectors.insert({ name: "Team", slug: "team", url: "https://team.example/mcp", auth: { kind: "headers", headers: [{ name: "X-Team", value: "team-sekret" }] } });
    await nextValue(seen, 2);
    expect(seen.at(-1)).toEqual(["Team"]);
    expect((await connectors.list())[0].auth).toEqual({ kind: "headers", headers: [{ name: "X-Team", value: "team" }] });
    expect(await connectors.token(added._id)).toEqual({ headers: { "X-Team": "team-sekret" } });
    expect(stub.connectors.records()[0].auth.headers[0].value).toBe("team-sekret");

    // A refusal of the cloud reaches the user as its own text.
    const clash = await connectors.insert({ name: "Again", slug: "team", url: "https://team.example/mcp", auth: { kind: "none" } }).catch((e: unknown) => e);
    expect(connectorErrorText(clash)).toBe("A connector with this identifier already exists.");
    stop();
  });
});

describe("the stub's sign-in paths", () => {
  const post = (path: string, body: unknown, headers: Record<string, string> = {}) =>
    fetch(`${stub.url}/api/auth${path}`, {
      method: "POST",
      headers: { "content-type": "application/json", Origin: "zentrova://localhost", ...headers },
      body: JSON.stringify(body),
    });

  it("signs in with the emailed code and hands out the session in set-auth-token", async () => {
    expect((await post("/email-otp/send-verification-otp", { email: "a@b.cd", type: "sign-in" })).status).toBe(200);
    expect((await post("/sign-in/email-otp", { email: "a@b.cd", otp: "000000" })).status).toBe(400);
    const signedIn = await post("/sign-in/email-otp", { email: "a@b.cd", otp: SIGN_IN_CODE });
    expect(signedIn.headers.get("access-control-allow-origin")).toBe("zentrova://localhost");
    expect(signedIn.headers.get("access-control-expose-headers")).toBe("set-auth-token");
    const session = signedIn.headers.get("set-auth-token")!;
    expect(session).toBeTruthy();

    const got = await fetch(`${stub.url}/api/auth/get-session`, { headers: { Authorization: `Bearer ${session}` } });
    expect(await got.json()).toMatchObject({ user: { role: "owner" } });
    const token = await cloudTokenFor(session);
    const payload = JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString()) as { exp: number };
    expect(payload.exp - Math.floor(Date.now() / 1000)).toBeGreaterThan(3590);

    await post("/sign-out", {}, { Authorization: `Bearer ${session}` });
    const after = await fetch(`${stub.url}/api/auth/get-session`, { headers: { Authorization: `Bearer ${session}` } });
    expect(await after.json()).toBeNull();
    expect((await fetch(`${stub.url}/api/auth/convex/token`, { headers: { Authorization: `Bearer ${session}` } })).status).toBe(401);
  });

  it("completes a browser sign-in: authorize redirects, the code buys an access token, that a session", async () => {
    const authorize = await fetch(
      `${stub.url}/api/auth/oauth2/authorize?response_type=code&redirect_uri=${encodeURIComponent("zentrova://auth/callback")}&state=s1`,
      { redirect: "manual" },
    );
    expect(authorize.status).toBe(302);
    const callback = new URL(authorize.headers.get("location")!);
    expect(callback.searchParams.get("state")).toBe("s1");
    const form = new URLSearchParams({ grant_type: "authorization_code", code: callback.searchParams.get("code")! });
    const token = await fetch(`${stub.url}/api/auth/oauth2/token`, {
      method: "POST",
      headers: { "content-type": "application/x-www-form-urlencoded" },
      body: form,
    });
    const { access_token } = (await token.json()) as { access_token: string };
    const session = await post("/desktop/session", { accessToken: access_token });
    expect(((await session.json()) as { token: string }).token).toBeTruthy();
    // Codes and access tokens are good once.
    expect((await post("/desktop/session", { accessToken: access_token })).status).toBe(401);
  });

  it("answers scripted failures and preflights, and records requests", async () => {
    stub.failHttp("/api/auth/get-session", 500);
    expect((await fetch(`${stub.url}/api/auth/get-session`)).status).toBe(500);
    const preflight = await fetch(`${stub.url}/api/auth/get-session`, {
      method: "OPTIONS",
      headers: { Origin: "zentrova://localhost" },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get("access-control-allow-headers")).toBe("Authorization, content-type");
    expect(stub.requests.map((r) => `${r.method} ${r.path}`)).toEqual(["GET /api/auth/get-session"]);
  });
});
