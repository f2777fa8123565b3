import { describe, expect, it } from "vitest";
import { ClaudeParser, shownToolName } from "./claudeParser";
import type { HarnessEvent } from "./events";

const lines = (parser: ClaudeParser, ...values: unknown[]): HarnessEvent[] =>
  values.flatMap((v) => parser.line(typeof v === "string" ? v : JSON.stringify(v)));

const stream = (event: unknown) => ({ type: "stream_event", event });

describe("Claude output lines", () => {
  const cases: Array<{ name: string; lines: unknown[]; events: HarnessEvent[] }> = [
    {
      name: "init reports each failed or unauthorised server once",
      lines: [
        { type: "system", subtype: "init", session_id: "s1", mcp_servers: [{ name: "alpha", status: "failed" }, { name: "beta", status: "needs-auth" }, { name: "zentrova", status: "connected" }] },
        { type: "system", subtype: "init", session_id: "s1", mcp_servers: [{ name: "alpha", status: "failed" }] },
      ],
      events: [
        { type: "session", sessionId: "s1" },
        { type: "notice", text: "Claude Code could not connect to alpha." },
        { type: "notice", text: "Claude Code could not authorize beta. Check the connector in Settings." },
        { type: "session", sessionId: "s1" },
      ],
    },
    {
      name: "the first retry is announced, later ones are not",
      lines: [
        { type: "system", subtype: "api_retry", attempt: 1, max_retries: 10, error: "rate_limit" },
        { type: "system", subtype: "api_retry", attempt: 2, max_retries: 10, error: "rate_limit" },
        { type: "system", subtype: "api_retry", attempt: 1 },
      ],
      events: [
        { type: "notice", text: "Claude Code hit rate limit, retrying up to 10 times" },
        { type: "notice", text: "Claude Code hit error, retrying" },
      ],
    },
    {
      name: "a model that needs consent names both models",
      lines: [{ type: "system", subtype: "model_consent_fallback", model: "claude-opus-9", fallback_model: "claude-sonnet-9" }],
      events: [
        {
          type: "notice",
          text: "claude-opus-9 needs a one-time consent. Open Claude Code in a terminal and run /model fable, then send again. This turn continues on claude-sonnet-9.",
        },
      ],
    },
    {
      name: "a compaction carries its prior token count",
      lines: [{ type: "system", subtype: "compact_boundary", compact_metadata: { pre_tokens: 50000 } }],
      events: [{ type: "compacted", priorTokens: 50000 }],
    },
    {
      name: "streamed text, thinking and the application's tool; built-in tools are hidden",
      lines: [
        stream({ type: "message_start", message: { id: "m1", usage: { input_tokens: 10, cache_read_input_tokens: 5, cache_creation_input_tokens: 2 } } }),
        stream({ type: "content_block_start", index: 0, content_block: { type: "thinking" } }),
        stream({ type: "content_block_delta", index: 0, delta: { type: "thinking_delta", thinking: "hm" } }),
        stream({ type: "content_block_stop", index: 0 }),
        stream({ type: "content_block_start", index: 1, content_block: { type: "text" } }),
        stream({ type: "content_block_delta", index: 1, delta: { type: "text_delta", text: "Hi" } }),
        stream({ type: "content_block_stop", index: 1 }),
        stream({ type: "content_block_start", index: 2, content_block: { type: "tool_use", id: "t1", name: "mcp__zentrova__execute" } }),
        stream({ type: "content_block_delta", index: 2, delta: { type: "input_json_delta", partial_json: '{"code"' } }),
        stream({ type: "content_block_stop", index: 2 }),
        stream({ type: "content_block_start", index: 3, content_block: { type: "tool_use", id: "t2", name: "Read" } }),
        { type: "assistant", message: { content: [{ type: "tool_use", id: "t1", name: "mcp__zentrova__execute", input: { code: "1" } }, { type: "tool_use", id: "t2", name: "Read", input: {} }] } },
        { type: "user", message: { content: [{ type: "tool_result", tool_use_id: "t1", content: [{ type: "text", text: "ok" }] }, { type: "tool_result", tool_use_id: "t2", content: "secret" }] } },
      ],
      events: [
        { type: "reasoning-start", id: "m1:0" },
        { type: "reasoning-delta", id: "m1:0", delta: "hm" },
        { type: "reasoning-end", id: "m1:0" },
        { type: "text-start", id: "m1:1" },
        { type: "text-delta", id: "m1:1", delta: "Hi" },
        { type: "text-end", id: "m1:1" },
        { type: "tool-start", id: "t1", name: "execute" },
        { type: "tool-input-delta", id: "t1", delta: '{"code"' },
        { type: "tool-input", id: "t1", name: "execute", input: { code: "1" } },
        { type: "tool-output", id: "t1", output: [{ type: "text", text: "ok" }] },
      ],
    },
    {
      name: "a failed tool result joins its texts",
      lines: [
        { type: "assistant", message: { content: [{ type: "tool_use", id: "t1", name: "mcp__other__find", input: {} }] } },
        { type: "user", message: { content: [{ type: "tool_result", tool_use_id: "t1", is_error: true, content: [{ type: "text", text: "a" }, { type: "text", text: "b" }] }] } },
      ],
      events: [
        { type: "tool-input", id: "t1", name: "mcp__other__find", input: {} },
        { type: "tool-error", id: "t1", message: "a\nb" },
      ],
    },
    {
      name: "a permission prompt",
      lines: [{ type: "control_request", request_id: "r1", request: { subtype: "can_use_tool", tool_name: "Read", input: { file_path: "/etc/passwd" } } }],
      events: [{ type: "control", requestId: "r1", tool: "Read" }],
    },
    {
      name: "a 429 with a known reset is a limit at the reset time",
      lines: [
        { type: "rate_limit_event", rate_limit_info: { status: "rejected", resetsAt: 1_800_000_000 } },
        { type: "result", is_error: true, api_error_status: 429, result: "Slow down" },
      ],
      events: [
        { type: "usage", inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0 },
        { type: "limit", text: "Slow down", until: 1_800_000_000_000 },
      ],
    },
    {
      name: "a usage-limit text without a reset is a limit",
      lines: [{ type: "result", is_error: true, result: "You've hit your weekly limit" }],
      events: [
        { type: "usage", inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0 },
        { type: "limit", text: "You've hit your weekly limit" },
      ],
    },
    {
      name: "other errors end the turn, with the fixed text when none is given",
      lines: [
        { type: "result", is_error: true, result: "Overloaded" },
        { type: "result", is_error: true },
      ],
      events: [
        { type: "usage", inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0 },
        { type: "error", message: "Overloaded" },
        { type: "done", reason: "error" },
        { type: "usage", inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0 },
        { type: "error", message: "The harness failed." },
        { type: "done", reason: "error" },
      ],
    },
    {
      name: "a sign-in failure",
      lines: [{ type: "assistant", error: "authentication_failed", message: { content: [] } }, { type: "result", is_error: true, result: "Invalid" }],
      events: [
        { type: "usage", inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0 },
        { type: "error", message: "Your subscription sign-in has expired." },
        { type: "done", reason: "error" },
      ],
    },
    {
      name: "usage sums the turn's messages; the stop reason picks the end",
      lines: [
        stream({ type: "message_start", message: { id: "a", usage: { input_tokens: 10, cache_read_input_tokens: 5, cache_creation_input_tokens: 2 } } }),
        stream({ type: "message_delta", delta: {}, usage: { output_tokens: 7 } }),
        stream({ type: "message_start", message: { id: "b", usage: { input_tokens: 1 } } }),
        stream({ type: "message_delta", delta: { stop_reason: "max_tokens" }, usage: { output_tokens: 3 } }),
        { type: "result", is_error: false, result: "x" },
        { type: "assistant", message: { stop_reason: "refusal", content: [] } },
        { type: "result", is_error: false },
        { type: "result", is_error: false },
      ],
      events: [
        { type: "usage", inputTokens: 18, outputTokens: 10, cacheReadTokens: 5, cacheWriteTokens: 2 },
        { type: "done", reason: "max_tokens" },
        { type: "usage", inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0 },
        { type: "done", reason: "refusal" },
        { type: "usage", inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0 },
        { type: "done", reason: "end_turn" },
      ],
    },
    { name: "lines that are not JSON objects", lines: ["not json", "[1]", "null", '{"type":"stream_event","event":{"type":"content_block_delta","index":9}}'], events: [] },
  ];
  it.each(cases)("$name", ({ lines: input, events }) => {
    expect(lines(new ClaudeParser(), ...input)).toEqual(events);
  });

  it("shows the application's tools bare, other servers' whole, built-ins not at all", () => {
    expect(["mcp__zentrova__execute", "mcp__acme__find", "Read"].map(shownToolName)).toEqual(["execute", "mcp__acme__find", undefined]);
  });
});
