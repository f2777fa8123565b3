import { Channel, invoke } from "../../bridge";
import { isPlainObject } from "../messages/text";
import { executeText, isMediaResult } from "../messages/toolOutput";
import { CATALOGUE, type McpToolForm } from "./catalogue";
import { FAILED_CALL, toolErrorText } from "./router";

export const MAX_INLINE_IMAGES = 2;

export type McpRecord =
  | { kind: "call"; id: string; name: string; arguments?: unknown }
  | { kind: "cancel"; id: string; reason?: "closed" | "timeout" };

type Content = Array<{ type: "text"; text: string } | { type: "image"; data: string; mimeType: string }>;
export type McpResolution =
  | { id: string; content: Content | unknown[]; structured?: unknown }
  | { id: string; value: unknown }
  | { id: string; error: string };

export const valueText = (v: unknown): string => (typeof v === "string" ? v : (JSON.stringify(v) ?? "null"));

/** The failure a call that answered nothing gets: the fixed text and the catalogue's description of the tool. */
export function noAnswerText(name: string): string {
  const described = Object.hasOwn(CATALOGUE, name) ? CATALOGUE[name]!.description : undefined;
  return described ? `${FAILED_CALL} ${name}: ${described}` : FAILED_CALL;
}

/** The one answer form of a settled call. */
export function mcpAnswer(id: string, result: unknown, options: { structured?: boolean } = {}): McpResolution {
  if (isMediaResult(result)) {
    const content: Content = [{ type: "text", text: valueText(result.value) }];
    for (const p of result.parts)
      if (typeof p.path === "string" && p.path !== "") content.push({ type: "text", text: `${p.label ?? "The file"} is saved at ${p.path}. Read that file to look at it.` });
    let images = 0;
    for (const p of result.parts) {
      if (typeof p.data !== "string" || p.data === "" || images >= MAX_INLINE_IMAGES) continue;
      images++;
      if (p.label) content.push({ type: "text", text: p.label });
      content.push({ type: "image", data: p.data, mimeType: p.mediaType ?? "image/png" });
    }
    return { id, content };
  }
  const text = executeText(result);
  if (text !== undefined) return { id, content: [{ type: "text", text }], ...(options.structured ? { structured: result } : {}) };
  if (isPlainObject(result) && result.kind === "mcp-content" && Array.isArray(result.parts)) return { id, content: result.parts };
  return { id, value: result ?? null };
}

export interface McpBridgeOptions {
  tools: McpToolForm[];
  instructions?: string;
  /** Runs a call through the tool router. */
  run: (name: string, args: unknown, signal: AbortSignal) => Promise<unknown>;
  /** Tells the session a call started. */
  onCall?: (name: string, args: unknown) => void;
  /** Hands the text of a browse result to the session. */
  onBrowse?: (text: string) => void;
  /** Whether the session takes structured results (not for Claude). */
  structured?: boolean;
}

export interface McpBridge {
  url: string;
  config: unknown;
  token: string;
  stop(): Promise<void>;
}

/** The back end's local MCP endpoint, answering each forwarded call through the router. */
export async function startMcpBridge(options: McpBridgeOptions): Promise<McpBridge> {
  const running = new Map<string, AbortController>();
  const settle = async (id: string, name: string, args: unknown, signal: AbortSignal) => {
    let answer: McpResolution;
    try {
      const result = await options.run(name, args, signal);
      if (isMediaResult(result) && typeof result.browse === "string") options.onBrowse?.(result.browse);
      else if (name === "browse" && isMediaResult(result)) options.onBrowse?.(valueText(result.value));
      // No answer at all is no success: the call is told it failed, with
      // what the tool is for, so that it can be made again rightly.
      answer = result === null || result === undefined ? { id, error: noAnswerText(name) } : mcpAnswer(id, result, { structured: options.structured });
    } catch (error) {
      answer = { id, error: toolErrorText(error) };
    }
    if (running.get(id)?.signal !== signal) return;
    running.delete(id);
    await invoke("mcp_resolve", answer).catch(() => {});
  };
  const channel = new Channel<McpRecord>((record) => {
    if (record.kind === "cancel") {
      running.get(record.id)?.abort(new Error(record.reason === "timeout" ? "The tool call timed out." : "The tool call was cancelled."));
      running.delete(record.id);
      return;
    }
    if (record.kind !== "call") return;
    const controller = new AbortController();
    running.set(record.id, controller);
    options.onCall?.(record.name, record.arguments ?? {});
    void settle(record.id, record.name, record.arguments ?? {}, controller.signal);
  });
  const started = await invoke("mcp_start", {
    tools: options.tools,
    ...(options.instructions ? { instructions: options.instructions } : {}),
    onCall: channel,
  });
  return {
    ...started,
    async stop() {
      for (const c of running.values()) c.abort(new Error("The session ended."));
      running.clear();
      await invoke("mcp_stop", { token: started.token }).catch(() => {});
    },
  };
}
