import type { UIMessageChunk } from "ai";
import { DATA, NOTICES, type Notification } from "../engine/types";

/** A finite number of an output line, else 0. */
export const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
/** A text of an output line that is not empty, else none. */
export const str = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

export type DoneReason = "end_turn" | "max_tokens" | "refusal" | "error";
export interface Usage {
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens: number;
  cacheWriteTokens: number;
}

/** What both output parsers produce, and what the tool side adds. */
export type HarnessEvent =
  | { type: "session"; sessionId: string }
  | { type: "text-start" | "text-delta" | "text-end" | "reasoning-start" | "reasoning-delta" | "reasoning-end"; id: string; delta?: string }
  | { type: "tool-start"; id: string; name: string }
  | { type: "tool-input-delta"; id: string; delta: string }
  | { type: "tool-input"; id: string; name: string; input: unknown }
  | { type: "tool-output"; id: string; output: unknown }
  | { type: "tool-error"; id: string; message: string }
  | { type: "compacted"; priorTokens?: number }
  | { type: "notice"; text: string }
  | { type: "notification"; notification: Notification }
  | { type: "limit"; text: string; until?: number }
  | ({ type: "usage" } & Usage)
  | { type: "control"; requestId: string; tool?: string }
  | { type: "error"; message: string }
  | { type: "done"; reason: DoneReason }
  | { type: "todos"; items: unknown }
  | { type: "subagents"; data: unknown }
  /** A browse run the bridge recorded: the tool output with this text carries the run instead. */
  | { type: "browse"; text: string; run: unknown };

/** The reply parts of one event; "session", "browse" and "control" have none. */
export function replyParts(event: HarnessEvent): UIMessageChunk[] {
  const data = (type: string, value: unknown, id?: string) => ({ type, ...(id ? { id } : {}), data: value }) as unknown as UIMessageChunk;
  switch (event.type) {
    case "text-start":
    case "text-end":
    case "reasoning-start":
    case "reasoning-end":
      return [{ type: event.type, id: event.id }];
    case "text-delta":
    case "reasoning-delta":
      return [{ type: event.type, id: event.id, delta: event.delta ?? "" }];
    case "tool-start":
      return [{ type: "tool-input-start", toolCallId: event.id, toolName: event.name, dynamic: true }];
    case "tool-input-delta":
      return [{ type: "tool-input-delta", toolCallId: event.id, inputTextDelta: event.delta }];
    case "tool-input":
      return [{ type: "tool-input-available", toolCallId: event.id, toolName: event.name, input: event.input, dynamic: true }];
    case "tool-output":
      return [{ type: "tool-output-available", toolCallId: event.id, output: event.output, dynamic: true }];
    case "tool-error":
      return [{ type: "tool-output-error", toolCallId: event.id, errorText: event.message, dynamic: true }];
    case "todos":
      return [data(DATA.todos, { items: event.items }, crypto.randomUUID())];
    case "subagents":
      return [data(DATA.subagents, event.data, "subagents")];
    case "compacted":
      return [data(DATA.notice, { text: NOTICES.compacted + (typeof event.priorTokens === "number" ? ` (${event.priorTokens} tokens)` : "") })];
    case "notice":
      return [data(DATA.notice, { text: event.text })];
    case "notification":
      return [data(DATA.notification, event.notification, `notification-${event.notification.id}`)];
    case "limit":
      return [data(DATA.waiting, { text: event.text, ...(event.until !== undefined ? { until: event.until } : {}) }, "waiting")];
    case "usage": {
      const { type: _t, ...usage } = event;
      return [{ type: "message-metadata", messageMetadata: { usage } }];
    }
    case "error":
      return [{ type: "error", errorText: event.message }];
    case "done": {
      const notice = event.reason === "max_tokens" ? NOTICES.cutOff : event.reason === "refusal" ? NOTICES.refused : undefined;
      return [...(notice ? [data(DATA.notice, { text: notice })] : []), { type: "finish" }];
    }
    default:
      return [];
  }
}

/** One turn's reply stream: "start", the parts of each event, and its end after "done" or one failure. */
export class TurnStream {
  readonly stream: ReadableStream<UIMessageChunk>;
  #controller!: ReadableStreamDefaultController<UIMessageChunk>;
  #closed = false;

  constructor(messageId?: string) {
    this.stream = new ReadableStream<UIMessageChunk>({
      start: (c) => {
        this.#controller = c;
      },
      cancel: () => {
        this.#closed = true;
      },
    });
    this.#controller.enqueue({ type: "start", ...(messageId ? { messageId } : {}) });
  }

  get closed(): boolean {
    return this.#closed;
  }

  push(event: HarnessEvent): void {
    if (this.#closed) return;
    for (const part of replyParts(event)) this.#controller.enqueue(part);
    if (event.type === "done") this.close();
  }

  /** Ends the turn with one error part. */
  fail(message: string): void {
    if (this.#closed) return;
    this.#controller.enqueue({ type: "error", errorText: message });
    this.close();
  }

  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    this.#controller.close();
  }
}
