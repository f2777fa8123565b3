// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { memoryStore } from "../../test/memoryStore";
import { createCloudConnectors } from "./cloud";
import type { ConnectorCredentials, ConnectorSecrets } from "./secrets";
import { createDeviceConnectorStore, TOO_MANY } from "./store";
import { copyAllToDevice, moveAllToCloud } from "./transfer";

function setUp() {
  const keyring = new Map<string, ConnectorCredentials>();
  const secrets: ConnectorSecrets = {
    get: async (id) => keyring.get(id) ?? null,
    set: async (id, c) => void keyring.set(id, c),
    delete: async (id) => void keyring.delete(id),
  };
  const kv = memoryStore();
  const store = createDeviceConnectorStore({ kv, secrets, log: () => {} });
  const fakeCloud = new FakeCloud();
  const cloud = createCloudConnectors({ cloud: fakeCloud, fetch });
  return { keyring, kv, store, fakeCloud, cloud, log: vi.fn() };
}

const tool = { exposed: "mcp__a__t", remote: "t", description: "", inputSchema: { type: "object" } };

describe("copying cloud connectors to this device", () => {
  it("brings each over with its credentials, tools and status, skips slugs that are here and stops at the device limit", async () => {
    const s = setUp();
    for (let i = 0; i < 8; i++) await s.store.add({ name: `Here ${i}`, slug: `here-${i}`, url: "https://here.example/mcp", auth: { kind: "none" } });
    const status = { kind: "ok" as const, checkedAt: 5 };
    s.fakeCloud.connectors.put({ name: "Clash", slug: "here-3", url: "https://clash.example/mcp", auth: { kind: "none" } });
    s.fakeCloud.connectors.put({ name: "Keyed", slug: "keyed", url: "https://k.example/mcp", auth: { kind: "headers", headers: [{ name: "X-Key", value: "revealed-sekret" }] }, tools: [tool], status });
    s.fakeCloud.connectors.put({ name: "Second", slug: "second", url: "https://s.example/mcp", auth: { kind: "none" } });
    s.fakeCloud.connectors.put({ name: "Over", slug: "over", url: "https://o.example/mcp", auth: { kind: "none" } });

    const counts = await copyAllToDevice(await s.cloud.list(), { ...s, log: s.log });
    expect(counts).toEqual({ written: 2, skipped: 1, failed: 1 });
    expect(s.log).toHaveBeenCalledWith("[connectors] copy to device failed", new Error(TOO_MANY));

    const copied = (await s.store.list()).find((c) => c.slug === "keyed")!;
    expect(copied).toMatchObject({ name: "Keyed", tools: [tool], status, auth: { kind: "headers", headers: [{ name: "X-Key", value: "revealed-sekret" }] } });
    expect(await s.kv.get("connectors")).not.toMatch(/revealed-sekret/);
    expect((await s.store.list()).map((c) => c.slug)).not.toContain("over");
  });

  it("counts a connector the cloud will not reveal as failed and goes on", async () => {
    const s = setUp();
    const bad = s.fakeCloud.connectors.put({ name: "Bad", slug: "bad", url: "https://b.example/mcp", auth: { kind: "none" } });
    s.fakeCloud.connectors.put({ name: "Good", slug: "good", url: "https://g.example/mcp", auth: { kind: "none" } });
    s.fakeCloud.on("connectors:reveal", ({ connector }: { connector: string }) => {
      if (connector === bad) throw new Error("Not allowed.");
      return { kind: "none" };
    });
    expect(await copyAllToDevice(await s.cloud.list(), { ...s, log: s.log })).toEqual({ written: 1, skipped: 0, failed: 1 });
    expect(s.log).toHaveBeenCalledWith("[connectors] copy to device failed", new Error("Not allowed."));
  });
});

describe("moving device connectors to the cloud", () => {
  it("restores each with its keyring credentials and tools, removes it here after each success, skips slugs the cloud has", async () => {
    const s = setUp();
    s.fakeCloud.connectors.put({ name: "Taken", slug: "taken", url: "https://t.example/mcp", auth: { kind: "none" } });
    const keyed = await s.store.add({ name: "Keyed", slug: "keyed", url: "https://k.example/mcp", auth: { kind: "headers", headers: [{ name: "X-Key", value: "device-sekret" }] }, tools: [tool] });
    await s.store.add({ name: "Taken here", slug: "taken", url: "https://t2.example/mcp", auth: { kind: "none" } });
    await s.store.add({ name: "Refused", slug: "refused", url: "https://r.example/mcp", auth: { kind: "none" } });
    const restore = s.fakeCloud.connectors.handlers["connectors:restore"];
    s.fakeCloud.on("connectors:restore", (args: { slug: string }) => {
      if (args.slug === "refused") throw new Error("Over the organisation's limit.");
      return restore(args);
    });

    expect(await moveAllToCloud(await s.cloud.list(), { ...s, log: s.log })).toEqual({ written: 1, skipped: 1, failed: 1 });
    expect(s.log).toHaveBeenCalledWith("[connectors] move to cloud failed", new Error("Over the organisation's limit."));
    expect((await s.store.list()).map((c) => c.slug)).toEqual(["taken", "refused"]);
    expect(s.keyring.has(keyed._id)).toBe(false);
    const moved = s.fakeCloud.connectors.records().find((c) => c.slug === "keyed");
    expect(moved).toMatchObject({ name: "Keyed", tools: [tool], auth: { kind: "headers", headers: [{ name: "X-Key", value: "device-sekret" }] } });
  });
});
