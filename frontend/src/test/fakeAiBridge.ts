import { afterAll, beforeAll, beforeEach } from "vitest";
import { startFakeAi, type FakeAi } from "../../../tools/fake-ai/server.mjs";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";

const KEY_HEADERS: Record<string, { secret: string; header: string; prefix: string }> = {
  anthropic: { secret: "anthropic_api_key", header: "x-api-key", prefix: "" },
  openai: { secret: "openai_api_key", header: "authorization", prefix: "Bearer " },
  gemini: { secret: "gemini_api_key", header: "x-goog-api-key", prefix: "" },
};
const DROPPED = ["host", "connection", "content-length", "authorization", "x-api-key", "x-goog-api-key"];

export interface FakeAiBridge {
  /** The keyring as the back end holds it: values by entry, and the origin each provider key is bound to. */
  secrets: Map<string, string>;
  origins: Map<string, string>;
  /** Makes the next `secret_set` fail with this text. */
  failNextSecretSet(reason: string): void;
}

/**
 * Answers the secret commands, the shell's HTTP fetch and the AI request
 * proxy as the back end does, sending every provider request to the fake
 * provider so that the real SDK clients parse its answers. The public
 * endpoints map to the fake; a custom endpoint is used as it stands.
 */
export function answerAiFrom(bridge: FakeBridge, fake: FakeAi): FakeAiBridge {
  const secrets = new Map<string, string>();
  const origins = new Map<string, string>();
  const aborts = new Map<string, AbortController>();
  let secretSetFailure: string | null = null;
  const toFake = (url: URL) => `${fake.url}${url.pathname}${url.search}`;

  bridge.answers.secret_get = (args) => {
    const { key } = args as { key: string };
    // Provider keys never come back to the page.
    return secrets.has(key) ? (key === "session_token" ? secrets.get(key) : "stored") : null;
  };
  bridge.answers.secret_set = (args) => {
    const { key, value, origin } = args as { key: string; value: string; origin?: string };
    if (secretSetFailure) {
      const reason = secretSetFailure;
      secretSetFailure = null;
      throw new Error(reason);
    }
    secrets.set(key, value);
    if (origin) origins.set(key, new URL(origin).origin);
    else origins.delete(key);
    return null;
  };
  bridge.answers.secret_delete = (args) => {
    const { key } = args as { key: string };
    secrets.delete(key);
    origins.delete(key);
    return null;
  };

  const transfers = new Map<number, { url: string; method: string; headers: [string, string][]; body?: Uint8Array; reader?: ReadableStreamDefaultReader<Uint8Array> }>();
  let nextRid = 1;
  bridge.answers["plugin:http|fetch"] = (args) => {
    const { clientConfig } = args as { clientConfig: { url: string; method?: string; headers?: [string, string][] } };
    const rid = nextRid++;
    transfers.set(rid, { url: clientConfig.url, method: clientConfig.method ?? "GET", headers: clientConfig.headers ?? [] });
    return rid;
  };
  bridge.answers["plugin:http|fetch_send"] = async (args) => {
    const { rid } = args as { rid: number };
    const t = transfers.get(rid)!;
    const response = await fetch(toFake(new URL(t.url)), { method: t.method, headers: t.headers });
    t.reader = response.body!.getReader();
    return { status: response.status, statusText: response.statusText, url: t.url, headers: [...response.headers], rid };
  };
  bridge.answers["plugin:http|fetch_read_body"] = async (args) => {
    const t = transfers.get((args as { rid: number }).rid)!;
    const { value, done } = await t.reader!.read();
    if (done) return new Uint8Array([1]).buffer;
    const out = new Uint8Array(value.length + 1);
    out.set(value);
    return out.buffer;
  };

  bridge.answers.cancel_ai_request = (args) => {
    aborts.get((args as { id: string }).id)?.abort();
    return null;
  };
  bridge.answers.proxy_ai_request = async (body, options) => {
    const h = options?.headers ?? {};
    const channel = bridge.channel(h.channel);
    const key = KEY_HEADERS[h.provider];
    const fail = (message: string) => {
      channel.send({ type: "error", message });
      channel.end();
    };
    if (!key) return fail(`unknown provider: ${h.provider}`);
    if (h.upstream && origins.get(key.secret) !== new URL(h.upstream).origin) return fail(`upstream not allowed for this key: ${h.upstream}`);
    const stored = secrets.get(key.secret);
    if (!stored) return fail("no-key");
    const headers: Record<string, string> = {};
    for (const [name, value] of Object.entries(JSON.parse(atob(h["request-headers"])) as Record<string, string>))
      if (!DROPPED.includes(name.toLowerCase())) headers[name] = value;
    headers[key.header] = key.prefix + stored;
    const abort = new AbortController();
    if (h.cancel) aborts.set(h.cancel, abort);
    const bytes = body instanceof Uint8Array ? body : new Uint8Array(body as ArrayBuffer);
    // The call answers at once; the answer streams on the channel as the back end's does.
    void (async () => {
      try {
        const response = await fetch(`${h.upstream ?? fake.url}${h.path}`, {
          method: h.method,
          headers,
          body: bytes.length > 0 ? (bytes as Uint8Array<ArrayBuffer>) : undefined,
          signal: abort.signal,
        });
        channel.send({ type: "status", status: response.status, headers: Object.fromEntries(response.headers) });
        const reader = response.body!.getReader();
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          channel.send({ type: "chunk", bytes: [...value] });
        }
        channel.send({ type: "done" });
        channel.end();
      } catch (error) {
        fail(abort.signal.aborted ? "request aborted" : String((error as Error).message));
      } finally {
        if (h.cancel) aborts.delete(h.cancel);
      }
    })();
    return null;
  };

  return {
    secrets,
    origins,
    failNextSecretSet(reason) {
      secretSetFailure = reason;
    },
  };
}

export interface FakeAiSetup {
  fake: FakeAi;
  bridge: FakeBridge;
  backEnd: FakeAiBridge;
}

/**
 * The fake provider for a test file, started once and stopped after it, and
 * for each test a fresh bridge that answers from it with an empty request list.
 */
export function useFakeAi(options: { models?: string[] } = {}): FakeAiSetup {
  const setup = {} as FakeAiSetup;
  beforeAll(async () => {
    setup.fake = await startFakeAi(options);
  });
  afterAll(() => setup.fake?.close());
  beforeEach(() => {
    setup.fake.requests.length = 0;
    setup.fake.models(options.models ?? ["fake-model-1"]);
    setup.bridge = installFakeBridge();
    setup.backEnd = answerAiFrom(setup.bridge, setup.fake);
  });
  return setup;
}
