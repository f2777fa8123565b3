import type { UIMessage } from "ai";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { FAKE_TOOLS, startFakeMcp, type FakeMcp } from "../../../../tools/fake-mcp/server.mjs";
import { configureModels } from "../../ai/models";
import { FakeCloud } from "../../cloud/fake";
import type { KeyValueStore } from "../../platform/types";
import { defaultAiSetup } from "../../settings/aiSetup";
import { defaultPolicies, usePoliciesStore } from "../../settings/policies";
import { useFakeAi } from "../../test/fakeAiBridge";
import { answerShellHttp } from "../../test/fakeShellHttp";
import { connectorSources, setConnectorSources } from "../harness/connectors";
import { createConnectors } from "../connectors/install";
import { exposeTools } from "../connectors/names";
import { UNAUTHORIZED } from "../connectors/use";
import { setConnectorTools } from "./connectors";
import { readReply, user } from "./testing";
import { createDesktopTransport } from "./transport";

const ai = useFakeAi();
let mcp: FakeMcp;
beforeAll(async () => {
  mcp = await startFakeMcp();
});
afterAll(() => mcp.close());
const originalSources = connectorSources;
afterEach(() => {
  setConnectorTools(async () => ({}));
  setConnectorSources(originalSources);
  usePoliciesStore.setState({ policies: defaultPolicies() });
});

/** The window's connectors over a key-value map and a keyring map, reaching the fake server through the shell's HTTP fetch. */
function connectors() {
  ai.backEnd.secrets.set("anthropic_api_key", "k");
  configureModels({
    siteUrl: ai.fake.url,
    token: async () => "t",
    context: () => ({ setup: { ...defaultAiSetup(), connected: ["anthropic-key"] }, policies: defaultPolicies() }),
    warn: () => {},
  });
  answerShellHttp(ai.bridge);
  const keyring = new Map<string, string>();
  ai.bridge.answers.connector_secret_get = (a) => keyring.get((a as { connector: string }).connector) ?? null;
  ai.bridge.answers.connector_secret_set = (a) => void keyring.set((a as { connector: string }).connector, (a as { value: string }).value);
  ai.bridge.answers.connector_secret_delete = (a) => void keyring.delete((a as { connector: string }).connector);
  const kv = new Map<string, string>();
  const store: KeyValueStore = { get: async (k) => kv.get(k) ?? null, set: async (k, v) => void kv.set(k, v), delete: async (k) => void kv.delete(k) };
  return createConnectors({ kv: store, cloud: new FakeCloud() });
}

async function turn(chosen: string[]) {
  const transport = createDesktopTransport({
    selection: () => "anthropic-key:claude-sonnet-5-5",
    prompt: () => ({ system: "You help.", context: {} }),
    tools: () => ({}),
    connectors: () => chosen,
  });
  const stream = await transport.sendMessages({
    chatId: "c", messages: [user("u1", "Use the connector")] as unknown as UIMessage[], abortSignal: undefined, trigger: "submit-message", messageId: undefined,
  });
  return (await readReply(stream)).reply;
}

const sentTools = (request: number) => (ai.fake.requests[request]!.body.tools as { name: string }[] | undefined)?.map((t) => t.name) ?? [];
const toolPart = (parts: { type?: unknown }[], name: string) => parts.find((p) => p.type === `tool-${name}`);

describe("connector tools in a turn", () => {
  it("offers the chosen connector's tools and answers the model's calls through its server", async () => {
    const c = connectors();
    const fake = await c.store.add({ name: "Fake", slug: "fake", url: `${mcp.url}/json`, auth: { kind: "headers", headers: [{ name: "X-Token", value: "header-sekret" }] } });
    const other = await c.store.add({ name: "Other", slug: "other", url: `${mcp.url}/json`, auth: { kind: "none" } });
    await c.refresh(fake._id);
    await c.refresh(other._id);
    const before = mcp.requests.length;
    ai.fake.queue(
      { toolCalls: [{ id: "t1", name: "mcp__fake__echo", input: { text: "hello" } }, { id: "t2", name: "mcp__fake__lookup", input: { region: "eu", id: "r1" } }] },
      { text: "Done." },
    );
    const reply = await turn([fake._id]);

    expect(sentTools(0)).toEqual(["mcp__fake__echo", "mcp__fake__lookup"]);
    expect(toolPart(reply.parts, "mcp__fake__echo")).toMatchObject({ state: "output-available", output: "hello" });
    expect(toolPart(reply.parts, "mcp__fake__lookup")).toMatchObject({ state: "output-available", output: { id: "r1" } });
    expect(reply.parts.at(-1)).toMatchObject({ type: "text", text: "Done." });
    expect(JSON.stringify(ai.fake.requests[1]!.body.messages)).toContain('"tool_result"');

    // Two calls of one turn share one listing, and every request carries the stored header.
    const sent = mcp.requests.slice(before);
    expect(sent.map((r) => r.body.method).sort()).toEqual(["tools/call", "tools/call", "tools/list"]);
    expect(sent.every((r) => r.headers["x-token"] === "header-sekret")).toBe(true);
    const lookup = sent.find((r) => r.body.params?.name === "lookup")!;
    expect(lookup.headers).toMatchObject({ "mcp-name": "lookup", "mcp-param-region": "eu" });
    expect(lookup.body.params.arguments).toEqual({ region: "eu", id: "r1" });
  });

  it("offers nothing of a connector that is disabled or not chosen", async () => {
    const c = connectors();
    const off = await c.store.add({ name: "Off", slug: "off", url: `${mcp.url}/json`, auth: { kind: "none" } });
    await c.refresh(off._id);
    await c.store.update(off._id, { enabled: false });
    ai.fake.queue({ text: "No tools." }, { text: "Still none." });
    await turn([off._id]);
    await turn([]);
    expect([sentTools(0), sentTools(1)]).toEqual([[], []]);
  });

  it("tells the model when the server keeps refusing the credentials after a forced refresh", async () => {
    const c = connectors();
    const locked = await c.store.add({ name: "Locked", slug: "locked", url: `${mcp.url}/auth`, auth: { kind: "headers", headers: [{ name: "X-Token", value: "old" }] } });
    await c.store.storeTools(locked._id, exposeTools("locked", FAKE_TOOLS as never));
    const before = mcp.requests.length;
    ai.fake.queue({ toolCalls: [{ id: "t1", name: "mcp__locked__echo", input: { text: "x" } }] }, { text: "It needs reconnecting." });
    const reply = await turn([locked.slug]);
    expect(toolPart(reply.parts, "mcp__locked__echo")).toMatchObject({ state: "output-error", errorText: UNAUTHORIZED });
    expect(mcp.requests.slice(before).map((r) => r.path)).toEqual(["/auth", "/auth"]);
    expect(JSON.stringify(ai.fake.requests[1]!.body.messages)).toContain(UNAUTHORIZED);
  });
});
