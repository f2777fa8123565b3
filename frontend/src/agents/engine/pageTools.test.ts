import { describe, expect, it } from "vitest";
import { configureModels } from "../../ai/models";
import { FakeCloud } from "../../cloud/fake";
import type { LocalRouter } from "../../local/router";
import { defaultAiSetup } from "../../settings/aiSetup";
import { defaultPolicies } from "../../settings/policies";
import { useFakeAi } from "../../test/fakeAiBridge";
import type { RunContext, StreamPart } from "../subagents/scheduler";
import { pagePlace } from "./pageTools";

const ai = useFakeAi();

function configure() {
  ai.backEnd.secrets.set("anthropic_api_key", "k");
  const setup = { ...defaultAiSetup(), connected: ["anthropic-key"] };
  configureModels({ siteUrl: ai.fake.url, token: async () => "t", context: () => ({ setup, policies: defaultPolicies() }), warn: () => {} });
}

const first = { id: "m1", role: "user" as const, parts: [{ type: "text" as const, text: "Check claim 1" }] };
const context = (signal: AbortSignal) => ({ agent: "l0csub", parent: "l0cparent", title: "Claim 1", database: "l0cdb", selection: "", signal }) as unknown as RunContext;

async function drain(parts: AsyncIterable<StreamPart>): Promise<StreamPart[]> {
  const out: StreamPart[] = [];
  for await (const p of parts) out.push(p);
  return out;
}

describe("a subagent place on this computer", () => {
  const page = { router: {} as LocalRouter, cloud: new FakeCloud() };

  it("runs each run as a child turn, its questions through the run's ask", async () => {
    configure();
    const input = { questions: [{ title: "Which market?" }] };
    ai.fake.queue({ toolCalls: [{ id: "call-1", name: "ask", input }] }, { text: "Claim 1 reads on the sensor." });
    const asked: unknown[] = [];
    const ctx = { ...context(new AbortController().signal), ask: async (q: unknown) => (asked.push(q), { answers: ["Europe"] }) } as RunContext;
    const parts = await drain(pagePlace(page, "anthropic-key:claude-sonnet-5-5")(first, ctx));
    const text = parts.filter((p) => p.type === "text-delta").map((p) => p.delta).join("");
    expect(text).toBe("Claim 1 reads on the sensor.");
    expect(asked).toEqual([input]);
    expect(parts).toEqual(expect.arrayContaining([expect.objectContaining({ type: "tool-output-available", toolCallId: "call-1", output: { answers: ["Europe"] } })]));
    expect(JSON.stringify(ai.fake.requests[1]!.body)).toContain("Europe");
  });

  it("fails the child's question with the run's refusal", async () => {
    configure();
    ai.fake.queue({ toolCalls: [{ id: "call-1", name: "ask", input: { questions: [{ title: "Which market?" }] } }] }, { text: "Going on without it." });
    const ctx = { ...context(new AbortController().signal), ask: async () => ({ error: "The turn was stopped before the user answered." }) } as RunContext;
    const parts = await drain(pagePlace(page, "anthropic-key:claude-sonnet-5-5")(first, ctx));
    expect(parts).toEqual(expect.arrayContaining([expect.objectContaining({ type: "tool-output-error", toolCallId: "call-1", errorText: "The turn was stopped before the user answered." })]));
  });

  it("ends the run with the turn's error text", async () => {
    configure();
    ai.fake.queue({ status: 400 });
    await expect(drain(pagePlace(page, "anthropic-key:claude-sonnet-5-5")(first, context(new AbortController().signal)))).rejects.toThrow(/./);
  });
});
