import wasmUrl from "virtual:pdf-kestrel-wasm";
import type { WorkerScope } from "../graph/workerScope";
import { servePdfKestrel } from "./pdfKestrelWorker";

let compiled: Promise<WebAssembly.Module> | null = null;

// Streaming compilation insists on the application/wasm type the shell serves.
function compile(): Promise<WebAssembly.Module> {
  if (!wasmUrl) return Promise.reject(new Error("the build has no PDF module"));
  const response = fetch(wasmUrl);
  if (typeof WebAssembly.compileStreaming === "function") return WebAssembly.compileStreaming(response);
  return response.then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b));
}

servePdfKestrel(self as unknown as WorkerScope, () => (compiled ??= compile()));
