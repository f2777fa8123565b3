// @vitest-environment node
import { readFileSync } from "node:fs";
import { setFlagsFromString } from "node:v8";
import { afterAll, bench, describe } from "vitest";
import { runExecute, type ExecuteContext } from "./host";
import { LIMITS } from "./limits";
import { portSandbox, testWasmModule, wasmPath } from "./testing";

// One execute of `return 1`, from spawning the worker to the result, with the
// interpreter module compiled once beside compiling it from its bytes each run.
// The web view compiles every function of a module up front; V8 would compile
// them lazily on first call and hide the cost that the precompiled module saves.
setFlagsFromString("--no-wasm-lazy-compilation");
const bytes = readFileSync(wasmPath());
const times: number[] = [];
const context = (wasmModule: () => Promise<WebAssembly.Module>): ExecuteContext => ({ call: async () => null, spawn: portSandbox, wasmModule });
const once = async (ctx: ExecuteContext, record = false) => {
  const started = performance.now();
  const result = await runExecute({ name: "bench", code: "return 1" }, ctx);
  if (record) times.push(performance.now() - started);
  if (!("ok" in result) || !result.ok) throw new Error("the run failed");
};

describe("100 runs of `return 1`: the precompiled module beside compiling from bytes per run", () => {
  bench("compiled from bytes per run", () => once(context(() => WebAssembly.compile(bytes))), { iterations: 100 });
  bench("precompiled module", () => once(context(testWasmModule), true), { iterations: 100, setup: async () => void (await testWasmModule()) });
});

afterAll(() => {
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)] ?? NaN;
  console.log(`precompiled median ${median.toFixed(2)} ms of the ${LIMITS.dryRunTimeoutMs} ms dry-run budget: ${(median / LIMITS.dryRunTimeoutMs).toFixed(3)} of it`);
});
