import { beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAiSetup, useAiSetupStore } from "../settings/aiSetup";
import { useFakeAi } from "../test/fakeAiBridge";
import { memoryStore } from "../test/memoryStore";
import { listedModels, saveProviderKey, testProviderKey } from "./keys";

const ai = useFakeAi();
let { fake, bridge, backEnd } = ai;
beforeEach(() => {
  ({ fake, bridge, backEnd } = ai);
  useAiSetupStore.setState({ loaded: true, setup: defaultAiSetup() });
});

describe("testing a typed key", () => {
  it.each([
    ["anthropic-key", { "x-api-key": "sk-ant-typed", "anthropic-version": "2023-06-01" }, "/v1/models"],
    ["openai-key", { authorization: "Bearer sk-typed" }, "/v1/models"],
    ["gemini-key", { "x-goog-api-key": "AIza-typed" }, "/v1beta/models"],
  ])("asks %s's model list with the key in its header, then stores it", async (provider, headers, path) => {
    const key = Object.values(headers)[0].replace("Bearer ", "");
    expect(await testProviderKey(provider, key)).toEqual({ ok: true });
    expect(fake.requests[0]).toMatchObject({ method: "GET", path, headers });
    // Stored after the test, without an origin: the public endpoint is the key's own.
    expect(bridge.log.filter((c) => c.startsWith("secret_"))).toEqual(["secret_set"]);
    expect(bridge.namesCalled("secret_set")[0]).toEqual({ key: expect.stringMatching(/_api_key$/), value: key });
  });

  it("does not store a rejected key, and never reads a stored one back", async () => {
    fake.models([]);
    const custom = `${fake.url}/v1`;
    expect(await testProviderKey("openai-key", "sk-1", custom)).toEqual({ ok: false, error: "Endpoint reachable but returned no models." });
    fake.queue({ status: 401 });
    expect(await testProviderKey("openai-key", "sk-1", custom)).toEqual({ ok: false, error: "Key rejected (HTTP 401)." });
    expect(bridge.log).not.toContain("secret_set");
    expect(bridge.log).not.toContain("secret_get");
  });

  it("reads the models of a custom endpoint once each and binds the key to its origin", async () => {
    fake.models(["m1", "m1", " m2 "]);
    expect(await testProviderKey("openai-key", "sk-1", `${fake.url}/v1`)).toEqual({ ok: true, models: ["m1", "m2"] });
    expect(bridge.namesCalled("secret_set")).toEqual([{ key: "openai_api_key", value: "sk-1", origin: fake.url }]);
  });

  it("answers a store failure and a network failure with their texts", async () => {
    backEnd.failNextSecretSet("keyring locked");
    expect(await testProviderKey("gemini-key", "AIza")).toEqual({ ok: false, error: "Could not store key: keyring locked" });
    bridge.answers["plugin:http|fetch_send"] = () => Promise.reject(new Error("error sending request: connection refused"));
    expect(await testProviderKey("gemini-key", "AIza")).toEqual({ ok: false, error: "error sending request: connection refused" });
  });
});

describe("re-testing the stored key", () => {
  it("goes through the proxy, which adds the stored key", async () => {
    backEnd.secrets.set("anthropic_api_key", "sk-ant-stored");
    expect(await testProviderKey("anthropic-key", null)).toEqual({ ok: true });
    expect(fake.requests[0].headers).toMatchObject({ "x-api-key": "sk-ant-stored", "anthropic-version": "2023-06-01" });
    expect(bridge.log).toContain("proxy_ai_request");
  });

  it("asks for the key again before it goes to another origin", async () => {
    const kv = memoryStore();
    fake.models(["m1"]);
    expect(await saveProviderKey(kv, "openai-key", "sk-1", `${fake.url}/v1`)).toEqual({ ok: true, models: ["m1"] });
    expect(useAiSetupStore.getState().setup).toMatchObject({
      connected: ["openai-key"],
      byoConfig: { "openai-key": { baseUrl: `${fake.url}/v1`, models: ["m1"], keyOrigin: fake.url } },
    });
    expect(await testProviderKey("openai-key", null, `${fake.url}/v1`)).toEqual({ ok: true, models: ["m1"] });
    const before = fake.requests.length;
    for (const elsewhere of ["https://llm.example/v1", undefined])
      expect(await testProviderKey("openai-key", null, elsewhere)).toEqual({
        ok: false,
        error: `Enter the key again to use it with ${new URL(elsewhere ?? "https://api.openai.com").origin}.`,
      });
    expect(fake.requests.length).toBe(before);
  });

  it("keeps keys out of what it logs and answers", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.queue({ status: 401 });
    const answers = [await testProviderKey("openai-key", "sk-secret-1"), await testProviderKey("openai-key", "sk-secret-1", `${fake.url}/v1`)];
    expect(JSON.stringify([answers, warn.mock.calls])).not.toContain("sk-secret-1");
  });
});

it.each([
  [{ data: [{ id: "m1" }, { id: "m1" }] }, ["m1"]],
  [{ models: [{ name: "models/gemini-x" }, { name: " " }, { name: 3 }] }, ["gemini-x"]],
  [{ data: "none" }, []],
  [null, []],
])("reads the model ids of %j", (body, ids) => {
  expect(listedModels(body)).toEqual(ids);
});
