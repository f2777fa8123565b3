import { modelLabel } from "../../ai/catalogue";
import { SIGN_IN_EXPIRED } from "../../ai/oneShot";
import { classifyProgramError } from "../engine/errors";
import { isPlainObject } from "../messages/text";
import { num, str, type DoneReason, type HarnessEvent } from "./events";
import { CLAUDE_LIMIT, HARNESS_FAILED } from "./texts";

const OWN_PREFIX = "mcp__zentrova__";

/** The name a call is shown under: the application's own tools bare, other servers' as they are, built-ins not at all. */
export function shownToolName(name: string): string | undefined {
  if (name.startsWith(OWN_PREFIX)) return name.slice(OWN_PREFIX.length);
  return name.startsWith("mcp__") ? name : undefined;
}


function joinedText(content: unknown): string {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return "";
  return content.filter((b) => isPlainObject(b) && b.type === "text" && typeof b.text === "string").map((b) => (b as { text: string }).text).join("\n");
}

interface Block {
  kind: "text" | "reasoning" | "tool";
  id: string;
}

/** Reads Claude Code's stream-JSON output lines as harness events; one parser per session, reset at each start. */
export class ClaudeParser {
  #reported = new Set<string>();
  #blocks = new Map<number, Block>();
  #tools = new Set<string>();
  #message = "";
  #input = 0;
  #cacheRead = 0;
  #cacheWrite = 0;
  #output = 0;
  #messageOutput = 0;
  #counted = false;
  #stop: string | undefined;
  #signIn = false;
  #resetsAt: number | undefined;

  reset(): void {
    this.#reported.clear();
    this.#blocks.clear();
    this.#tools.clear();
    this.#endTurn();
  }

