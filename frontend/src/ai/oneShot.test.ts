import { generateText, streamText } from "ai";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { createOneShotModel, flattenPrompt, OutputReader } from "./oneShot";

let bridge: FakeBridge;

/** A program run that prints `lines` (stderr ones prefixed "!") and exits with `code`. */
function program(lines: string[], code: number | null = 0, installed = true) {
  bridge.answers.detect_ai_cli = () => ({ installed, path: installed ? "/h/claude" : null, loggedIn: null });
  bridge.answers.spawn_ai_cli = (args) => {
    const channel = bridge.channel((args as { onEvent: { toJSON(): string } }).onEvent.toJSON());
    for (const line of lines) channel.send(line.startsWith("!") ? { type: "stderr", line: line.slice(1) } : { type: "line", line });
    if (code !== undefined) channel.send({ type: "exit", code });
    channel.end();
    return null;
  };
}

beforeEach(() => {
  bridge = installFakeBridge();
});

const claudeAnswer = [
  JSON.stringify({ type: "system", subtype: "init" }),
  JSON.stringify({ type: "assistant", message: { content: [{ type: "text", text: "Hello " }] } }),
  "not json",
  JSON.stringify({ type: "assistant", message: { content: [{ type: "tool_use" }, { type: "text", text: "world" }] } }),
  JSON.stringify({ type: "result", result: "Hello world", usage: { input_tokens: 3, output_tokens: 4, cache_read_input_tokens: 10, cache_creation_input_tokens: 5 } }),
];

describe("one-shot runs of the subscription programs", () => {
  it("asks for Claude by model and system text, the prompt on standard input", async () => {
    program(claudeAnswer);
    const result = await generateText({
      model: createOneShotModel("claude", "sonnet", "acc1"),
      system: "Be brief.",
      messages: [
        { role: "user", content: [{ type: "text", text: "Look at this" }, { type: "file", data: new Uint8Array([1]), mediaType: "application/pdf" }] },
        { role: "assistant", content: "Looked." },
        { role: "user", content: "And now?" },
      ],
    });
    expect(result.text).toBe("Hello world");
    expect(result.usage).toMatchObject({ inputTokens: 18, outputTokens: 4 });
    expect(result.finishReason).toBe("stop");
    const run = bridge.namesCalled("spawn_ai_cli")[0] as Record<string, unknown>;
    expect(run).not.toHaveProperty("args");
    expect(run).toMatchObject({
      kind: "claude",
      account: "acc1",
      model: "sonnet",
      systemPrompt: "Be brief.",
      stdin: "Look at this\n\n[application/pdf attachment not shown: this model cannot receive files]\n\nLooked.\n\nAnd now?",
      env: { CLAUDE_CODE_PROMPT_CACHE_TTL: "5m", CLAUDE_CODE_DISABLE_ADVISOR_TOOL: "1" },
      cancelId: expect.stringMatching(/^cli-claude-\d+$/),
    });
  });

  it("asks for Codex by model and system text, without variables, and reads its events", async () => {
    program([
      JSON.stringify({ type: "item.completed", item: { type: "agent_message", text: "fallback answer" } }),
      JSON.stringify({ type: "turn.completed", usage: { input_tokens: 9, cached_input_tokens: 2, output_tokens: 5 } }),
    ]);
    const result = await generateText({ model: createOneShotModel("codex", "gpt-6-luna"), system: "Sys", prompt: "Q" });
    expect(result.text).toBe("fallback answer");
    expect(result.usage).toMatchObject({ inputTokens: 9, outputTokens: 5 });
    const run = bridge.namesCalled("spawn_ai_cli")[0] as Record<string, unknown>;
    expect(run).not.toHaveProperty("args");
    expect(run).toMatchObject({ kind: "codex", model: "gpt-6-luna", systemPrompt: "Sys", stdin: "Q", env: {}, account: null });
  });

  it("streams Claude's text as one block", async () => {
    program(claudeAnswer);
    const result = streamText({ model: createOneShotModel("claude", "haiku"), prompt: "Hi" });
    const parts: string[] = [];
    for await (const part of result.fullStream) parts.push(part.type === "text-delta" ? `delta:${part.text}` : part.type);
    expect(parts.filter((p) => p.startsWith("text") || p.startsWith("delta"))).toEqual(["text-start", "delta:Hello ", "delta:world", "text-end"]);
  });

  it.each([
    ["a missing program", [], 0, false, 'CLI provider "claude" is not installed or not on PATH'],
    ["a sign-in word in the output", ["!Error: Please run /login to continue"], 1, true, "Your subscription sign-in has expired."],
    ["a non-zero exit", ["!boom", "!second line"], 3, true, "claude exited with code 3: boom\nsecond line"],
  ])("fails on %s", async (_, lines, code, installed, message) => {
    program(lines, code, installed);
    await expect(generateText({ model: createOneShotModel("claude", "opus"), prompt: "Hi", maxRetries: 0 })).rejects.toThrow(message);
  });

  it("sends the cancellation when the call is aborted", async () => {
    bridge.answers.detect_ai_cli = () => ({ installed: true });
    let started!: () => void;
    const spawned = new Promise<void>((resolve) => (started = resolve));
    bridge.answers.spawn_ai_cli = () => {
      started();
      return new Promise(() => {});
    };
    const abort = new AbortController();
    const running = generateText({ model: createOneShotModel("codex", "gpt-6-astra"), prompt: "Hi", abortSignal: abort.signal, maxRetries: 0 });
    await spawned;
    abort.abort();
    await expect(running).rejects.toThrow();
    const { cancelId } = bridge.namesCalled("spawn_ai_cli")[0] as { cancelId: string };
    expect(bridge.namesCalled("cancel_ai_request")).toEqual([{ id: cancelId }]);
  });
});

it("drops tool messages and joins system texts by a blank line", () => {
  expect(
    flattenPrompt([
      { role: "system", content: "A" },
      { role: "system", content: "B" },
      { role: "tool", content: [] },
      { role: "user", content: [{ type: "text", text: "Q" }] },
    ]),
  ).toEqual({ system: "A\n\nB", prompt: "Q" });
  const reader = new OutputReader("codex");
  reader.read(JSON.stringify({ type: "agent_message_delta", delta: "par" }));
  reader.read(JSON.stringify({ type: "agent_message_delta", delta: "tial" }));
  reader.read(JSON.stringify({ type: "token_count", prompt_tokens: 4, completion_tokens: 1 }));
  expect([reader.answer, reader.tokens]).toEqual(["partial", { input: 4, output: 1, cacheRead: undefined, cacheWrite: undefined }]);
});
