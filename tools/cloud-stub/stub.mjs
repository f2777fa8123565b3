// A loopback stand-in for the cloud backend: the websocket sync protocol of
// the pinned client and the sign-in paths under /api/auth, on one port of
// 127.0.0.1. Tests script it per case; the development start runs it as is.
import { randomBytes, randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { WebSocketServer, WebSocket } from "ws";
import { newAccount } from "./account.mjs";
import { cloudConnectorTable } from "./connectors.mjs";
import { patentCorpus } from "./corpus.mjs";
import { searchCorpus } from "./search.mjs";

export { WebSocket };

const canned = JSON.parse(readFileSync(new URL("../../frontend/src/cloud/canned.json", import.meta.url), "utf8"));

/** The session token the development start seeds into the keyring; always accepted. */
export const DEV_SESSION_TOKEN = "zentrova-dev-session-token";
/** The one-time code every address signs in with. */
export const SIGN_IN_CODE = "123456";
const TOKEN_LIFETIME_S = 3600;

/** A timestamp of the sync protocol: Base64 of a little-endian u64. */
export function encodeTs(n) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(n));
  return b.toString("base64");
}

function base64url(value) {
  return Buffer.from(typeof value === "string" ? value : JSON.stringify(value)).toString("base64url");
}

function jwt(subject) {
  const now = Math.floor(Date.now() / 1000);
  const payload = { sub: subject, iss: "zentrova-cloud-stub", aud: "convex", iat: now, exp: now + TOKEN_LIFETIME_S };
  return `${base64url({ alg: "HS256", typ: "JWT" })}.${base64url(payload)}.${randomBytes(16).toString("base64url")}`;
}

const user = () => ({ ...canned["user:get"], id: canned["user:get"]._id });

/**
 * Starts the stub; answers its handle once it listens. Per-test scripting:
 * `on(name, handler)`, `changed(name)`, `failHttp(path, status)`, `serveExport(database, object, manifest)`,
 * `delay(ms)`, `hold(name)` and `release(name)`, `dropSockets()`; `requests`, `messages` and `sockets` record
 * what it saw. `connectors` is the cloud's connector table (`put`, `records`) behind the "connectors:" functions;
 * `search` the corpus (`put(kind, records)`) behind the counts, previews and suggestions of "filters:".
 * `corpus` puts the made-up patent corpus of corpus.mjs in the search and serves its documents and figures
 * under /documents (the development start's patent-document host).
 */
