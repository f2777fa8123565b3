import { beforeEach, describe, expect, it } from "vitest";
import { useFakeAi } from "../test/fakeAiBridge";
import type { FakeBridge } from "../test/fakeBridge";
import { createProxyFetch } from "./proxyFetch";

const ai = useFakeAi();
let { fake, bridge, backEnd } = ai;
beforeEach(() => {
  ({ fake, bridge, backEnd } = ai);
  backEnd.secrets.set("openai_api_key", "sk-stored");
});

const proxyHeaders = () => (bridge.invoke.mock.calls.find((c) => c[0] === "proxy_ai_request")![2] as { headers: Record<string, string> }).headers;

describe("the proxied fetch", () => {
  it("hands the request to the proxy without a key and streams its answer", async () => {
    const send = createProxyFetch("openai");
    const response = await send("https://api.openai.com/v1/chat/completions?x=1", {
      method: "post",
      headers: { "content-type": "application/json", "x-note": "é" },
      body: JSON.stringify({ model: "m", messages: [], stream: true }),
    });
    expect(response.status).toBe(200);
    expect(response.headers.get("content-type")).toBe("text/event-stream");
    expect(await response.text()).toContain("data: [DONE]");
    const headers = proxyHeaders();
    expect(headers).toMatchObject({ provider: "openai", path: "/v1/chat/completions?x=1", method: "POST", cancel: expect.stringMatching(/^proxy-openai-\d+$/), channel: expect.stringMatching(/^__CHANNEL__:\d+$/) });
    expect(headers.upstream).toBeUndefined();
    const sent = JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(headers["request-headers"]), (c) => c.charCodeAt(0))));
    expect(sent).toEqual({ "content-type": "application/json", "x-note": "é" });
    expect(fake.requests[0]).toMatchObject({ path: "/v1/chat/completions", body: { model: "m", stream: true }, headers: { authorization: "Bearer sk-stored" } });
  });

  it("numbers its requests and names a custom endpoint's origin", async () => {
    backEnd.origins.set("openai_api_key", fake.url);
    const send = createProxyFetch("openai", `${fake.url}/v1`);
    await (await send(`${fake.url}/v1/models`)).text();
    await (await send(`${fake.url}/v1/models`)).text();
    const cancels = bridge.invoke.mock.calls.filter((c) => c[0] === "proxy_ai_request").map((c) => (c[2] as { headers: Record<string, string> }).headers);
    expect(cancels.map((h) => h.upstream)).toEqual([fake.url, fake.url]);
    const [a, b] = cancels.map((h) => Number(h.cancel.split("-").pop()));
    expect(b).toBe(a + 1);
    expect(cancels[0].method).toBe("GET");
  });

  it.each([
    ["another host", () => createProxyFetch("anthropic")("https://evil.example/v1/messages"), "proxy-fetch: unexpected host evil.example for provider anthropic"],
    ["an aborted signal", () => createProxyFetch("openai")("https://api.openai.com/v1/models", { signal: AbortSignal.abort() }), "The operation was aborted."],
  ])("refuses %s before anything is sent", async (_, call, message) => {
    await expect(call()).rejects.toThrow(message);
    expect(bridge.log).not.toContain("proxy_ai_request");
  });

  it("rejects with the proxy's error before a status, and errors the body after one", async () => {
    bridge.answers.proxy_ai_request = (_body, options) => {
      const channel = bridge.channel(options!.headers!.channel);
      channel.send({ type: "error", message: "no-key" });
      channel.end();
      return null;
    };
    await expect(createProxyFetch("openai")("https://api.openai.com/v1/models")).rejects.toThrow("no-key");
    bridge.answers.proxy_ai_request = (_body, options) => {
      const channel = bridge.channel(options!.headers!.channel);
      channel.send({ type: "status", status: 200, headers: {} });
      channel.send({ type: "chunk", bytes: [104, 105] });
      channel.send({ type: "error", message: "connection reset" });
      channel.end();
      return null;
    };
    const response = await createProxyFetch("openai")("https://api.openai.com/v1/models");
    await expect(response.text()).rejects.toThrow("connection reset");
  });

  it("sends the cancellation when aborted mid-answer and reports the abort", async () => {
    let channel: ReturnType<FakeBridge["channel"]> | null = null;
    bridge.answers.proxy_ai_request = (_body, options) => {
      channel = bridge.channel(options!.headers!.channel);
      channel.send({ type: "status", status: 200, headers: {} });
      return null;
    };
    const abort = new AbortController();
    const response = await createProxyFetch("openai")("https://api.openai.com/v1/models", { signal: abort.signal });
    const reading = response.text();
    abort.abort();
    await expect(reading).rejects.toThrow("The operation was aborted.");
    expect(bridge.namesCalled("cancel_ai_request")).toEqual([{ id: proxyHeaders().cancel }]);
    channel!.send({ type: "done" });
  });
});