  #endTurn() {
    this.#input = this.#cacheRead = this.#cacheWrite = this.#output = this.#messageOutput = 0;
    this.#counted = false;
    this.#stop = undefined;
    this.#signIn = false;
    this.#resetsAt = undefined;
  }

  /** The events of one output line; a line that is not a JSON object gives none. */
  line(text: string): HarnessEvent[] {
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      return [];
    }
    if (!isPlainObject(value)) return [];
    try {
      return this.#read(value);
    } catch {
      return [];
    }
  }

  #read(line: Record<string, unknown>): HarnessEvent[] {
    switch (line.type) {
      case "system":
        return this.#system(line);
      case "stream_event":
        return isPlainObject(line.event) ? this.#stream(line.event) : [];
      case "assistant":
        return this.#assistant(line);
      case "user":
        return this.#user(line);
      case "control_request": {
        const request = isPlainObject(line.request) ? line.request : {};
        return [{ type: "control", requestId: String(line.request_id ?? ""), ...(str(request.tool_name) ? { tool: str(request.tool_name) } : {}) }];
      }
      case "rate_limit_event": {
        const info = isPlainObject(line.rate_limit_info) ? line.rate_limit_info : {};
        if (info.status === "rejected" && num(info.resetsAt) > 0) this.#resetsAt = num(info.resetsAt);
        return [];
      }
      case "result":
        return this.#result(line);
      default:
        return [];
    }
  }

  #system(line: Record<string, unknown>): HarnessEvent[] {
    const out: HarnessEvent[] = [];
    if (line.subtype === "init") {
      if (str(line.session_id)) out.push({ type: "session", sessionId: str(line.session_id)! });
      for (const server of Array.isArray(line.mcp_servers) ? line.mcp_servers : []) {
        if (!isPlainObject(server) || !str(server.name)) continue;
        const name = str(server.name)!;
        if ((server.status !== "failed" && server.status !== "needs-auth") || this.#reported.has(name)) continue;
        this.#reported.add(name);
        out.push({
          type: "notice",
          text: server.status === "failed" ? `Claude Code could not connect to ${name}.` : `Claude Code could not authorize ${name}. Check the connector in Settings.`,
        });
      }
    } else if (line.subtype === "api_retry" && line.attempt === 1) {
      const error = (str(line.error) ?? "error").replace(/_/g, " ");
      const upTo = typeof line.max_retries === "number" ? ` up to ${line.max_retries} times` : "";
      out.push({ type: "notice", text: `Claude Code hit ${error}, retrying${upTo}` });
    } else if (line.subtype === "compact_boundary") {
      const meta = isPlainObject(line.compact_metadata) ? line.compact_metadata : {};
      out.push({ type: "compacted", ...(typeof meta.pre_tokens === "number" ? { priorTokens: meta.pre_tokens } : {}) });
    } else if (line.subtype === "model_consent_fallback") {
      const label = (m: unknown) => modelLabel("claude-cli", str(m) ?? "");
      out.push({
        type: "notice",
        text: `${label(line.model)} needs a one-time consent. Open Claude Code in a terminal and run /model fable, then send again. This turn continues on ${label(line.fallback_model)}.`,
      });
    }
    return out;
  }

  #stream(event: Record<string, unknown>): HarnessEvent[] {
    const index = num(event.index);
    switch (event.type) {
      case "message_start": {
        const message = isPlainObject(event.message) ? event.message : {};
        this.#message = str(message.id) ?? crypto.randomUUID();
        this.#output += this.#messageOutput;
        this.#messageOutput = 0;
        const usage = isPlainObject(message.usage) ? message.usage : {};
        const read = num(usage.cache_read_input_tokens);
        const write = num(usage.cache_creation_input_tokens);
        this.#input += num(usage.input_tokens) + read + write;
        this.#cacheRead += read;
        this.#cacheWrite += write;
        this.#counted = true;
        return [];
      }
      case "message_delta": {
        const delta = isPlainObject(event.delta) ? event.delta : {};
        if (str(delta.stop_reason)) this.#stop = str(delta.stop_reason);
        const usage = isPlainObject(event.usage) ? event.usage : {};
        if (typeof usage.output_tokens === "number") this.#messageOutput = usage.output_tokens;
        return [];
      }
      case "content_block_start": {
        const block = isPlainObject(event.content_block) ? event.content_block : {};
        const id = `${this.#message}:${index}`;
        if (block.type === "text") {
          this.#blocks.set(index, { kind: "text", id });
          return [{ type: "text-start", id }];
        }
        if (block.type === "thinking") {
          this.#blocks.set(index, { kind: "reasoning", id });
          return [{ type: "reasoning-start", id }];
        }
        if (block.type === "tool_use" && str(block.id) && str(block.name)) {
          const name = shownToolName(str(block.name)!);
          if (!name) return [];
          this.#blocks.set(index, { kind: "tool", id: str(block.id)! });
          this.#tools.add(str(block.id)!);
          return [{ type: "tool-start", id: str(block.id)!, name }];
        }
        return [];
      }
      case "content_block_delta": {
        const open = this.#blocks.get(index);
        const delta = isPlainObject(event.delta) ? event.delta : {};
        if (!open) return [];
        if (open.kind === "text" && delta.type === "text_delta" && typeof delta.text === "string") return [{ type: "text-delta", id: open.id, delta: delta.text }];
        if (open.kind === "reasoning" && delta.type === "thinking_delta" && typeof delta.thinking === "string")
          return [{ type: "reasoning-delta", id: open.id, delta: delta.thinking }];
        if (open.kind === "tool" && delta.type === "input_json_delta" && typeof delta.partial_json === "string")
          return [{ type: "tool-input-delta", id: open.id, delta: delta.partial_json }];
        return [];
      }
      case "content_block_stop": {
        const open = this.#blocks.get(index);
        this.#blocks.delete(index);
        if (open?.kind === "text") return [{ type: "text-end", id: open.id }];
        if (open?.kind === "reasoning") return [{ type: "reasoning-end", id: open.id }];
        return [];
      }
      default:
        return [];
    }
  }

  #assistant(line: Record<string, unknown>): HarnessEvent[] {
    if (line.error === "authentication_failed") this.#signIn = true;
    const message = isPlainObject(line.message) ? line.message : {};
    if (str(message.stop_reason)) this.#stop = str(message.stop_reason);
    const out: HarnessEvent[] = [];
    for (const block of Array.isArray(message.content) ? message.content : []) {
      if (!isPlainObject(block) || block.type !== "tool_use" || !str(block.id) || !str(block.name)) continue;
      const name = shownToolName(str(block.name)!);
      if (!name) continue;
      this.#tools.add(str(block.id)!);
      out.push({ type: "tool-input", id: str(block.id)!, name, input: block.input ?? {} });
    }
    return out;
  }

  #user(line: Record<string, unknown>): HarnessEvent[] {
    const message = isPlainObject(line.message) ? line.message : {};
    const out: HarnessEvent[] = [];
    for (const block of Array.isArray(message.content) ? message.content : []) {
      if (!isPlainObject(block) || block.type !== "tool_result" || !this.#tools.has(String(block.tool_use_id))) continue;
      const id = String(block.tool_use_id);
      this.#tools.delete(id);
      if (block.is_error === true) out.push({ type: "tool-error", id, message: joinedText(block.content) || HARNESS_FAILED });
      else out.push({ type: "tool-output", id, output: line.tool_use_result ?? block.content });
    }
    return out;
  }

  #result(line: Record<string, unknown>): HarnessEvent[] {
    const usage = isPlainObject(line.usage) ? line.usage : {};
    const output = this.#output + this.#messageOutput;
    const counts = this.#counted
      ? { inputTokens: this.#input, outputTokens: output, cacheReadTokens: this.#cacheRead, cacheWriteTokens: this.#cacheWrite }
      : {
          inputTokens: num(usage.input_tokens) + num(usage.cache_read_input_tokens) + num(usage.cache_creation_input_tokens),
          outputTokens: num(usage.output_tokens),
          cacheReadTokens: num(usage.cache_read_input_tokens),
          cacheWriteTokens: num(usage.cache_creation_input_tokens),
        };
    const out: HarnessEvent[] = [{ type: "usage", ...counts }];
    const text = str(line.result);
    const stop = this.#stop ?? str(line.stop_reason);
    const signIn = this.#signIn;
    const resetsAt = this.#resetsAt;
    this.#endTurn();
    if (line.is_error === true) {
      const kind = text ? classifyProgramError(text).kind : "other";
      const status = line.api_error_status ?? line.status;
      if (signIn || kind === "sign-in") out.push({ type: "error", message: SIGN_IN_EXPIRED }, { type: "done", reason: "error" });
      else if ((status === 429 && resetsAt !== undefined) || kind === "limit")
        out.push({ type: "limit", text: text ?? CLAUDE_LIMIT, ...(resetsAt !== undefined ? { until: resetsAt * 1000 } : {}) });
      else out.push({ type: "error", message: text ?? HARNESS_FAILED }, { type: "done", reason: "error" });
      return out;
    }
    const reason: DoneReason = stop === "max_tokens" ? "max_tokens" : stop === "refusal" ? "refusal" : "end_turn";
    out.push({ type: "done", reason });
    return out;
  }
}