export async function startCloudStub({ port = 0, corpus = false } = {}) {
  const handlers = new Map(Object.entries(canned).map(([name, value]) => [name, () => structuredClone(value)]));
  const account = newAccount({ user, changed: (name) => stub.changed(name) });
  for (const [name, handler] of Object.entries(account.handlers)) handlers.set(name, handler);
  const sessions = new Set([DEV_SESSION_TOKEN]);
  const cloudTokens = new Set();
  const oauthCodes = new Set();
  const accessTokens = new Set();
  const httpFailures = new Map();
  const served = new Map();
  const live = new Set();
  const held = new Set();
  const exportsServed = new Map();
  const exportOf = (args) => exportsServed.get(`${args?.database}\u0000${args?.object ?? "patent"}`);
  handlers.set("exports:getManifest", (args) => exportOf(args)?.manifest ?? null);
  handlers.set("exports:getRemovals", (args) => ({ removed: exportOf(args)?.removed ?? [] }));
  let delayMs = 0;
  let ts = 1;
  const connectors = cloudConnectorTable({ changed: () => stub.changed("connectors:getMany") });
  for (const [name, handler] of Object.entries(connectors.handlers)) handlers.set(name, handler);
  const search = searchCorpus();
  for (const [name, handler] of Object.entries(search.handlers)) handlers.set(name, handler);
  // The made-up corpus, when asked for: searched, and served under /documents as the patent-document host.
  if (corpus) {
    const made = patentCorpus();
    search.put("patent", made.records);
    for (const [number, document] of made.documents)
      served.set(`/documents/${number}/${number}.json`, { body: Buffer.from(JSON.stringify(document)), type: "application/json" });
    for (const [path, file] of made.files) served.set(`/documents/${path}`, file);
  }

  const stub = {
    port: 0,
    url: "",
    requests: [],
    messages: [],
    /** Bodies put to the stub's storage addresses (`${url}/storage/<key>`), by key. */
    stored: new Map(),
    sockets: 0,
    connectors,
    search,
    account,
    on(name, handler) {
      handlers.set(name, typeof handler === "function" ? handler : () => handler);
      return stub;
    },
    /** Sends every socket watching `name` its value anew. */
    changed(name) {
      ts += 1;
      for (const c of live) c.transition((q) => q.udfPath === name);
    },
    /** Answers every request to `path` with `status`; null answers it normally again. */
    failHttp(path, status) {
      if (status === null) httpFailures.delete(path);
      else httpFailures.set(path, status);
    },
    delay(ms) {
      delayMs = ms;
    },
    /** Leaves every watch of `name` without an answer until `release(name)`. */
    hold(name) {
      held.add(name);
    },
    release(name) {
      held.delete(name);
      stub.changed(name);
    },
    dropSockets() {
      for (const c of live) c.socket.terminate();
    },
    /** Answers GET `path` with `body` (bytes or text) and `type`; null stops serving it. */
    serve(path, body, type = "application/octet-stream") {
      if (body === null) served.delete(path);
      else served.set(path, { body: Buffer.from(body), type });
    },
    /**
     * Answers the export manifest and removal lists of one database's record
     * kind (the manifest's addresses point at a file server of the test).
     */
    serveExport(database, object, manifest, removed = []) {
      exportsServed.set(`${database}\u0000${object}`, { manifest, removed });
      stub.changed("exports:getManifest");
      stub.changed("exports:getRemovals");
    },
    /** A session token for a signed-in user, as the sign-in paths hand out. */
    issueSession() {
      const token = randomUUID();
      sessions.add(token);
      return token;
    },
    close: () => close(),
  };

  const answer = (name, args) => {
    const handler = handlers.get(name);
    return handler ? handler(args ?? {}) : null;
  };
  const later = () => (delayMs > 0 ? new Promise((r) => setTimeout(r, delayMs)) : Promise.resolve());

  // ---- HTTP: CORS and the sign-in paths ----
  const bearer = (req) => /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1] ?? null;
  const authPaths = {
    "POST /api/auth/email-otp/send-verification-otp": () => [200, { success: true }],
    "POST /api/auth/sign-in/email-otp": (_req, body) => {
      if (body?.otp !== SIGN_IN_CODE) return [400, { code: "INVALID_OTP", message: "Invalid OTP" }];
      const token = stub.issueSession();
      return [200, { token, user: { ...user(), email: body.email ?? user().email } }, { "set-auth-token": token }];
    },
    "GET /api/auth/get-session": (req) => {
      const token = bearer(req);
      if (!token || !sessions.has(token)) return [200, null];
      return [200, { session: { token, userId: user().id, expiresAt: new Date(Date.now() + 86_400_000).toISOString() }, user: user() }];
    },
    "GET /api/auth/convex/token": (req) => {
      const token = bearer(req);
      if (!token || !sessions.has(token)) return [401, { message: "Unauthorized" }];
      const cloudToken = jwt(user().id);
      cloudTokens.add(cloudToken);
      return [200, { token: cloudToken }];
    },
    "GET /api/auth/oauth2/authorize": (_req, _body, url) => {
      const redirect = url.searchParams.get("redirect_uri");
      if (!redirect) return [400, { message: "redirect_uri is required" }];
      const code = randomUUID();
      oauthCodes.add(code);
      const target = new URL(redirect);
      target.searchParams.set("code", code);
      target.searchParams.set("state", url.searchParams.get("state") ?? "");
      return [302, null, { location: target.toString() }];
    },
    "POST /api/auth/oauth2/token": (_req, body) => {
      const code = body?.code;
      if (!code || !oauthCodes.delete(code)) return [400, { error: "invalid_grant" }];
      const access = randomUUID();
      accessTokens.add(access);
      return [200, { access_token: access, token_type: "Bearer", expires_in: TOKEN_LIFETIME_S }];
    },
    "POST /api/auth/desktop/session": (_req, body) => {
      if (!body?.accessToken || !accessTokens.delete(body.accessToken)) return [401, { message: "Unauthorized" }];
      return [200, { token: stub.issueSession() }];
    },
    "POST /api/auth/sign-out": (req) => {
      const token = bearer(req);
      if (token && token !== DEV_SESSION_TOKEN) sessions.delete(token);
      return [200, { success: true }];
    },
    "GET /api/auth/list-accounts": () => [200, [{ id: "account_1", providerId: "email-otp", accountId: user().id }]],
  };

  async function readBody(req) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const text = Buffer.concat(chunks).toString("utf8");
    if (!text) return null;
    if ((req.headers["content-type"] ?? "").includes("application/x-www-form-urlencoded"))
      return Object.fromEntries(new URLSearchParams(text));
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const origin = req.headers.origin;
    const cors = {
      "access-control-allow-origin": origin ?? "*",
      "access-control-allow-credentials": "true",
      "access-control-allow-headers": "Authorization, content-type",
      "access-control-allow-methods": "GET, POST, PUT, OPTIONS",
      "access-control-expose-headers": "set-auth-token",
      vary: "Origin",
    };
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors).end();
      return;
    }
    const body = await readBody(req);
    stub.requests.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });
    await later();
    const failure = httpFailures.get(url.pathname);
    // Presigned storage addresses of the stub: what is put there is kept for the test to read.
    if (req.method === "PUT" && url.pathname.startsWith("/storage/") && !failure) {
      stub.stored.set(decodeURIComponent(url.pathname.slice("/storage/".length)), body);
      res.writeHead(200, cors).end();
      return;
    }
    const file = req.method === "GET" && !failure ? served.get(url.pathname) : undefined;
    if (file) {
      res.writeHead(200, { ...cors, "content-type": file.type, "content-length": file.body.length });
      res.end(file.body);
      return;
    }
    let result;
    if (failure) {
      result = [failure, { message: `stub answers ${failure}` }];
    } else {
      const route = authPaths[`${req.method} ${url.pathname}`];
      if (route) result = route(req, body, url);
      else if (url.pathname.startsWith("/api/auth/organization/")) result = [200, canned["organization:get"]];
      else result = [404, { message: "not found" }];
    }
    const [status, payload, headers = {}] = result;
    res.writeHead(status, { ...cors, "content-type": "application/json", ...headers });
    res.end(payload === null && status === 302 ? undefined : JSON.stringify(payload));
  });

  // ---- the websocket sync protocol ----
  const wss = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, socket, head) => {
    if (!/^\/api\/[^/]+\/sync$/.test(new URL(req.url ?? "/", "http://127.0.0.1").pathname)) {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit("connection", ws));
  });

  wss.on("connection", (socket) => {
    stub.sockets += 1;
    const queries = new Map();
    const version = { querySet: 0, ts: 0, identity: 0 };
    const send = (m) => socket.readyState === WebSocket.OPEN && socket.send(JSON.stringify(m));
    const encoded = (v) => ({ querySet: v.querySet, ts: encodeTs(v.ts), identity: v.identity });
    const evaluate = (queryId, q) => {
      try {
        return { type: "QueryUpdated", queryId, value: answer(q.udfPath, q.args[0]) ?? null, logLines: [], journal: null };
      } catch (error) {
        return { type: "QueryFailed", queryId, errorMessage: String(error?.message ?? error), logLines: [], errorData: null, journal: null };
      }
    };
    const connection = {
      socket,
      // One transition to the current ts (and `next` versions), re-evaluating the chosen queries.
      transition(pick = () => true, next = {}, extra = []) {
        const start = { ...version };
        Object.assign(version, next, { ts: Math.max(version.ts, ts) });
        const modifications = [...extra];
        for (const [id, q] of queries) if (pick(q, id) && !held.has(q.udfPath)) modifications.push(evaluate(id, q));
        send({ type: "Transition", startVersion: encoded(start), endVersion: encoded(version), modifications });
      },
    };
    live.add(connection);
    socket.on("close", () => live.delete(connection));
    socket.on("message", async (data) => {
      let m;
      try {
        m = JSON.parse(data.toString());
      } catch {
        return;
      }
      stub.messages.push(m);
      await later();
      switch (m.type) {
        case "Connect":
          break;
        case "ModifyQuerySet": {
          const added = [];
          const removed = [];
          for (const mod of m.modifications) {
            if (mod.type === "Add") {
              queries.set(mod.queryId, { udfPath: mod.udfPath, args: mod.args });
              added.push(mod.queryId);
            } else if (mod.type === "Remove") {
              queries.delete(mod.queryId);
              removed.push({ type: "QueryRemoved", queryId: mod.queryId });
            }
          }
          const picked = new Set(added);
          connection.transition((_q, id) => picked.has(id), { querySet: m.newVersion }, removed);
          break;
        }
        case "Authenticate": {
          if (m.tokenType === "User" && !cloudTokens.has(m.value)) {
            send({ type: "AuthError", error: "the token is not one this backend issued", baseVersion: m.baseVersion, authUpdateAttempted: true });
            break;
          }
          connection.transition(() => true, { identity: m.baseVersion + 1 });
          break;
        }
        case "Mutation": {
          try {
            const result = (await answer(m.udfPath, m.args[0])) ?? null;
            ts += 1;
            send({ type: "MutationResponse", requestId: m.requestId, success: true, result, ts: encodeTs(ts), logLines: [] });
            // The client holds the result back until a transition reaches its ts.
            for (const c of live) c.transition();
          } catch (error) {
            send({ type: "MutationResponse", requestId: m.requestId, success: false, result: String(error?.message ?? error), logLines: [] });
          }
          break;
        }
        case "Action": {
          try {
            const result = (await answer(m.udfPath, m.args[0])) ?? null;
            send({ type: "ActionResponse", requestId: m.requestId, success: true, result, logLines: [] });
          } catch (error) {
            send({ type: "ActionResponse", requestId: m.requestId, success: false, result: String(error?.message ?? error), logLines: [] });
          }
          break;
        }
        default:
          break;
      }
    });
  });

  function close() {
    for (const c of live) c.socket.terminate();
    wss.close();
    server.closeAllConnections?.();
    return new Promise((resolve) => server.close(() => resolve()));
  }

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  stub.port = server.address().port;
  stub.url = `http://127.0.0.1:${stub.port}`;
  return stub;
}
