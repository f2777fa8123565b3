import { describe, expect, it } from "vitest";
import { CodexParser, codexResetTime } from "./codexParser";
import type { HarnessEvent } from "./events";

const NOW = 1_700_000_000_000;
type Note = [string, Record<string, unknown>];

describe("Codex notifications", () => {
  const usage = { method: "thread/tokenUsage/updated", params: { threadId: "th", tokenUsage: { last: { inputTokens: 4, outputTokens: 2, cachedInputTokens: 1, cacheWriteInputTokens: 0 } } } };
  const cases: Array<{ name: string; notes: Note[]; events: HarnessEvent[] }> = [
    {
      name: "the first thread start is the session; another thread's notifications are ignored",
      notes: [
        ["thread/started", { thread: { id: "th" } }],
        ["thread/started", { thread: { id: "th2" } }],
        ["item/agentMessage/delta", { threadId: "other", itemId: "i", delta: "x" }],
      ],
      events: [{ type: "session", sessionId: "th" }],
    },
    {
      name: "streamed text ends with the item; unstreamed text is written whole",
      notes: [
        ["item/agentMessage/delta", { threadId: "th", itemId: "a", delta: "He" }],
        ["item/agentMessage/delta", { threadId: "th", itemId: "a", delta: "y" }],
        ["item/completed", { threadId: "th", item: { type: "agentMessage", id: "a", text: "Hey" } }],
        ["item/completed", { threadId: "th", item: { type: "agentMessage", id: "b", text: "Whole" } }],
      ],
      events: [
        { type: "text-start", id: "a" },
        { type: "text-delta", id: "a", delta: "He" },
        { type: "text-delta", id: "a", delta: "y" },
        { type: "text-end", id: "a" },
        { type: "text-start", id: "b" },
        { type: "text-delta", id: "b", delta: "Whole" },
        { type: "text-end", id: "b" },
      ],
    },
    {
      name: "reasoning from either delta opens once",
      notes: [
        ["item/reasoning/summaryTextDelta", { itemId: "r", delta: "a" }],
        ["item/reasoning/textDelta", { itemId: "r", delta: "b" }],
        ["item/completed", { item: { type: "reasoning", id: "r" } }],
      ],
      events: [
        { type: "reasoning-start", id: "r" },
        { type: "reasoning-delta", id: "r", delta: "a" },
        { type: "reasoning-delta", id: "r", delta: "b" },
        { type: "reasoning-end", id: "r" },
      ],
    },
    {
      name: "tool calls of the application's server and another",
      notes: [
        ["item/started", { item: { type: "mcpToolCall", id: "c1", server: "zentrova", tool: "execute", arguments: { code: "1" } } }],
        ["item/completed", { item: { type: "mcpToolCall", id: "c1", status: "completed", result: { content: [{ type: "text", text: "a" }, { type: "text", text: "b" }] } } }],
        ["item/started", { item: { type: "mcpToolCall", id: "c2", server: "acme", tool: "find", arguments: {} } }],
        ["item/completed", { item: { type: "mcpToolCall", id: "c2", status: "completed", result: { structuredContent: { n: 1 }, content: [] } } }],
        ["item/completed", { item: { type: "mcpToolCall", id: "c3", status: "failed" } }],
        ["item/completed", { item: { type: "contextCompaction", id: "k" } }],
      ],
      events: [
        { type: "tool-start", id: "c1", name: "execute" },
        { type: "tool-input", id: "c1", name: "execute", input: { code: "1" } },
        { type: "tool-output", id: "c1", output: "a\nb" },
        { type: "tool-start", id: "c2", name: "mcp__acme__find" },
        { type: "tool-input", id: "c2", name: "mcp__acme__find", input: {} },
        { type: "tool-output", id: "c2", output: { n: 1 } },
        { type: "tool-error", id: "c3", message: "The tool call failed." },
        { type: "compacted" },
      ],
    },
    {
      name: "a completed turn reports its summed usage, and a new turn starts the count again",
      notes: [
        [usage.method, usage.params],
        [usage.method, usage.params],
        ["turn/completed", { threadId: "th", turn: { status: "completed" } }],
        ["turn/started", {}],
        ["turn/completed", { turn: {} }],
      ],
      events: [
        { type: "usage", inputTokens: 8, outputTokens: 4, cacheReadTokens: 2, cacheWriteTokens: 0 },
        { type: "done", reason: "end_turn" },
        { type: "done", reason: "end_turn" },
      ],
    },
    {
      name: "errors: a usage limit, a sign-in text, another text and none",
      notes: [
        ["turn/completed", { turn: { error: { message: "You've hit your usage limit reached", resets_at: 1_700_000_600 } } }],
        ["turn/completed", { turn: { error: { message: "401 Unauthorized" } } }],
        ["turn/failed", { error: { message: "Stream broke" } }],
        ["error", {}],
        ["turn/completed", { turn: { error: {} } }],
      ],
      events: [
        { type: "limit", text: "You've hit your usage limit reached", until: 1_700_000_600_000 },
        { type: "error", message: "Your subscription sign-in has expired." },
        { type: "done", reason: "error" },
        { type: "error", message: "Stream broke" },
        { type: "done", reason: "error" },
        { type: "error", message: "The harness failed." },
        { type: "done", reason: "error" },
        { type: "error", message: "The turn failed." },
        { type: "done", reason: "error" },
      ],
    },
    {
      name: "a retry notice keeps the turn going; the program's own end of turn ends it",
      notes: [
        ["error", { threadId: "th", turnId: "t1", willRetry: true, error: { message: "Reconnecting... 2/5" } }],
        ["error", { threadId: "th", turnId: "t1", willRetry: true, error: {} }],
        ["item/agentMessage/delta", { threadId: "th", itemId: "a", delta: "Back" }],
        ["item/completed", { threadId: "th", item: { type: "agentMessage", id: "a", text: "Back" } }],
        ["turn/completed", { threadId: "th", turn: {} }],
        ["error", { threadId: "th", willRetry: false, error: { message: "Reconnecting failed" } }],
      ],
      events: [
        { type: "notice", text: "Reconnecting... 2/5" },
        { type: "text-start", id: "a" },
        { type: "text-delta", id: "a", delta: "Back" },
        { type: "text-end", id: "a" },
        { type: "done", reason: "end_turn" },
        { type: "error", message: "Reconnecting failed" },
        { type: "done", reason: "error" },
      ],
    },
  ];
  it.each(cases)("$name", ({ notes, events }) => {
    const parser = new CodexParser(() => NOW);
    parser.thread = "th";
    expect(notes.flatMap(([m, p]) => parser.notification(m, p))).toEqual(events);
  });

  it.each([
    ["seconds", { resets_at: 1_700_000_600 }, 1_700_000_600_000],
    ["milliseconds", { resetAt: 1_700_000_600_000 }, 1_700_000_600_000],
    ["a past time falls through to the next key", { resetsAt: 1_600_000_000, reset_at: 1_700_000_900 }, 1_700_000_900_000],
    ["retry seconds when no reset lies ahead", { resets_at: -5, retry_after_seconds: 30 }, NOW + 30_000],
    ["inside the error details", { codexErrorInfo: { retryAfter: 2 } }, NOW + 2_000],
    ["nothing known", { message: "x" }, undefined],
  ])("reset time from %s", (_name, error, until) => {
    expect(codexResetTime(error as Record<string, unknown>, NOW)).toBe(until);
  });
});
