import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { portWorker } from "../../test/workerPorts";
import { serveSandbox } from "./guest";
import type { SandboxWorker } from "./host";

let compiled: Promise<WebAssembly.Module> | null = null;

/** The interpreter module compiled once per test file, as the page does once per window. */
export function testWasmModule(): Promise<WebAssembly.Module> {
  compiled ??= WebAssembly.compile(readFileSync(wasmPath()));
  return compiled;
}

export function wasmPath(): string {
  return createRequire(import.meta.url).resolve("@jitl/quickjs-ng-wasmfile-release-sync/wasm");
}

/** The worker module served over a MessageChannel in place of a real worker. */
export function portSandbox(): SandboxWorker {
  return portWorker((scope) => serveSandbox(scope));
}
