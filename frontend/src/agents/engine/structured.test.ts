import { describe, expect, it } from "vitest";
import { PROFILES } from "../../ai/catalogue";
import { useFakeAi } from "../../test/fakeAiBridge";
import { followUpTranscript, generateStructured, parseJsonAnswer, SCHEMA_INSTRUCTION, suggestFollowUp } from "./structured";
import { fakeResolver } from "./testing";

const ai = useFakeAi();
const schema = { type: "object", properties: { n: { type: "number" } }, required: ["n"] };
const noWait = async () => {};

async function ask(id: string, over: Record<string, unknown> = {}) {
  const { model, profile } = await fakeResolver(ai).resolve(id);
  return generateStructured({ model, profile, contents: "Count", schema, sleep: noWait, random: () => 0.5, ...over });
}

describe("structured generation", () => {
  it("answers the object with temperature 0, and none for Google", async () => {
    ai.fake.queue({ text: '{"n": 3}' }, { text: '{"n": 4}' });
    expect((await ask("anthropic-key:claude-3-7-sonnet")).data).toEqual({ n: 3 });
    expect(ai.fake.requests[0]!.body.temperature).toBe(0);
    expect((await ask("gemini-key:gemini-3.8-flash")).data).toEqual({ n: 4 });
    expect(ai.fake.requests[1]!.body.generationConfig?.temperature).toBeUndefined();
  });

  it("retries 429, 503 and 504 only, then names the model's brand", async () => {
    ai.fake.queue({ status: 503 }, { text: '{"n": 1}' });
    expect((await ask("anthropic-key:claude-sonnet-5-5")).data).toEqual({ n: 1 });
    ai.fake.queue({ status: 429 }, { status: 429 }, { status: 429 });
    await expect(ask("openai-key:gpt-6-astra")).rejects.toThrow("ChatGPT rate limited (429) after 3 attempts");
    ai.fake.queue({ status: 504 }, { status: 504 }, { status: 504 });
    await expect(ask("gemini-key:gemini-3.8-flash")).rejects.toThrow("Gemini deadline exceeded (504) after 3 attempts");
    ai.fake.requests.length = 0;
    ai.fake.queue({ status: 400, error: "bad" });
    await expect(ask("openai-key:gpt-6-astra")).rejects.toThrow("bad");
    expect(ai.fake.requests).toHaveLength(1);
  });

  it("waits below 500 × 2^attempt between attempts", async () => {
    const waits: number[] = [];
    ai.fake.queue({ status: 503 }, { status: 503 }, { text: '{"n": 1}' });
    await ask("openai-key:gpt-6-astra", { sleep: async (ms: number) => void waits.push(ms), random: () => 0.999 });
    expect(waits).toEqual([499, 999]);
  });

  it.each([
    [{ text: '{"n": 1}', finish: "length" as const }, "Generation did not complete (finishReason: length)"],
    [{ text: "" }, "Empty response from model"],
    [{ text: "no json here" }, "No object generated"],
  ])("fails %o with its text", async (reply, text) => {
    ai.fake.queue(reply);
    await expect(ask("openai-key:gpt-6-astra")).rejects.toThrow(text);
  });

  it("stops on the caller's abort and on its own time-out", async () => {
    const abort = new AbortController();
    abort.abort();
    await expect(ask("openai-key:gpt-6-astra", { signal: abort.signal })).rejects.toThrow("Generation aborted by caller");
    ai.fake.queue({ text: '{"n": 1}' });
    await expect(ask("anthropic-key:claude-sonnet-5-5", { timeout: 0 })).rejects.toThrow("Claude call timed out after 0ms");
  });

  it("asks prompt-parse models for the schema in the system text and reads their answer", async () => {
    const { model } = await fakeResolver(ai).resolve("openai-key:gpt-6-astra");
    ai.fake.queue({ text: 'Sure: ```json\n{"n": 7, "s": "a } ]"}\n``` done' });
    const out = await generateStructured({ model, profile: PROFILES["openai-compatible"], system: "Be exact.", contents: "Count", schema });
    expect(out.data).toEqual({ n: 7, s: "a } ]" });
    expect(JSON.stringify(ai.fake.requests.at(-1)!.body)).toContain(`${SCHEMA_INSTRUCTION}\\n${JSON.stringify(schema).replace(/"/g, '\\"')}`);
  });

  it.each([
    ['text {"a": [1, {"b": "]"}]} trailing }', { a: [1, { b: "]" }] }],
    ["[1, 2] and [3]", [1, 2]],
    ['```\n{"x": "\\"}"}\n```', { x: '"}' }],
  ])("reads %j", (text, value) => expect(parseJsonAnswer(text)).toEqual(value));
});

describe("follow-up suggestions", () => {
  it("sends the last six messages cut to 800 characters at temperature 0.7", async () => {
    const messages = Array.from({ length: 8 }, (_, i) => ({ role: i % 2 ? "assistant" : "user", text: i === 7 ? "y".repeat(900) : `m${i}` }));
    expect(followUpTranscript(messages)).toBe(["Analyst: m2", "Assistant: m3", "Analyst: m4", "Assistant: m5", "Analyst: m6", `Assistant: ${"y".repeat(800)}...`].join("\n\n"));
    const { model, profile } = await fakeResolver(ai).resolve("anthropic-key:claude-3-7-sonnet");
    ai.fake.queue({ text: '{"followUp": "Compare claim 1 with the prior art"}' });
    expect(await suggestFollowUp({ model, profile, messages })).toBe("Compare claim 1 with the prior art");
    expect(ai.fake.requests[0]!.body).toMatchObject({ temperature: 0.7 });
  });
});
