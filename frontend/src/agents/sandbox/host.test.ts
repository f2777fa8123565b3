// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MediaResult } from "../messages/toolOutput";
import { blockedFunctions, checkInput, runExecute, type ExecuteContext, type ExecuteResult, type Grant, type SandboxWorker } from "./host";
import { portSandbox, testWasmModule } from "./testing";

type Answer = (name: string, args: Record<string, unknown>) => unknown;

async function execute(code: string, answer: Answer = () => ({}), over: Partial<ExecuteContext> = {}) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const ctx: ExecuteContext = {
    call: async (name, args) => (calls.push({ name, args }), answer(name, args)),
    grant: "full",
    spawn: portSandbox,
    wasmModule: testWasmModule,
    ...over,
  };
  const out = await runExecute({ name: "t", code, timeoutMs: 5_000 }, ctx);
  return { out, result: ("kind" in out ? out.value : out) as ExecuteResult, calls };
}

const value = (r: ExecuteResult) => JSON.parse(r.result!);

describe("the host's checks of an execute call", () => {
  const entries = (n: number) => Array.from({ length: n }, (_, i) => ({ key: `k${i}`, value: "v" }));
  it.each<[string, Record<string, unknown>, string]>([
    ["a source over the limit", { code: "x".repeat(32_769) }, "Script is too long: 32769 characters, limit 32768."],
    ["params not an array", { params: { page: "1" } }, "params takes an array of { key, value } entries."],
    ["65 params", { params: entries(65) }, "params has 65 entries, over the limit of 64."],
    ["a key that starts with a digit", { params: [{ key: "1page", value: "x" }] }, "params[0].key must be a letter followed by up to 63 letters or digits, such as page."],
    ["a key of 65 characters", { params: [{ key: `p${"a".repeat(64)}`, value: "x" }] }, "params[0].key must be a letter followed by up to 63 letters or digits, such as page."],
    ["a key used twice", { params: [{ key: "page", value: "1" }, { key: "page", value: "2" }] }, "params[1].key page is used twice. Each key must be unique."],
    ["a value that is not a string", { params: [{ key: "page", value: 5 }] }, "params[0].value must be a string."],
    ["params over their bytes", { params: [{ key: "a", value: "é".repeat(65_536) }] }, "params hold 131073 bytes, over the limit of 131072. Split the work across scripts."],
  ])("refuses %s", (_label, input, text) => {
    expect(() => checkInput({ code: "return 1", ...input })).toThrow(text);
  });

  it("counts the source in characters, not UTF-16 units, and clamps the timeout", () => {
    expect(() => checkInput({ code: "😀".repeat(32_768) })).not.toThrow();
    expect([10, 500_000, undefined, 5_000].map((t) => checkInput({ code: "", timeoutMs: t }).timeoutMs)).toEqual([1_000, 120_000, 60_000, 5_000]);
  });
});

describe("grants and scopes", () => {
  const agentFunctions = ["spawnAgents", "launchWorkflow", "listAgents", "getAgent", "getTranscript", "getNotifications", "cancelAgent", "createDatabase"];
  const allowed = (grant: Grant | undefined, workflows = false) => agentFunctions.filter((n) => !(n in blockedFunctions(grant, workflows, undefined)));

  it("derives the callable agent functions from the grant", () => {
    expect(allowed(undefined)).toEqual(["createDatabase"]);
    expect(allowed("read")).toEqual(["listAgents", "getAgent", "getTranscript", "getNotifications"]);
    expect(allowed("fan-out")).toEqual(["spawnAgents", "listAgents", "getAgent", "getTranscript", "getNotifications", "cancelAgent", "createDatabase"]);
    expect(allowed("fan-out", true)).toEqual(agentFunctions);
    expect(allowed("full")).toEqual(agentFunctions);
  });

  it("throws the reasons at once, without reaching the page", async () => {
    const code = `const out = [];
      for (const f of [spawnAgents, launchWorkflow, cancelAgent, listAgents, createDatabase, createPage]) {
        try { f({}); out.push("called"); } catch (e) { out.push(e.code + " " + e.message); }
      }
      return out`;
    const none = await execute(code, () => ({}), { grant: undefined, scopes: ["research:read"] });
    expect(value(none.result)).toEqual([
      "not-callable spawnAgents is not available in this session. Do the work in this script instead.",
      "not-callable launchWorkflow is not available in this session. Do the work in this script instead.",
      "not-callable This session cannot list, read or stop agents. Watch a webset with getWebset instead.",
      "not-callable This session cannot list, read or stop agents. Watch a webset with getWebset instead.",
      "scope-denied createDatabase needs the research:write scope, which this token was not granted.",
      "scope-denied createPage needs the research:write scope, which this token was not granted.",
    ]);
    const read = await execute(code, () => ({}), { grant: "read" });
    expect(value(read.result).slice(2, 5)).toEqual([
      "not-callable cancelAgent is not available here: only the conversation that started the work can stop it.",
      "called",
      "not-callable createDatabase is not available to a subagent. Tell the agent that started you what should be stored, with notify to: 'parent', and it creates the database.",
    ]);
    expect(none.calls).toEqual([]);
    expect(read.calls.map((c) => c.name)).toEqual(["listAgents", "createPage"]);
  });
});

