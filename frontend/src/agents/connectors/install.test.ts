import { afterAll, afterEach, beforeAll, expect, it } from "vitest";
import { FAKE_TOOLS, startFakeMcp, type FakeMcp } from "../../../../tools/fake-mcp/server.mjs";
import { FakeCloud } from "../../cloud/fake";
import type { KeyValueStore } from "../../platform/types";
import { defaultPolicies, usePoliciesStore } from "../../settings/policies";
import { usePreferencesStore } from "../../settings/preferences";
import { installFakeBridge } from "../../test/fakeBridge";
import { answerShellHttp } from "../../test/fakeShellHttp";
import { connectorSources, extraServers, setConnectorSources } from "../harness/connectors";
import { createConnectors } from "./install";
import { exposeTools } from "./names";

let fake: FakeMcp;
beforeAll(async () => {
  fake = await startFakeMcp();
});
afterAll(() => fake.close());
const originalSources = connectorSources;
afterEach(() => {
  setConnectorSources(originalSources);
  usePoliciesStore.setState({ policies: defaultPolicies() });
});

it("a custom-headers connector keeps its header in the keyring, lists its tools and serves agents", async () => {
  const bridge = installFakeBridge();
  answerShellHttp(bridge);
  const keyring = new Map<string, string>();
  bridge.answers.connector_secret_get = (a) => keyring.get((a as { connector: string }).connector) ?? null;
  bridge.answers.connector_secret_set = (a) => void keyring.set((a as { connector: string }).connector, (a as { value: string }).value);
  bridge.answers.connector_secret_delete = (a) => void keyring.delete((a as { connector: string }).connector);
  const kv = new Map<string, string>();
  const store: KeyValueStore = { get: async (k) => kv.get(k) ?? null, set: async (k, v) => void kv.set(k, v), delete: async (k) => void kv.delete(k) };
  usePoliciesStore.setState({ policies: { ...defaultPolicies(), customConnectors: "enabled" } });

  const connectors = createConnectors({ kv: store, cloud: new FakeCloud() });
  const c = await connectors.store.add({ name: "Fake", slug: "fake", url: `${fake.url}/json`, auth: { kind: "headers", headers: [{ name: "X-Token", value: "header-sekret" }] } });
  expect(await connectors.refresh(c._id)).toBe("2 tools available.");
  expect(kv.get("connectors")).not.toMatch(/header-sekret/);
  expect(kv.get("connectors")).toMatch(/mcp__fake__echo/);
  expect(keyring.get(c._id)).toMatch(/header-sekret/);

  const before = fake.requests.length;
  const tools = await connectors.agentTools([c._id]);
  expect(Object.keys(tools)).toEqual(["mcp__fake__echo", "mcp__fake__lookup"]);
  const out = await tools.mcp__fake__echo.execute!({ text: "hello" }, { toolCallId: "1", messages: [] });
  expect(out).toBe("hello");
  expect(fake.requests.slice(before).every((r) => r.headers["x-token"] === "header-sekret")).toBe(true);

  expect(await extraServers(await connectorSources([c._id]))).toEqual([{ slug: "fake", url: `${fake.url}/json`, headers: { "X-Token": "header-sekret" } }]);
});

it("a failed refresh is stored as the connector's status", async () => {
  const bridge = installFakeBridge();
  answerShellHttp(bridge);
  const kv = new Map<string, string>();
  const store: KeyValueStore = { get: async (k) => kv.get(k) ?? null, set: async (k, v) => void kv.set(k, v), delete: async (k) => void kv.delete(k) };
  const connectors = createConnectors({ kv: store, cloud: new FakeCloud() });
  const c = await connectors.store.add({ name: "Auth", slug: "auth", url: `${fake.url}/auth`, auth: { kind: "none" } });
  await expect(connectors.refresh(c._id)).rejects.toThrow("The MCP server rejected the credentials.");
  expect((await connectors.store.get(c._id)).status).toMatchObject({ kind: "error", message: "The MCP server rejected the credentials." });
});

it("a cloud connector serves agents and coding-agent sessions with the cloud's headers, unless a device connector has its slug", async () => {
  const bridge = installFakeBridge();
  answerShellHttp(bridge);
  bridge.answers.connector_secret_get = () => null;
  bridge.answers.connector_secret_set = () => undefined;
  const kv = new Map<string, string>();
  const store: KeyValueStore = { get: async (k) => kv.get(k) ?? null, set: async (k, v) => void kv.set(k, v), delete: async (k) => void kv.delete(k) };
  usePoliciesStore.setState({ policies: { ...defaultPolicies(), customConnectors: "enabled" } });
  const cloud = new FakeCloud();
  const tools = exposeTools("team", FAKE_TOOLS);
  const team = cloud.connectors.put({ name: "Team", slug: "team", url: `${fake.url}/json`, auth: { kind: "headers", headers: [{ name: "X-Team", value: "team-sekret" }] }, tools });
  const shadowed = cloud.connectors.put({ name: "Mine", slug: "mine", url: "https://cloud.example/mcp", auth: { kind: "none" }, tools: exposeTools("mine", FAKE_TOOLS) });
  const connectors = createConnectors({ kv: store, cloud });
  await connectors.store.add({ name: "Mine", slug: "mine", url: `${fake.url}/json`, auth: { kind: "none" } });

  const agentTools = await connectors.agentTools([team, shadowed]);
  expect(Object.keys(agentTools)).toEqual(["mcp__team__echo", "mcp__team__lookup"]);
  expect(await agentTools.mcp__team__echo.execute!({ text: "hi" }, { toolCallId: "1", messages: [] })).toBe("hi");
  expect(fake.requests.at(-1)?.headers["x-team"]).toBe("team-sekret");

  expect(await extraServers(await connectorSources(["team"]))).toEqual([{ slug: "team", url: `${fake.url}/json`, headers: { "X-Team": "team-sekret" } }]);
  usePreferencesStore.setState({ syncChoices: { connectors: { read: false } } });
  try {
    expect(await connectors.agentTools([team])).toEqual({});
  } finally {
    usePreferencesStore.setState({ syncChoices: {} });
  }
});
