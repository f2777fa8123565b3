import { createParser } from "eventsource-parser";
import { attemptDeadline } from "../engine/deadline";
import type { ServerTool } from "./names";

export const PROTOCOL_VERSION = "2026-07-28";
export const REQUEST_TIMEOUT_MS = 30_000;
export const MAX_RESULT = 49_152;
const MAX_PAGES = 8;
const STREAM_BYTES = 4 * MAX_RESULT;
const LIST_BYTES = 8 * 1024 * 1024;

export const TEXTS = {
  unauthorized: "The MCP server rejected the credentials.",
  timeout: "The MCP server did not respond in time.",
  unreachable: "The MCP server could not be reached.",
  empty: "The MCP server returned an empty response.",
  notJsonRpc: "The MCP server's response is not JSON-RPC.",
  unanswered: "The MCP response did not answer the request.",
  noBody: "The MCP response has no body.",
  tooLarge: "The MCP response exceeded the size limit.",
  streamEnded: "The MCP stream ended without a response.",
  inputRequired: "The MCP server asked for interactive input, which Zentrova cannot supply.",
  callFailed: "The tool call failed.",
  unsupported: (versions: string[]) => `The MCP server does not support MCP ${PROTOCOL_VERSION}.${versions.length ? ` It supports: ${versions.join(", ")}.` : ""}`,
  rejected: (status: number) =>
    `The MCP server rejected the request (HTTP ${status}). Zentrova speaks MCP ${PROTOCOL_VERSION}, and the server likely only supports an older version.`,
  http: (status: number) => `The MCP server answered HTTP ${status}.`,
  noTool: (name: string) => `The MCP server does not offer a usable ${name} tool.`,
};

export type McpErrorKind = "unauthorized" | "protocol" | "http" | "timeout" | "network" | "response" | "tool";

/** A failure of one request, with the text the user sees. */
export class McpError extends Error {
  constructor(
    message: string,
    readonly kind: McpErrorKind,
    readonly details: { code?: number; status?: number; resourceMetadata?: string } = {},
  ) {
    super(message);
    this.name = "McpError";
  }
}

const PROTOCOL_CODES = new Set([-32022, -32020, -32021]);
const TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;

/** A header value as it travels: printable ASCII without surrounding blanks as it is, anything else in base64. */
export function headerValue(value: string): string {
  if (/^[\x20-\x7e]*$/.test(value) && value.trim() === value) return value;
  let binary = "";
  for (const b of new TextEncoder().encode(value)) binary += String.fromCharCode(b);
  return `=?base64?${btoa(binary)}?=`;
}

/** The arguments a tool also sends as headers, by argument; null when its schema declares them wrongly. */
export function headerParams(schema: unknown): Map<string, string> | null {
  const out = new Map<string, string>();
  const properties = (schema as { properties?: Record<string, unknown> } | null)?.properties;
  if (!properties || typeof properties !== "object") return out;
  const seen = new Set<string>();
  for (const [argument, property] of Object.entries(properties)) {
    const p = property as { "x-mcp-header"?: unknown; type?: unknown } | null;
    if (!p || typeof p !== "object" || !("x-mcp-header" in p)) continue;
    const name = p["x-mcp-header"];
    if (typeof name !== "string" || !TOKEN.test(name) || seen.has(name.toLowerCase())) return null;
    if (!["string", "integer", "boolean"].includes(p.type as string)) return null;
    seen.add(name.toLowerCase());
    out.set(argument, name);
  }
  return out;
}

export interface McpClientOptions {
  url: string;
  headers: () => Promise<Record<string, string>> | Record<string, string>;
  fetch: typeof fetch;
  timeoutMs?: number;
}

export type ToolResult = { kind: "text"; text: string } | { kind: "structured"; value: unknown };

interface RpcMessage {
  jsonrpc?: string;
  id?: unknown;
  result?: unknown;
  error?: { code?: number; message?: string; data?: unknown };
}

const isRpc = (v: unknown): v is RpcMessage => !!v && typeof v === "object" && (v as RpcMessage).jsonrpc === "2.0";

function findResponse(value: unknown, id: number): RpcMessage | null | "other" {
  const list = Array.isArray(value) ? value : [value];
  if (!list.every(isRpc)) return null;
  return list.find((m) => m.id === id && ("result" in m || "error" in m)) ?? "other";
}

function cut(text: string): string {
  if (text.length <= MAX_RESULT) return text;
  const tail = "\n[truncated]";
  return text.slice(0, MAX_RESULT - tail.length) + tail;
}