describe("answering the script's calls", () => {
  it.each<[string, string, Answer, string[]]>([
    ["a function that is not callable", "await callTool('deleteEverything', {})", () => ({}), ["not-callable", "Tool deleteEverything cannot be called from a script."]],
    ["arguments that are not JSON", "await listPages({ database: 'd', n: 1n })", () => ({}), ["failed", "Arguments are not JSON-serializable."]],
    ["a web search", "await search({ object: 'news', query: 'x' })", () => ({}), ["failed", "From a script, search takes object 'patent', 'paper' or 'standard'. A web search is the search tool, which you call outside the script."]],
    ["a second workflow", "await launchWorkflow({ title: 'a', source: '' }); await launchWorkflow({ title: 'b', source: '' })", () => ({ workflow: "w1" }), ["failed", "This script may start 1 workflow. Put the extra stages inside the one you have, which is what a workflow is for."]],
    ["a 26th subagent", "await spawnAgents({ agents: Array(20).fill({}) }); await spawnAgents({ agents: Array(6).fill({}) })", (_n, a) => ({ ids: (a.agents as unknown[]).map((_, i) => `s${i}`) }), ["failed", "This script may start 25 subagents and has already started 20."]],
    ["a result over the limit", "await listPages({ database: 'd' })", () => "x".repeat(1_000_000), ["result-too-large", "listPages returned 1000002 bytes, over the 1000000 byte limit. Narrow the request."]],
    ["results over the total", "for (let i = 0; i < 5; i++) await listPages({ database: 'd' })", () => "x".repeat(900_000), ["budget-exhausted", "This script has read its maximum total tool output."]],
    ["an error with an unknown code", "await getNote({ database: 'd', note: 'n' })", () => { throw Object.assign(new Error("Broke."), { code: "weird" }); }, ["failed", "Broke."]],
  ])("refuses %s", async (_label, body, answer, [code, message]) => {
    const { result } = await execute(`try { ${body}; } catch (e) { return [e.code, e.message]; } return "no error";`, answer, { grant: "fan-out", workflows: true });
    expect(value(result)).toEqual([code, message]);
    expect(result.stats.failures).toEqual([expect.objectContaining({ code, message })]);
  });

  it("answers the 65th call with the budget, and the script carries on", async () => {
    const caught = await execute(
      "let n = 0; let last; for (let i = 0; i < 66; i++) { try { await listPages({ database: 'd' }); n++; } catch (e) { last = [e.code, e.message]; } } return [n, last]",
    );
    expect(value(caught.result)).toEqual([64, ["budget-exhausted", "This script has used its 64 tool calls."]]);
    expect(caught.calls).toHaveLength(64);
    expect(caught.result.stats.calls).toBe(64);
  });

  it("records corpus searches as queries, with the query text as a filter", async () => {
    const { result } = await execute(
      `await search({ object: "patent", query: "cooling channels", filters: [{ combination: "And", field: "Country", operator: "Equals", value: ["EP"] }] });
       await search({ object: "paper", query: "graphene", deduplication: "family" });
       try { await search({ object: "standard" }); } catch (e) {}
       return 1`,
      (_n, args) => {
        if (args.object === "standard") throw new Error("Corpus is down.");
        return { results: [{ title: "Channel-cooled housing for battery cells and modules, variant A" }], total: args.object === "patent" ? 12 : 3 };
      },
    );
    expect(result.queries).toEqual([
      {
        object: "patent",
        total: 12,
        filters: [
          { combination: "And", field: "Country", operator: "is", value: ["EP"] },
          { combination: "And", field: "Claims", operator: "similar to", value: ["cooling channels"] },
        ],
      },
      { object: "paper", deduplication: "family", total: 3, filters: [{ combination: "And", field: "Abstract", operator: "similar to", value: ["graphene"] }] },
      { object: "standard", total: null, filters: [], error: "Corpus is down." },
    ]);
    expect(result.stats.subjects.search).toBe("Channel-cooled housing for battery cells and mod…");
  });

  it("attaches media within the byte budget and counts the rest", async () => {
    const part = (n: number) => ({ mediaType: "image/png", data: "A".repeat(n), label: `p${n}` });
    const { out, result } = await execute("const a = await getFile({ database: 'd', file: 'f' }); return a", () => ({
      kind: "tool-media",
      value: { name: "Drawing" },
      parts: [part(6_000_000), part(6_000_000), part(4_000)],
    }));
    expect(out).toMatchObject({ kind: "tool-media", parts: [{ label: "p6000000" }, { label: "p4000" }] });
    expect((out as MediaResult).parts).toHaveLength(2);
    expect(result).toMatchObject({ ok: true, result: '{"name":"Drawing"}', stats: { mediaDropped: 1 } });
  });

  it("collects the ids of the subagents and workflows started", async () => {
    const { result } = await execute(
      "await spawnAgents({ agents: [{}, {}] }); await launchWorkflow({ title: 'w', source: '' }); return 1",
      (name) => (name === "spawnAgents" ? { ids: ["a1", "a2"] } : { workflow: "w1" }),
      { grant: "fan-out", workflows: true },
    );
    expect(result).toMatchObject({ spawned: { ids: ["a1", "a2", "w1"] }, stats: { workflows: 1 } });
  });

  it("learns the queries of a dry run with every function answering empty", async () => {
    const { result, calls } = await execute(
      "const r = await listPages({ database: 'd' }); const s = await search({ object: 'patent', query: 'gear' }); return [r, s]",
      () => ({ never: true }),
      { dryRun: true },
    );
    expect(calls).toEqual([]);
    expect(value(result)).toEqual([{}, { results: [], total: 0 }]);
    expect(result.queries).toEqual([{ object: "patent", total: null, filters: [expect.objectContaining({ value: ["gear"] })] }]);
  });
});

