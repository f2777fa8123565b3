import { SIGN_IN_EXPIRED } from "../../ai/oneShot";
import { classifyProgramError } from "../engine/errors";
import { isPlainObject } from "../messages/text";
import { num, str, type HarnessEvent } from "./events";
import { HARNESS_FAILED, TURN_FAILED } from "./texts";

const obj = (v: unknown): Record<string, unknown> => (isPlainObject(v) ? v : {});

const SECONDS_BELOW = 100_000_000_000;

/** When a limit resets, in ms: the first future reset time (seconds or ms), else now plus the retry delay; else none. */
export function codexResetTime(error: Record<string, unknown>, now: number): number | undefined {
  const places = [error, obj(error.codexErrorInfo), obj(error.details), obj(error.data)];
  for (const key of ["resets_at", "resetsAt", "reset_at", "resetAt"])
    for (const place of places) {
      const v = num(place[key]);
      if (v <= 0) continue;
      const ms = v < SECONDS_BELOW ? v * 1000 : v;
      if (ms > now) return ms;
    }
  for (const key of ["retry_after", "retryAfter", "retry_after_seconds"])
    for (const place of places) {
      const v = num(place[key]);
      if (v > 0) return now + v * 1000;
    }
  return undefined;
}

/** Reads the Codex app-server's notifications for one thread as harness events. */
export class CodexParser {
  thread: string | undefined;
  #sessionSent = false;
  #texts = new Set<string>();
  #reasoning = new Set<string>();
  #usage = { inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0 };

  constructor(private readonly now: () => number = Date.now) {}

  reset(): void {
    this.thread = undefined;
    this.#sessionSent = false;
    this.#texts.clear();
    this.#reasoning.clear();
    this.#resetUsage();
  }

  #resetUsage() {
    this.#usage = { inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0 };
  }

  notification(method: string, params: Record<string, unknown>): HarnessEvent[] {
    const thread = str(params.threadId) ?? str(obj(params.thread).id);
    if (method !== "thread/started" && thread && this.thread && thread !== this.thread) return [];
    try {
      return this.#read(method, params);
    } catch {
      return [];
    }
  }

  #read(method: string, params: Record<string, unknown>): HarnessEvent[] {
    switch (method) {
      case "thread/started": {
        const id = str(obj(params.thread).id) ?? str(params.threadId);
        if (!id || this.#sessionSent) return [];
        this.#sessionSent = true;
        this.thread ??= id;
        return [{ type: "session", sessionId: id }];
      }
      case "item/agentMessage/delta": {
        const id = String(params.itemId ?? "");
        const out: HarnessEvent[] = [];
        if (!this.#texts.has(id)) {
          this.#texts.add(id);
          out.push({ type: "text-start", id });
        }
        out.push({ type: "text-delta", id, delta: String(params.delta ?? "") });
        return out;
      }
      case "item/reasoning/textDelta":
      case "item/reasoning/summaryTextDelta": {
        const id = String(params.itemId ?? "");
        const out: HarnessEvent[] = [];
        if (!this.#reasoning.has(id)) {
          this.#reasoning.add(id);
          out.push({ type: "reasoning-start", id });
        }
        out.push({ type: "reasoning-delta", id, delta: String(params.delta ?? "") });
        return out;
      }
      case "item/started": {
        const item = obj(params.item);
        if (item.type !== "mcpToolCall") return [];
        const id = String(item.id ?? "");
        const name = item.server === "zentrova" ? String(item.tool ?? "") : `mcp__${String(item.server ?? "")}__${String(item.tool ?? "")}`;
        return [
          { type: "tool-start", id, name },
          { type: "tool-input", id, name, input: item.arguments ?? {} },
        ];
      }
      case "item/completed":
        return this.#completed(obj(params.item));
      case "turn/started":
        this.#resetUsage();
        return [];
      case "thread/tokenUsage/updated": {
        const last = obj(obj(params.tokenUsage).last);
        this.#usage.inputTokens += num(last.inputTokens);
        this.#usage.outputTokens += num(last.outputTokens);
        this.#usage.cacheReadTokens += num(last.cachedInputTokens);
        this.#usage.cacheWriteTokens += num(last.cacheWriteInputTokens);
        return [];
      }
      case "turn/completed": {
        const turn = obj(params.turn);
        const error = isPlainObject(turn.error) ? turn.error : isPlainObject(params.error) ? params.error : undefined;
        return this.#ended(error, TURN_FAILED);
      }
      case "error":
        // A notice of a retry the program makes itself ("Reconnecting... 2/5"):
        // the turn goes on, and ends with the program's own end of turn.
        if (params.willRetry === true) {
          const message = str(obj(params.error).message) ?? str(params.message);
          return message ? [{ type: "notice", text: message }] : [];
        }
        return this.#ended(obj(params.error ?? params), HARNESS_FAILED);
      case "turn/failed":
        return this.#ended(obj(params.error ?? params), HARNESS_FAILED);
      default:
        return [];
    }
  }

  #completed(item: Record<string, unknown>): HarnessEvent[] {
    const id = String(item.id ?? "");
    if (item.type === "agentMessage") {
      const out: HarnessEvent[] = [];
      if (!this.#texts.has(id)) {
        out.push({ type: "text-start", id });
        if (str(item.text)) out.push({ type: "text-delta", id, delta: str(item.text)! });
      }
      this.#texts.delete(id);
      out.push({ type: "text-end", id });
      return out;
    }
    if (item.type === "reasoning") {
      if (!this.#reasoning.delete(id)) return [];
      return [{ type: "reasoning-end", id }];
    }
    if (item.type === "mcpToolCall") {
      if (item.status === "failed" || item.error) return [{ type: "tool-error", id, message: str(obj(item.error).message) ?? "The tool call failed." }];
      const result = obj(item.result);
      if (result.structuredContent !== undefined && result.structuredContent !== null) return [{ type: "tool-output", id, output: result.structuredContent }];
      const texts = (Array.isArray(result.content) ? result.content : [])
        .filter((b) => isPlainObject(b) && b.type === "text" && typeof b.text === "string")
        .map((b) => (b as { text: string }).text);
      return [{ type: "tool-output", id, output: texts.join("\n") }];
    }
    if (item.type === "contextCompaction") return [{ type: "compacted" }];
    return [];
  }

  #ended(error: Record<string, unknown> | undefined, fallback: string): HarnessEvent[] {
    const out: HarnessEvent[] = [];
    const u = this.#usage;
    if (u.inputTokens + u.outputTokens + u.cacheReadTokens + u.cacheWriteTokens > 0) out.push({ type: "usage", ...u });
    this.#resetUsage();
    if (!error) {
      out.push({ type: "done", reason: "end_turn" });
      return out;
    }
    const message = str(error.message);
    const kind = message ? classifyProgramError(message).kind : "other";
    if (kind === "limit") {
      const until = codexResetTime(error, this.now());
      out.push({ type: "limit", text: message!, ...(until !== undefined ? { until } : {}) });
      return out;
    }
    out.push({ type: "error", message: kind === "sign-in" ? SIGN_IN_EXPIRED : (message ?? fallback) }, { type: "done", reason: "error" });
    return out;
  }
}
