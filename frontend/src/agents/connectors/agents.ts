import type { ConnectorSource } from "../harness/connectors";
import { setConnectorSources } from "../harness/connectors";
import type { Policies } from "../../settings/policies";
import type { DeviceConnector } from "./types";

/** Whether the organisation lets agents use this connector: not blocked, and a custom one only where custom connectors are allowed. */
export function allowedByPolicy(connector: Pick<DeviceConnector, "slug" | "preset">, policies: Policies): boolean {
  const key = connector.preset ?? connector.slug;
  if (policies.blockedConnectors.includes(key) || policies.blockedConnectors.includes(connector.slug)) return false;
  return connector.preset !== undefined || policies.customConnectors !== "forbidden";
}

/** The connectors chosen for a conversation that agents may use now: enabled, with tools, allowed. */
export function usableConnectors(all: readonly DeviceConnector[], chosen: readonly string[], policies: Policies): DeviceConnector[] {
  const wanted = new Set(chosen);
  return all.filter((c) => (wanted.has(c._id) || wanted.has(c.slug)) && c.enabled && (c.tools?.length ?? 0) > 0 && allowedByPolicy(c, policies));
}

/**
 * Hands the device connectors to the outside coding-agent programs as extra
 * MCP servers; their headers are asked for only when a session starts, so a
 * token is refreshed then and never kept beside the source.
 */
export function installConnectorSources(options: {
  list: () => Promise<DeviceConnector[]>;
  policies: () => Policies;
  headersFor: (id: string) => Promise<Record<string, string>>;
}): void {
  setConnectorSources(async (chosen): Promise<ConnectorSource[]> => {
    const usable = usableConnectors(await options.list(), chosen, options.policies());
    return usable.map((c) => ({ slug: c.slug, url: c.url, headers: () => options.headersFor(c._id) }));
  });
}
