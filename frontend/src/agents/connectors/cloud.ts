import type { CloudClient } from "../../cloud/client";
import { createMcpClient, type McpClient, type ToolResult } from "./client";
import { isLocalAddress } from "./editor";
import { exposeTools, toolsAvailable } from "./names";
import { REFRESH_MARGIN_MS } from "./oauth";
import type { CloudConnector, ConnectorAuth, ConnectorStatus, DeviceConnector, ExposedTool } from "./types";
import { callWithFreshClient } from "./use";

export const REFRESH_FAILED = "The refresh failed.";
const FALLBACK = "Something went wrong.";

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** An authorisation as the cloud hands it over; null when it is not one. */
export function readAuth(value: unknown): ConnectorAuth | null {
  if (!isObject(value)) return null;
  if (value.kind === "none") return { kind: "none" };
  if (value.kind === "headers" && Array.isArray(value.headers)) {
    const headers = value.headers.filter((h): h is { name: string; value: unknown } => isObject(h) && typeof h.name === "string");
    return { kind: "headers", headers: headers.map((h) => ({ name: h.name, value: typeof h.value === "string" ? h.value : "" })) };
  }
  if (value.kind === "oauth") return value as ConnectorAuth;
  return null;
}

/** The cloud's list of connectors; rows it cannot show are left out. */
export function readCloudConnectors(value: unknown): CloudConnector[] {
  const out: CloudConnector[] = [];
  for (const row of Array.isArray(value) ? value : []) {
    if (!isObject(row)) continue;
    const { _id, name, slug, url } = row;
    const auth = readAuth(row.auth);
    if (typeof _id !== "string" || typeof name !== "string" || typeof slug !== "string" || typeof url !== "string" || !auth) continue;
    const c: CloudConnector = { _id, name, slug, url, auth, enabled: row.enabled !== false, updated_at: typeof row.updated_at === "number" ? row.updated_at : 0 };
    if (typeof row.preset === "string") c.preset = row.preset;
    if (Array.isArray(row.tools)) c.tools = row.tools as ExposedTool[];
    if (isObject(row.status)) c.status = row.status as unknown as ConnectorStatus;
    out.push(c);
  }
  return out;
}

/** What the list shows and agents use: the cloud's connectors that no device connector shadows by slug, then the device ones. */
export function mergeConnectors(cloud: readonly CloudConnector[], device: readonly DeviceConnector[]): DeviceConnector[] {
  const here = new Set(device.map((c) => c.slug));
  return [...cloud.filter((c) => !here.has(c.slug)), ...device];
}

/**
 * The text of a failed connector action: the backend's own text (the data
 * of its error), else the message of a server error without the client's
 * framing, else the error's message.
 */
export function connectorErrorText(error: unknown): string {
  const data = isObject(error) || error instanceof Error ? (error as { data?: unknown }).data : undefined;
  if (typeof data === "string" && data) return data;
  if (isObject(data) && typeof data.message === "string" && data.message) return data.message;
  const message = error instanceof Error ? error.message : "";
  const framed = /^\[CONVEX [^\]]*\] (?:\[Request ID: [^\]]*\] )?([\s\S]*?)(?:\n\s*Called by client)?$/.exec(message);
  if (framed) {
    const uncaught = /Uncaught \w*Error: ([^\n]*)/.exec(framed[1]);
    const text = (uncaught ? uncaught[1] : framed[1]).trim();
    // A server error without its own text has nothing to tell the user.
    return text && text !== "Server Error" ? text : FALLBACK;
  }
  return message || FALLBACK;
}

export interface CloudToken {
  headers: Record<string, string>;
  expiresAt?: number;
}

export interface CloudConnectorInput {
  name: string;
  slug: string;
  url: string;
  auth: ConnectorAuth;
  preset?: string;
}

/**
 * The connectors the cloud keeps: their list, writes, authorisation, the
 * refresh of their tools and the calls of agents. A server on this
 * computer's own address is reached from here with the cloud's headers;
 * the others are the cloud's to reach.
 */
