// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { connectorSources, extraServers, setConnectorSources } from "../harness/connectors";
import { defaultPolicies, type Policies } from "../../settings/policies";
import { installConnectorSources, usableConnectors } from "./agents";
import type { DeviceConnector } from "./types";

const original = connectorSources;
afterEach(() => setConnectorSources(original));

const tool = { exposed: "mcp__x__t", remote: "t", description: "", inputSchema: { type: "object" } };
const connector = (slug: string, extra: Partial<DeviceConnector> = {}): DeviceConnector => ({
  _id: `l0c${slug.padEnd(29, "0")}`,
  name: slug,
  slug,
  url: `https://${slug}.example/mcp`,
  enabled: true,
  auth: { kind: "none" },
  tools: [tool],
  updated_at: 1,
  ...extra,
});

const ALL = [
  connector("docs"),
  connector("off", { enabled: false }),
  connector("empty", { tools: [] }),
  connector("blocked"),
  connector("preset", { preset: "preset" }),
  connector("unchosen"),
];
const CHOSEN = ["docs", "off", "empty", "blocked", "preset"];

describe("connectors for agents", () => {
  it.each<[string, Partial<Policies>, string[]]>([
    ["custom allowed", { customConnectors: "enabled", blockedConnectors: ["blocked"] }, ["docs", "preset"]],
    ["custom forbidden", { customConnectors: "forbidden" }, ["preset"]],
  ])("keeps the enabled, listed, allowed ones (%s)", (_, policy, slugs) => {
    expect(usableConnectors(ALL, CHOSEN, { ...defaultPolicies(), ...policy }).map((c) => c.slug)).toEqual(slugs);
  });

  it("become extra servers of a coding-agent session with headers asked for at its start", async () => {
    const asked: string[] = [];
    installConnectorSources({
      list: async () => ALL,
      policies: () => ({ ...defaultPolicies(), customConnectors: "enabled", blockedConnectors: ["blocked"] }),
      headersFor: async (id) => {
        asked.push(id);
        if (id.startsWith("l0cpreset")) throw new Error("The connector is not authorized. Connect it in Settings.");
        return { "X-Key": "k" };
      },
    });
    const sources = await connectorSources(CHOSEN);
    expect(asked).toEqual([]);
    const logged: string[] = [];
    expect(await extraServers(sources, (t) => logged.push(t))).toEqual([{ slug: "docs", url: "https://docs.example/mcp", headers: { "X-Key": "k" } }]);
    expect(logged).toEqual(["[connectors] skipped preset for the harness"]);
  });
});
