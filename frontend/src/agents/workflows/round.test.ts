// @vitest-environment node
import { describe, expect, it } from "vitest";
import { portWorker } from "../../test/workerPorts";
import { serveSandbox } from "../sandbox/guest";
import { testWasmModule } from "../sandbox/testing";
import { WORKFLOW_TEXTS } from "./limits";
import { seedOf } from "./prelude";
import { keepLastLines, runRound, type JournalEntry, type RoundOutcome } from "./round";
import { runRoundIn } from "./rounds";

const runner = { spawn: () => portWorker((scope) => serveSandbox(scope, { round: runRound })), wasmModule: testWasmModule };
const round = (source: string, journal: JournalEntry[] = [], over: { seed?: number; createdAt?: number; args?: unknown } = {}) =>
  runRoundIn(runner, { source, journal, args: over.args ?? null, seed: over.seed ?? seedOf("wf1"), createdAt: over.createdAt ?? 1_000 });

const ended = (digest: string, seq: number, status: JournalEntry["status"] = "completed"): JournalEntry => ({
  status,
  digest,
  agent: `k${seq}`,
  title: `T${seq}`,
  startedAt: 1,
  endedAt: 2,
  seq,
  ...(status === "completed" ? {} : { error: "boom" }),
});

const value = (o: RoundOutcome) => (o.kind === "done" ? JSON.parse(o.result ?? "null") : o);

describe("one workflow round", () => {
  it("freezes randomness and time, and digests each request", async () => {
    expect(seedOf("wf1")).toBe(117570);
    const o = await round('log(now(), new Date().getTime(), Date.now(), args); await Promise.all([agent("a"), agent("é")]);', [], { args: { n: 1 } });
    expect(o.kind).toBe("park");
    if (o.kind !== "park") return;
    expect(o.requests.map((r) => [r.index, r.digest])).toEqual([
      [0, "e33436c2"],
      [1, "c87eefab"],
    ]);
    expect(o.logs).toBe('1000 1000 1000 {"n":1}');
    const first = value(await round("return [random(), random()]"));
    expect(first[0]).toBe(0.2607522418256849);
    expect(value(await round("return [random(), random()]"))).toEqual(first);
    expect(value(await round("return [random(), random()]", [], { seed: seedOf("wf2") }))).not.toEqual(first);
  });

  it("releases ended agents in the order they ended", async () => {
    const script = 'const seen = []; await Promise.all([agent("A").then((r) => seen.push(r.title)), agent("B").then((r) => seen.push(r.title))]); return seen;';
    const park = await round(script);
    if (park.kind !== "park") throw new Error(park.kind);
    const [a, b] = park.requests.map((r) => r.digest);
    // B ended first (seq 1), then A (seq 2).
    const done = await round(script, [ended(a!, 2), ended(b!, 1)]);
    expect(value(done)).toEqual(["T1", "T2"]);
    expect(done.phases).toEqual([{ title: "", started: 2, ended: 2 }]);
  });

  it("fails a replay that takes another path, and a failed agent unless it is optional", async () => {
    const park = await round('await parallel([() => agent("A"), () => agent("B")]);');
    if (park.kind !== "park") throw new Error(park.kind);
    const journal = park.requests.map((r) => ({ status: "pending" as const, digest: r.digest }));
    const swapped = await round('await parallel([() => agent("B"), () => agent("A")]);', journal);
    expect(swapped).toMatchObject({ kind: "failed", error: { message: WORKFLOW_TEXTS.mismatch, code: "replay-mismatch" } });
    const a = park.requests[0]!.digest;
    expect(await round('await agent("A"); return 1', [ended(a, 1, "failed")])).toMatchObject({ kind: "failed", error: { message: "boom", code: "agent-failed" } });
    const tolerated = await round('const r = await agent("A", { optional: true }); return r.status', [{ ...ended(a, 1, "aborted"), digest: (await digestOf('agent("A", { optional: true })')) }]);
    expect(value(tolerated)).toBe("aborted");
  });

  it("ends each way a round can end", async () => {
    const table: [string, JournalEntry[], Record<string, unknown>][] = [
      ["for (let i = 0; i < 26; i++) agent('p' + i);", [], { kind: "failed", error: { message: WORKFLOW_TEXTS.tooWide, code: "round-too-wide" } }],
      ["await new Promise(() => {});", [], { kind: "failed", error: { message: WORKFLOW_TEXTS.deadlock, code: "deadlock" } }],
      ["for (;;) {}", [], { kind: "failed", error: { message: "Workflow round exceeded its 10000ms budget.", code: "timeout" } }],
      ["return (", [], { kind: "failed", error: { code: "syntax-error" } }],
      ["return 'x'.repeat(5000)", [], { kind: "done", dropped: 5002 }],
      ["agent('a'); return 1", [], { kind: "done", result: "1", orphans: 1 }],
      ["return Math.random()", [], { kind: "failed", error: { message: WORKFLOW_TEXTS.mathRandom } }],
      ["return await spawnAgents({})", [], { kind: "failed", error: { message: WORKFLOW_TEXTS.starter("spawnAgents") } }],
      ["return listPages({})", [], { kind: "failed", error: { message: WORKFLOW_TEXTS.writer("listPages") } }],
      ["return agent('')", [], { kind: "failed", error: { message: WORKFLOW_TEXTS.needsPrompt } }],
      ["return agent('x'.repeat(8193))", [], { kind: "failed", error: { message: WORKFLOW_TEXTS.longPrompt } }],
      ["return agent('a', { schema: {} })", [], { kind: "failed", error: { message: WORKFLOW_TEXTS.schema } }],
      ["return [budget.agents, budget.remaining()]", [], { kind: "done", result: "[96,96]" }],
      ["return typeof __round", [], { kind: "done", result: '"undefined"' }],
      ["await agent('a')", [null as unknown as JournalEntry, { status: "pending", digest: "00000000" }], { kind: "failed", error: { message: WORKFLOW_TEXTS.badRequest, code: "bad-request" } }],
      ["return 1", [{ status: "completed", digest: "00000000" }], { kind: "failed", error: { message: "Workflow slot 0 ended without its record." } }],
    ];
    for (const [source, journal, outcome] of table) expect(await round(source, journal), source).toMatchObject(outcome);
  }, 30_000);

  it("counts phases and keeps the last lines of the log", async () => {
    const o = await round('phase("  Research   all "); agent("a"); phase(""); agent("b"); for (let i = 0; i < 2000; i++) log("line " + i);');
    expect(o.phase).toBe("Research all");
    expect(o.phases).toEqual([
      { title: "", started: 0, ended: 0 },
      { title: "Research all", started: 2, ended: 0 },
    ]);
    expect(o.logs.startsWith("[earlier lines dropped]\nline ")).toBe(true);
    expect(o.logs.length).toBeLessThanOrEqual(8_192);
    expect(o.logs.endsWith("line 1999")).toBe(true);
    expect(keepLastLines(["a", "b"])).toBe("a\nb");
  });
});

async function digestOf(call: string): Promise<string> {
  const o = await round(`await ${call};`);
  if (o.kind !== "park") throw new Error(o.kind);
  return o.requests[0]!.digest;
}
