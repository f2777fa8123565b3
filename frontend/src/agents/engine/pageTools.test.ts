import { describe, expect, it } from "vitest";
import { configureModels } from "../../ai/models";
import { FakeCloud } from "../../cloud/fake";
import { defaultAiSetup } from "../../settings/aiSetup";
import { defaultPolicies } from "../../settings/policies";
import { useFakeAi } from "../../test/fakeAiBridge";
import { realClock, Scheduler, type Message, type RunContext, type StreamPart } from "../subagents/scheduler";
import { WorkflowDriver } from "../workflows/driver";
import type { RoundOutcome } from "../workflows/round";
import { LocalData } from "../../local/localData";
import { LocalRouter } from "../../local/router";
import { LocalStoreClient } from "../../local/storeClient";
import { databaseEntry, installFakeStore, lid } from "../../test/fakeStore";
import { NO_WEB_PAGE } from "../tools/localViews";
import { routeToolCall } from "../tools/router";
import { localAgentFunctions, pagePlace, pageRouterContext } from "./pageTools";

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

describe("the page's tools on a database stored on this device", () => {
  const DB = lid("db");
  async function local() {
    const store = installFakeStore();
    store.databases = [databaseEntry(DB)];
    store.answer(DB, "records_list", (p: Record<string, unknown>) => (p.object === "patent" ? ["EP1234567A1"] : []));
    store.answer(DB, "values_by_record", [{ _id: lid("v1"), record: "EP1234567A1", attribute: lid("a1"), value: "high" }]);
    store.answer(DB, "mapping_claims", [{ _id: lid("m2"), record: "EP1234567A1", attribute: lid("pr"), value: { claim: 2 } }, { _id: lid("m3"), record: "EP1234567A1", attribute: lid("pr"), value: { claim: 3 } }]);
    store.answer(DB, "product_get", (p: Record<string, unknown>) => (p.product === lid("pr") ? { _id: lid("pr"), name: "Gizmo" } : null));
    let child = 0;
    store.mutations.set("agents:insert", () => lid(`child${++child}`));
    const router = new LocalRouter(new LocalData(new LocalStoreClient()));
    await router.data.refresh();
    return { store, router, cloud: new FakeCloud() };
  }

  it("reads and opens its records here, never asking the cloud", async () => {
    const { router, cloud } = await local();
    const ctx = pageRouterContext({ router, cloud, patentDocumentsBaseUrl: "" }, DB, lid("ag"));
    await expect(routeToolCall("fetch", { object: "patent", id: "EP1234567A1", database: DB }, ctx)).resolves.toMatchObject({ object: "patent", publication_number: "EP1234567A1", values: [{ value: "high" }] });
    await expect(routeToolCall("fetch", { id: "https://example.com", database: DB }, ctx)).rejects.toThrow(NO_WEB_PAGE);
    await expect(routeToolCall("open", { view: "mapping", database: DB, patent: "EP1234567A1", target: lid("pr"), claim: 9 }, ctx)).resolves.toEqual({
      summary: "Opened the mapping of EP1234567A1 against Gizmo for the user.",
      open: { kind: "mapping", db: DB, patent: "EP1234567A1", target: lid("pr"), claim: 2 },
      label: "Gizmo",
      view: "mapping",
    });
    await expect(routeToolCall("show", { view: "table", page: lid("p9") }, ctx)).rejects.toThrow(`Page ${lid("p9")} is not in this database. listPages returns its pages.`);
    expect(cloud.calls).toEqual([]);
  });

  it("queues the subagents a script spawns on this computer's scheduler, stored in the conversation's database", async () => {
    const { store, router, cloud } = await local();
    const scheduler = new Scheduler();
    const functions = localAgentFunctions({ router, cloud, scheduler }, DB, lid("ag"), "anthropic-key:claude-sonnet-5-5");
    const answer = (await functions.spawnAgents!({ agents: [{ prompt: "Read EP1234567A1", label: "Reader 1" }, { prompt: "Read EP7654321B1" }] })) as { agents: { agent: string; title: string }[] };
    expect(answer.agents.map((a) => [a.agent, a.title])).toEqual([
      [lid("child1"), "Reader 1"],
      [lid("child2"), expect.any(String)],
    ]);
    expect(store.mutated().map((m) => [m.fnName, m.args.parent])).toEqual([
      ["agents:insert", lid("ag")],
      ["agents:insert", lid("ag")],
    ]);
    expect(scheduler.snapshot().map((r) => [r.id, r.parent, r.database])).toEqual([
      [lid("child1"), lid("ag"), DB],
      [lid("child2"), lid("ag"), DB],
    ]);
    expect(cloud.calls).toEqual([]);
  });

  it("launches a workflow that this computer drives, for the conversation that started it", async () => {
    const { router, cloud } = await local();
    const scheduler = new Scheduler();
    const created: unknown[] = [];
    const store = {
      create: async (a: unknown) => (created.push(a), "wf1"),
      watch: () => () => {},
      update: async () => true,
      finish: async () => {},
      children: async () => [],
      advance: async () => [],
    };
    const round = async (): Promise<RoundOutcome> => ({ kind: "done", orphans: 0, phase: "", phases: [], logs: "", ms: 1 });
    const driver = new WorkflowDriver({ store, scheduler, round, clock: realClock });
    cloud.connectionState = () => ({ isWebSocketConnected: true, hasEverConnected: true });
    const functions = localAgentFunctions({ router, cloud, scheduler, workflows: { store, driver, round } }, DB, lid("ag"), "anthropic-key:claude-sonnet-5-5");
    await expect(functions.launchWorkflow!({ script: "return await agent('Read EP1234567A1');" })).resolves.toEqual({ workflow: "wf1" });
    expect(created).toEqual([{ parent: lid("ag"), script: "return await agent('Read EP1234567A1');", args: "null" }]);
    expect(driver.isDriving("wf1")).toBe(true);
  });
});
