// @vitest-environment node
import { readFileSync } from "node:fs";
import { afterAll, bench, describe } from "vitest";
import { runExecute, type ExecuteContext } from "./host";
import { LIMITS } from "./limits";
import { portSandbox, testWasmModule, wasmPath } from "./testing";

// One execute of `return 1`, from spawning the worker to the result, with the
// interpreter module compiled once beside compiling it from its bytes each run.
const bytes = readFileSync(wasmPath());
// V8 also shares one compiled module among equal byte strings, which a fresh
// page never finds; a custom section with a new name each run makes the bytes new.
let runs = 0;
function freshBytes(): Uint8Array<ArrayBuffer> {
  const name = new TextEncoder().encode(`run${runs++}`);
  const out = new Uint8Array(bytes.length + 3 + name.length);
  out.set(bytes);
  out.set([0, name.length + 1, name.length, ...name], bytes.length);
  return out;
}
const times: number[] = [];
const context = (wasmModule: () => Promise<WebAssembly.Module>): ExecuteContext => ({ call: async () => null, spawn: portSandbox, wasmModule });
const once = async (ctx: ExecuteContext, record = false) => {
  const started = performance.now();
  const result = await runExecute({ name: "bench", code: "return 1" }, ctx);
  if (record) times.push(performance.now() - started);
  if (!("ok" in result) || !result.ok) throw new Error("the run failed");
};

describe("100 runs of `return 1`: the precompiled module beside compiling from bytes per run", () => {
  bench("compiled from bytes per run", () => once(context(() => WebAssembly.compile(freshBytes()))), { iterations: 100 });
  bench("precompiled module", () => once(context(testWasmModule), true), { iterations: 100, setup: async () => void (await testWasmModule()) });
});

afterAll(() => {
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)] ?? NaN;
  console.log(`precompiled median ${median.toFixed(2)} ms of the ${LIMITS.dryRunTimeoutMs} ms dry-run budget: ${(median / LIMITS.dryRunTimeoutMs).toFixed(3)} of it`);
});
