import type { SandboxWorker } from "./host";

let compiled: Promise<WebAssembly.Module> | null = null;

async function compile(): Promise<WebAssembly.Module> {
  // Loaded on first use, so that modules importing this one never touch the asset.
  const { default: wasmUrl } = await import("@jitl/quickjs-ng-wasmfile-release-sync/wasm?url");
  const response = fetch(wasmUrl);
  // Streaming compilation insists on the application/wasm type the shell serves.
  if (typeof WebAssembly.compileStreaming === "function") return WebAssembly.compileStreaming(response);
  return WebAssembly.compile(await (await response).arrayBuffer());
}

/** The interpreter module, compiled once per page and posted to every worker. */
export function sandboxModule(): Promise<WebAssembly.Module> {
  if (!compiled) {
    compiled = compile();
    compiled.catch(() => (compiled = null));
  }
  return compiled;
}

/** A fresh module worker for one run, loaded from the application's own scheme. */
export const sandboxWorker = (): SandboxWorker => new Worker(new URL("./sandbox.worker.ts", import.meta.url), { type: "module", name: "sandbox.worker" });
