import { describe, expect, it } from "vitest";
import { configureModels } from "../../ai/models";
import { FakeCloud } from "../../cloud/fake";
import type { LocalRouter } from "../../local/router";
import { defaultAiSetup } from "../../settings/aiSetup";
import { defaultPolicies } from "../../settings/policies";
import { useFakeAi } from "../../test/fakeAiBridge";
import { Scheduler, type Message, type RunContext, type StreamPart } from "../subagents/scheduler";
import { pagePlace } from "./pageTools";

const ai = useFakeAi();

function configure() {
  ai.backEnd.secrets.set("anthropic_api_key", "k");
  const setup = { ...defaultAiSetup(), connected: ["anthropic-key"] };
  configureModels({ siteUrl: ai.fake.url, token: async () => "t", context: () => ({ setup, policies: defaultPolicies() }), warn: () => {} });
}

const first = { id: "m1", role: "user" as const, parts: [{ type: "text" as const, text: "Check claim 1" }] };
const context = (signal: AbortSignal) =>
  ({
    agent: "l0csub", parent: "l0cparent", title: "Claim 1", database: "l0cdb", selection: "", signal,
    receive: () => [], peek: () => [], heard: () => 0, suspend: <T,>(work: () => Promise<T>) => work(),
  }) as unknown as RunContext;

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
    const parts = await drain(pagePlace(page, "anthropic-key:claude-sonnet-5-5", new Scheduler())(first, ctx));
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
    const parts = await drain(pagePlace(page, "anthropic-key:claude-sonnet-5-5", new Scheduler())(first, ctx));
    expect(parts).toEqual(expect.arrayContaining([expect.objectContaining({ type: "tool-output-error", toolCallId: "call-1", errorText: "The turn was stopped before the user answered." })]));
  });

  it("waits until its parent writes, frees its place meanwhile, and the message reaches the model as the parent's", async () => {
    configure();
    const scheduler = new Scheduler();
    let heard = 0;
    const suspended: string[] = [];
    const ctx = {
      ...context(new AbortController().signal),
      peek: (after: number) => scheduler.peek("l0csub", after),
      heard: () => heard,
      receive: () => {
        const got = scheduler.receive("l0csub", heard);
        heard = got.heard;
        return got.items;
      },
      // The parent writes while the run rests in its wait.
      suspend: async <T,>(work: () => Promise<T>) => {
        suspended.push("wait");
        scheduler.post("l0csub", { from: "l0cparent", title: "Lead", kind: "subagent", text: "Look at claim 3 too." });
        return work();
      },
    } as unknown as RunContext;
    ai.fake.queue({ toolCalls: [{ id: "w1", name: "wait", input: { until: "notification()" } }] }, { text: "Claim 3 too." });
    const parts = await drain(pagePlace(page, "anthropic-key:claude-sonnet-5-5", scheduler)(first, ctx));
    const waited = parts.find((p) => p.type === "tool-output-available" && p.toolCallId === "w1") as { output?: { woke?: string[] } } | undefined;
    expect(suspended).toEqual(["wait"]);
    expect(waited?.output?.woke).toEqual(["notification"]);
    const next = JSON.stringify(ai.fake.requests[1]!.body);
    expect(next).toContain("Look at claim 3 too.");
    expect(next).toContain("Message from the agent that started you (l0cparent)");
  });

  it("ends the run with the turn's error text", async () => {
    configure();
    ai.fake.queue({ status: 400 });
    await expect(drain(pagePlace(page, "anthropic-key:claude-sonnet-5-5", new Scheduler())(first, context(new AbortController().signal)))).rejects.toThrow(/./);
  });
});
