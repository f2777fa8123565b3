import { describe, expect, it, vi } from "vitest";
import type { KeyValueStore } from "../../platform/types";
import type { ConnectorCredentials, ConnectorSecrets } from "./secrets";
import { createDeviceConnectorStore, SLUG_TAKEN, TOO_MANY } from "./store";

function memory() {
  const kv = new Map<string, string>();
  const keyring = new Map<string, string>();
  const store: KeyValueStore = {
    get: async (k) => kv.get(k) ?? null,
    set: async (k, v) => void kv.set(k, v),
    delete: async (k) => void kv.delete(k),
  };
  const secrets: ConnectorSecrets = {
    get: async (id) => (keyring.has(id) ? (JSON.parse(keyring.get(id)!) as ConnectorCredentials) : null),
    set: async (id, c) => void keyring.set(id, JSON.stringify(c)),
    delete: async (id) => void keyring.delete(id),
  };
  return { kv, keyring, store, secrets };
}

let seed = 0;
const random = (n: number) => new Uint8Array(n).map(() => seed++ % 251);
const open = (m: ReturnType<typeof memory>, log = vi.fn()) => createDeviceConnectorStore({ kv: m.store, secrets: m.secrets, now: () => 1000, random, log });

const ID = "l0c" + "a".repeat(29);

describe("device connector store", () => {
  it("keeps header values, the client secret and tokens only in the keyring", async () => {
    const m = memory();
    const store = open(m);
    const h = await store.add({ name: "Hub", slug: "hub", url: "https://hub.example/mcp", auth: { kind: "headers", headers: [{ name: "X-Key", value: "sekret-header-value" }] } });
    const o = await store.add({
      name: "Docs",
      slug: "docs",
      url: "https://docs.example/mcp",
      auth: { kind: "oauth", clientId: "cid", clientSecret: "sekret-client", tokens: { access: "sekret-access", refresh: "sekret-refresh", expiresAt: 5 } },
    });
    expect(h._id).toMatch(/^l0c[a-z0-9]{29}$/);
    const entry = m.kv.get("connectors")!;
    expect(entry).not.toMatch(/sekret/);
    expect(JSON.parse(entry).connectors).toHaveLength(2);
    expect(JSON.parse(m.keyring.get(h._id)!)).toEqual({ headers: { "X-Key": "sekret-header-value" } });
    expect(m.keyring.get(o._id)).toMatch(/sekret-client.*sekret-access/);

    const reopened = open(m);
    expect((await reopened.get(h._id)).auth).toEqual({ kind: "headers", headers: [{ name: "X-Key", value: "sekret-header-value" }] });
    expect((await reopened.get(o._id)).auth).toMatchObject({ clientSecret: "sekret-client", tokens: { access: "sekret-access" } });

    await reopened.remove(h._id);
    expect(m.keyring.has(h._id)).toBe(false);
  });

  it("reads only device ids, works with inline credentials and moves them at the next write", async () => {
    const m = memory();
    const inline = { _id: ID, name: "Old", slug: "old", url: "https://old.example/mcp", enabled: true, updated_at: 1, auth: { kind: "headers", headers: [{ name: "A", value: "inline-value" }] } };
    m.kv.set("connectors", JSON.stringify({ connectors: [inline, { ...inline, _id: "cloud123", slug: "c" }] }));
    const store = open(m);
    const list = await store.list();
    expect(list.map((c) => c._id)).toEqual([ID]);
    expect(list[0].auth).toEqual(inline.auth);
    await store.update(ID, { name: "Renamed" });
    expect(m.kv.get("connectors")).not.toMatch(/inline-value/);
    expect(m.keyring.get(ID)).toMatch(/inline-value/);
  });

  it("drops tools, status and preset as the changes call for", async () => {
    const m = memory();
    const store = open(m);
    const c = await store.add({ name: "P", slug: "p", url: "https://p.example/mcp", auth: { kind: "none" }, preset: "p" });
    await store.storeTools(c._id, [{ exposed: "mcp__p__t", remote: "t", description: "", inputSchema: { type: "object" } }]);
    expect(await store.update(c._id, { enabled: false })).toMatchObject({ preset: "p", tools: [{ remote: "t" }], status: { kind: "ok" } });
    const newAuth = await store.update(c._id, { auth: { kind: "headers", headers: [] } });
    expect(newAuth.tools).toBeUndefined();
    expect(newAuth.status).toBeUndefined();
    expect(newAuth.preset).toBe("p");
    expect((await store.update(c._id, { url: "https://q.example/mcp" })).preset).toBeUndefined();
  });

  it("refuses an eleventh connector and a taken slug", async () => {
    const m = memory();
    const store = open(m);
    for (let i = 0; i < 10; i++) await store.add({ name: `c${i}`, slug: `c${i}`, url: "https://x.example/mcp", auth: { kind: "none" } });
    await expect(store.add({ name: "more", slug: "more", url: "https://x.example/mcp", auth: { kind: "none" } })).rejects.toThrow(TOO_MANY);
    await store.remove((await store.list())[0]._id);
    await expect(store.add({ name: "again", slug: "c1", url: "https://x.example/mcp", auth: { kind: "none" } })).rejects.toThrow(SLUG_TAKEN);
  });

  it("logs an unreadable entry and a failed write, and reloads on another window's change", async () => {
    const m = memory();
    const log = vi.fn();
    m.kv.set("connectors", "{not json");
    const store = open(m, log);
    expect(await store.list()).toEqual([]);
    expect(log).toHaveBeenCalledWith("[connectors] local store unreadable", expect.anything());
    m.store.set = async () => {
      throw new Error("disk full");
    };
    await expect(store.add({ name: "a", slug: "a", url: "https://a.example/mcp", auth: { kind: "none" } })).rejects.toThrow("disk full");
    expect(log).toHaveBeenCalledWith("[connectors] local store persist failed", expect.anything());

    m.kv.set("connectors", JSON.stringify({ connectors: [{ _id: ID, name: "n", slug: "n", url: "u", enabled: true, updated_at: 1, auth: { kind: "none" } }] }));
    window.dispatchEvent(new StorageEvent("storage", { key: (await import("../../settings/keys")).webKvKey("connectors") }));
    expect((await store.list()).map((c) => c.slug)).toEqual(["n"]);
  });
});
