import { jsonSchema, tool, type Tool } from "ai";
import { setConnectorExchange } from "../../auth/deepLinks";
import type { CloudClient } from "../../cloud/client";
import { setConnectorTools } from "../engine/connectors";
import type { KeyValueStore } from "../../platform/types";
import { currentDecisions } from "../../settings/decisions";
import { usePoliciesStore } from "../../settings/policies";
import { installConnectorSources, usableConnectors } from "./agents";
import { createMcpClient } from "./client";
import { createCloudConnectors, mergeConnectors, type CloudConnectors } from "./cloud";
import { shellHttpFetch } from "./http";
import { exposeTools, toolsAvailable } from "./names";
import { createConnectorHeaders, finishSignIn, type PendingSignIn } from "./oauth";
import { keyringSecrets, type ConnectorSecrets } from "./secrets";
import { createDeviceConnectorStore, isDeviceConnectorId, type DeviceConnectorStore } from "./store";
import type { DeviceConnector } from "./types";
import { callWithRefresh } from "./use";

export { toolsAvailable };

export interface Connectors {
  store: DeviceConnectorStore;
  headersFor: (id: string, force?: boolean) => Promise<Record<string, string>>;
  /** Lists a device connector's tools and stores them; answers the notice or throws the failure's text (stored as its status). */
  refresh(id: string): Promise<string>;
  /** The exposed tools of the chosen connectors, for an agent turn. */
  agentTools(chosen: readonly string[]): Promise<Record<string, Tool>>;
  /** The connectors a conversation can be given now: enabled, with tools and allowed by the organisation. */
  choosable(): Promise<{ id: string; name: string }[]>;
  /** The connectors the cloud keeps. */
  cloud: CloudConnectors;
}

/**
 * The connectors of this window: the device store, their headers, the
 * refresh of their tools, the cloud's connectors, their use by agent turns
 * (as the engine's connector tools) and coding-agent sessions, and the end
 * of their OAuth sign-in through the deep link.
 */
export function createConnectors(options: { kv: KeyValueStore; cloud: CloudClient; secrets?: ConnectorSecrets; fetch?: typeof fetch; now?: () => number }): Connectors {
  const store = createDeviceConnectorStore({ kv: options.kv, secrets: options.secrets ?? keyringSecrets, now: options.now });
  const headersFor = createConnectorHeaders({ store, cloud: options.cloud, now: options.now });
  const fetcher = options.fetch ?? shellHttpFetch;
  const clientFor = (connector: DeviceConnector, headers: () => Record<string, string>) => createMcpClient({ url: connector.url, headers, fetch: fetcher });
  const cloud = createCloudConnectors({ cloud: options.cloud, fetch: fetcher, now: options.now });
  // The cloud's connectors take part while reading them from the cloud is allowed.
  async function everyConnector(): Promise<DeviceConnector[]> {
    const device = await store.list();
    if (!currentDecisions().sync.connectors.read) return device;
    const inCloud = await cloud.list().catch((error) => {
      console.warn("[connectors] cloud connectors unavailable", error);
      return [];
    });
    return mergeConnectors(inCloud, device);
  }
  const listTools = async (connector: DeviceConnector) => {
    const headers = await headersFor(connector._id);
    return exposeTools(connector.slug, await clientFor(connector, () => headers).listTools());
  };

  async function refresh(id: string): Promise<string> {
    const connector = await store.get(id);
    try {
      const tools = await listTools(connector);
      await store.storeTools(id, tools);
      return toolsAvailable(tools.length);
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      await store.storeStatus(id, { kind: "error", message });
      throw new Error(message);
    }
  }

  async function agentTools(chosen: readonly string[]): Promise<Record<string, Tool>> {
    const out: Record<string, Tool> = {};
    for (const connector of usableConnectors(await everyConnector(), chosen, usePoliciesStore.getState().policies)) {
      // One client per device connector and turn lists the server's tools once,
      // before the turn's first call; each request carries the latest headers.
      let headers: Record<string, string> = {};
      const client = clientFor(connector, () => headers);
      const withHeaders = (fresh: Record<string, string>) => ((headers = fresh), client);
      for (const t of connector.tools ?? [])
        out[t.exposed] = tool({
          description: t.description,
          inputSchema: jsonSchema(t.inputSchema as never),
          execute: async (input: unknown, call) => {
            const args = (input ?? {}) as Record<string, unknown>;
            const result = isDeviceConnectorId(connector._id)
              ? await callWithRefresh(withHeaders, (force) => headersFor(connector._id, force), t.remote, args, call.abortSignal)
              : await cloud.callTool(connector, t.remote, args, call.abortSignal);
            return result.kind === "text" ? result.text : result.value;
          },
        });
    }
    return out;
  }

  setConnectorTools(agentTools);
  installConnectorSources({
    list: everyConnector,
    policies: () => usePoliciesStore.getState().policies,
    headersFor: async (id) => (isDeviceConnectorId(id) ? headersFor(id) : (await cloud.token(id)).headers),
  });
  setConnectorExchange(async (pending, code) => {
    const p = pending as PendingSignIn;
    try {
      const connector = await store.get(p.connector);
      await finishSignIn(p, code, { store, cloud: options.cloud, now: options.now, listTools });
      return { ok: true, name: connector.name };
    } catch (error) {
      if (error instanceof Error && error.message === "Unknown connector.") return { ok: false, unknown: true };
      return { ok: false, message: error instanceof Error ? error.message : undefined };
    }
  });
  async function choosable() {
    const all = await everyConnector();
    return usableConnectors(all, all.map((c) => c._id), usePoliciesStore.getState().policies).map((c) => ({ id: c._id, name: c.name }));
  }

  return { store, headersFor, refresh, agentTools, choosable, cloud };
}

const installed = new WeakMap<KeyValueStore, Connectors>();

/** The one set of device connectors over a key-value store. */
export function connectorsFor(kv: KeyValueStore, cloud: CloudClient): Connectors {
  let c = installed.get(kv);
  if (!c) installed.set(kv, (c = createConnectors({ kv, cloud })));
  return c;
}