describe("the worker's lifecycle", () => {
  afterEach(() => vi.useRealTimers());

  const silent = (events: { terminated: boolean }): SandboxWorker => ({ postMessage: () => {}, addEventListener: () => {}, terminate: () => void (events.terminated = true) });

  it("terminates a worker that stays silent past the timeout and its grace", async () => {
    vi.useFakeTimers();
    const events = { terminated: false };
    const pending = runExecute({ name: "t", code: "1", timeoutMs: 2_000 }, { call: async () => ({}), spawn: () => silent(events), wasmModule: async () => ({}) as WebAssembly.Module });
    await vi.advanceTimersByTimeAsync(46_999);
    expect(events.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(2);
    expect(await pending).toMatchObject({ ok: false, error: { message: "Script exceeded its 2000ms budget.", code: "timeout" } });
    expect(events.terminated).toBe(true);
  });

  it("rejects when the worker cannot start", async () => {
    const base = { call: async () => ({}), wasmModule: async () => ({}) as WebAssembly.Module };
    const erroring: SandboxWorker = {
      postMessage: () => {},
      addEventListener: (type, listener) => void (type === "error" && queueMicrotask(() => listener(new Event("error")))),
      terminate: () => {},
    };
    await expect(runExecute({ code: "1" }, { ...base, spawn: () => erroring })).rejects.toThrow("The sandbox failed to start.");
    await expect(runExecute({ code: "1" }, { ...base, spawn: () => { throw new Error("Workers are off."); } })).rejects.toThrow("Workers are off.");
    await expect(runExecute({ code: "1" }, { ...base, spawn: portSandbox })).rejects.toThrow("The sandbox failed to start.");
  });
});