const storableKeys = (value: unknown): boolean =>
  Array.isArray(value)
    ? value.every(storableKeys)
    : !value || typeof value !== "object" || Object.entries(value).every(([k, v]) => /^[\x20-\x7e]{1,1024}$/.test(k) && !k.startsWith("$") && storableKeys(v));

/**
 * A client of one MCP server over streamable HTTP: every request is a POST
 * of one JSON-RPC message, answered as JSON or as an event stream. It posts
 * only to the saved URL and follows no redirect.
 */
export function createMcpClient(options: McpClientOptions) {
  let nextId = 1;
  const timeoutMs = options.timeoutMs ?? REQUEST_TIMEOUT_MS;
  let listed: Map<string, ServerTool & { params: Map<string, string> | null }> | null = null;
  // Calls made at once before the first listing share it.
  let listing: Promise<unknown> | null = null;

  function protocolError(error: NonNullable<RpcMessage["error"]>, status: number): McpError | null {
    const code = error.code ?? 0;
    if (!PROTOCOL_CODES.has(code) && !(code === -32601 && status === 404)) return null;
    if (code === -32022) {
      const data = error.data as { supported?: unknown; supportedVersions?: unknown } | undefined;
      const versions = data?.supported ?? data?.supportedVersions;
      return new McpError(TEXTS.unsupported(Array.isArray(versions) ? versions.map(String) : []), "protocol", { code, status });
    }
    return new McpError(error.message || TEXTS.http(status), "protocol", { code, status });
  }

  async function readStream(body: ReadableStream<Uint8Array>, id: number, limit: number): Promise<RpcMessage> {
    let found: RpcMessage | null = null;
    let bytes = 0;
    const parser = createParser({
      onEvent(event) {
        if (found) return;
        try {
          const r = findResponse(JSON.parse(event.data), id);
          if (r && r !== "other") found = r;
        } catch {
          // A stray event that is not JSON is not the response.
        }
      },
    });
    const reader = body.getReader();
    const decoder = new TextDecoder();
    try {
      while (!found) {
        const { value, done } = await reader.read();
        if (done) break;
        bytes += value.length;
        if (bytes > limit) throw new McpError(TEXTS.tooLarge, "response");
        parser.feed(decoder.decode(value, { stream: true }));
      }
    } finally {
      void reader.cancel().catch(() => {});
    }
    if (!found) throw new McpError(TEXTS.streamEnded, "response");
    return found;
  }

  async function request(method: string, params: Record<string, unknown>, extra: { name?: string; headers?: Record<string, string>; signal?: AbortSignal; limit?: number } = {}): Promise<unknown> {
    const id = nextId++;
    const headers: Record<string, string> = {};
    for (const [k, v] of Object.entries(await options.headers())) headers[k] = headerValue(v);
    for (const [k, v] of Object.entries(extra.headers ?? {})) headers[k] = headerValue(v);
    Object.assign(headers, {
      "Content-Type": "application/json",
      Accept: "application/json, text/event-stream",
      "MCP-Protocol-Version": PROTOCOL_VERSION,
      "Mcp-Method": method,
    });
    if (extra.name !== undefined) headers["Mcp-Name"] = headerValue(extra.name);
    const body = JSON.stringify({
      jsonrpc: "2.0",
      id,
      method,
      params: {
        ...params,
        _meta: {
          "io.modelcontextprotocol/protocolVersion": PROTOCOL_VERSION,
          "io.modelcontextprotocol/clientInfo": { name: "zentrova", version: "1.0" },
          "io.modelcontextprotocol/clientCapabilities": {},
        },
      },
    });
    const deadline = attemptDeadline(timeoutMs, extra.signal);
    const limit = extra.limit ?? LIST_BYTES;
    try {
      let response: Response;
      try {
        response = await options.fetch(options.url, { method: "POST", headers, body, signal: deadline.signal, redirect: "manual" });
      } catch (error) {
        if (deadline.timedOut()) throw new McpError(TEXTS.timeout, "timeout");
        if (extra.signal?.aborted) throw error;
        throw new McpError(TEXTS.unreachable, "network");
      }
      const status = response.status;
      if (status === 401) {
        const match = /resource_metadata="([^"]*)"/.exec(response.headers.get("www-authenticate") ?? "");
        void response.body?.cancel().catch(() => {});
        throw new McpError(TEXTS.unauthorized, "unauthorized", { status, resourceMetadata: match?.[1] });
      }
      const streamed = (response.headers.get("content-type") ?? "").includes("text/event-stream");
      if (status < 200 || status >= 300) {
        let parsed: unknown = null;
        try {
          parsed = JSON.parse(await response.text());
        } catch {
          // Not JSON: the status speaks alone.
        }
        const rpc = findResponse(parsed, id) ?? (isRpc(parsed) ? parsed : null);
        const error = rpc && rpc !== "other" ? rpc.error : isRpc(parsed) ? parsed.error : undefined;
        const known = error ? protocolError(error, status) : null;
        if (known) throw known;
        if (status >= 400 && status < 500 && ![403, 404, 429].includes(status)) throw new McpError(TEXTS.rejected(status), "http", { status });
        throw new McpError(TEXTS.http(status), "http", { status });
      }
      let message: RpcMessage;
      if (streamed) {
        if (!response.body) throw new McpError(TEXTS.noBody, "response");
        message = await readStream(response.body, id, limit);
      } else {
        const text = await response.text();
        if (text.length > limit) throw new McpError(TEXTS.tooLarge, "response");
        if (!text.trim()) throw new McpError(TEXTS.empty, "response");
        let parsed: unknown;
        try {
          parsed = JSON.parse(text);
        } catch {
          throw new McpError(TEXTS.notJsonRpc, "response");
        }
        const r = findResponse(parsed, id);
        if (r === null) throw new McpError(TEXTS.notJsonRpc, "response");
        if (r === "other") throw new McpError(TEXTS.unanswered, "response");
        message = r;
      }
      if (message.error) throw protocolError(message.error, status) ?? new McpError(message.error.message || TEXTS.callFailed, "response", { code: message.error.code });
      return message.result;
    } catch (error) {
      if (deadline.timedOut() && !(error instanceof McpError)) throw new McpError(TEXTS.timeout, "timeout");
      throw error;
    } finally {
      deadline.dispose();
    }
  }

  async function listTools(): Promise<ServerTool[]> {
    const tools: ServerTool[] = [];
    let cursor: string | undefined;
    for (let page = 0; page < MAX_PAGES; page++) {
      const result = (await request("tools/list", cursor ? { cursor } : {})) as { tools?: unknown; nextCursor?: unknown } | null;
      for (const t of Array.isArray(result?.tools) ? result.tools : [])
        if (t && typeof t === "object" && typeof (t as ServerTool).name === "string") tools.push(t as ServerTool);
      cursor = typeof result?.nextCursor === "string" && result.nextCursor ? result.nextCursor : undefined;
      if (!cursor) break;
    }
    listed = new Map(tools.map((t) => [t.name, { ...t, params: headerParams(t.inputSchema) }]));
    // A tool whose header arguments are declared wrongly cannot be called as its server expects.
    return tools.filter((t) => listed!.get(t.name)!.params !== null);
  }

  async function callOnce(name: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<ToolResult> {
    if (!listed) await (listing ??= listTools().finally(() => (listing = null)));
    const tool = listed!.get(name);
    if (tool && tool.params === null) throw new McpError(TEXTS.noTool(name), "tool");
    const headers: Record<string, string> = {};
    for (const [argument, header] of tool?.params ?? []) {
      const value = args[argument];
      if (typeof value === "string" || typeof value === "number" || typeof value === "boolean") headers[`Mcp-Param-${header}`] = String(value);
    }
    const result = (await request("tools/call", { name, arguments: args }, { name, headers, signal, limit: STREAM_BYTES })) as {
      resultType?: unknown;
      isError?: unknown;
      content?: unknown;
      structuredContent?: unknown;
    } | null;
    if (result?.resultType === "input_required") throw new McpError(TEXTS.inputRequired, "tool");
    const texts = (Array.isArray(result?.content) ? result.content : [])
      .filter((c): c is { type: "text"; text: string } => !!c && c.type === "text" && typeof c.text === "string")
      .map((c) => c.text)
      .join("\n");
    if (result?.isError === true) throw new McpError(cut(texts) || TEXTS.callFailed, "tool");
    if (result?.structuredContent !== undefined) {
      const json = JSON.stringify(result.structuredContent);
      if (json.length <= MAX_RESULT && storableKeys(result.structuredContent)) return { kind: "structured", value: result.structuredContent };
      return { kind: "text", text: cut(texts || json) };
    }
    return { kind: "text", text: cut(texts) };
  }

  return {
    listTools,
    async callTool(name: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<ToolResult> {
      try {
        return await callOnce(name, args, signal);
      } catch (error) {
        if (!(error instanceof McpError) || error.details.code !== -32020) throw error;
        await listTools();
        if (!listed!.has(name)) throw new McpError(TEXTS.noTool(name), "tool");
        try {
          return await callOnce(name, args, signal);
        } catch (again) {
          if (again instanceof McpError && again.details.code === -32020) throw new McpError(TEXTS.noTool(name), "tool");
          throw again;
        }
      }
    },
  };
}

export type McpClient = ReturnType<typeof createMcpClient>;