export function createCloudConnectors(options: { cloud: CloudClient; fetch: typeof fetch; now?: () => number }) {
  const { cloud } = options;
  const now = options.now ?? Date.now;
  // One client per connector and version of its record, until two minutes before its token runs out.
  const clients = new Map<string, { updatedAt: number; expiresAt?: number; client: Promise<McpClient> }>();

  async function token(id: string, force = false): Promise<CloudToken> {
    const answer = await cloud.action<{ headers?: unknown; expiresAt?: unknown } | null>("connectors:getToken", { connector: id, force });
    const headers: Record<string, string> = {};
    if (isObject(answer?.headers)) for (const [k, v] of Object.entries(answer.headers)) if (typeof v === "string") headers[k] = v;
    return typeof answer?.expiresAt === "number" ? { headers, expiresAt: answer.expiresAt } : { headers };
  }

  function clientOf(connector: CloudConnector, force: boolean): Promise<McpClient> {
    const cached = clients.get(connector._id);
    const fresh = cached && cached.updatedAt === connector.updated_at && (cached.expiresAt === undefined || cached.expiresAt - now() > REFRESH_MARGIN_MS);
    if (!force && fresh) return cached.client;
    const client = token(connector._id, force).then((t) => {
      entry.expiresAt = t.expiresAt;
      return createMcpClient({ url: connector.url, headers: () => t.headers, fetch: options.fetch });
    });
    const entry: { updatedAt: number; expiresAt?: number; client: Promise<McpClient> } = { updatedAt: connector.updated_at, client };
    entry.client.catch(() => clients.get(connector._id) === entry && clients.delete(connector._id));
    clients.set(connector._id, entry);
    return entry.client;
  }

  return {
    async list(): Promise<CloudConnector[]> {
      return readCloudConnectors(await cloud.query("connectors:getMany"));
    },
    watch(onValue: (list: CloudConnector[]) => void, onError?: (error: Error) => void): () => void {
      return cloud.watch("connectors:getMany", {}, (v) => onValue(readCloudConnectors(v)), onError);
    },
    token,
    async insert(input: CloudConnectorInput): Promise<CloudConnector> {
      const id = await cloud.mutation<unknown>("connectors:insert", { ...input });
      if (typeof id !== "string" || !id) throw new Error(FALLBACK);
      const record: CloudConnector = { _id: id, enabled: true, updated_at: now(), ...input };
      if (record.preset === undefined) delete record.preset;
      return record;
    },
    /** An edit; `auth` goes along only when it changed. */
    async update(connector: CloudConnector, patch: { name?: string; url?: string; auth?: ConnectorAuth; enabled?: boolean }): Promise<void> {
      const { name = connector.name, url = connector.url, enabled = connector.enabled, auth } = patch;
      await cloud.mutation("connectors:update", { connector: connector._id, name, url, enabled, ...(auth ? { auth } : {}) });
    },
    async remove(id: string): Promise<void> {
      clients.delete(id);
      await cloud.mutation("connectors:remove", { connector: id });
    },
    /** Puts a device connector into the cloud with its credentials and tools. */
    async restore(connector: DeviceConnector): Promise<void> {
      const { name, slug, url, auth, preset, tools } = connector;
      await cloud.mutation("connectors:restore", { name, slug, url, auth, ...(preset ? { preset } : {}), tools: tools ?? [] });
    },
    /** The connector's whole authorisation, credentials included, for copying it to this computer. */
    async reveal(id: string): Promise<ConnectorAuth> {
      const auth = readAuth(await cloud.action("connectors:reveal", { connector: id }));
      if (!auth) throw new Error(FALLBACK);
      return auth;
    },
    /** Lists the connector's tools again; answers the notice or throws the failure's text. */
    async refresh(connector: CloudConnector): Promise<string> {
      if (isLocalAddress(connector.url)) {
        const tools = exposeTools(connector.slug, await (await clientOf(connector, false)).listTools());
        await cloud.mutation("connectors:updateTools", { connector: connector._id, tools });
        return toolsAvailable(tools.length);
      }
      const answer = await cloud.action<{ kind?: unknown; count?: unknown; message?: unknown } | null>("connectors:refresh", { connector: connector._id });
      if (answer?.kind === "ok" && typeof answer.count === "number") return toolsAvailable(answer.count);
      throw new Error(typeof answer?.message === "string" && answer.message ? answer.message : REFRESH_FAILED);
    },
    /** The address where the user authorises the connector for the cloud. */
    async beginOAuth(id: string): Promise<string> {
      const answer = await cloud.action<{ url?: unknown } | null>("connectors:beginOAuth", { connector: id });
      if (typeof answer?.url !== "string" || !answer.url) throw new Error(FALLBACK);
      return answer.url;
    },
    callTool(connector: CloudConnector, tool: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<ToolResult> {
      return callWithFreshClient((force) => clientOf(connector, force), tool, args, signal);
    },
  };
}

export type CloudConnectors = ReturnType<typeof createCloudConnectors>;
