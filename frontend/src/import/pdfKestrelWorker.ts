// The PDF worker's side: the PDF package compiled to WebAssembly, run on one file per worker. The module imports
// only WASI calls, answered here without reaching outside: no files, no environment, no arguments; what the package
// writes to standard error goes to `log`. The answer is {ok, result, version} or {ok: false, error}, never a throw.

import type { WorkerScope } from "../graph/workerScope";

/** Recorded with the markdown it produced; raised when the module's output can change for the same file. */
export const PDF_KESTREL_WASM_VERSION = "1";

interface PdfKestrelExports {
  memory: WebAssembly.Memory;
  _initialize(): void;
  pdfk_alloc(size: number): number;
  pdfk_convert(pointer: number, size: number): void;
  pdfk_answer(): number;
  pdfk_answer_size(): number;
}

export type PdfKestrelReply = { ok: true; result: unknown; version: string } | { ok: false; error: string };

const ERRNO_SUCCESS = 0;
const ERRNO_BADF = 8;
const ERRNO_NOSYS = 52;

class ProcExit extends Error {
  constructor(readonly code: number) {
    super(`the module exited with ${code}`);
  }
}

/** WASI preview 1 as far as the C library uses it on the package's path; any other call answers "not supported". */
export function wasiImports(memory: () => WebAssembly.Memory, log: (text: string) => void = () => {}): WebAssembly.Imports {
  const view = () => new DataView(memory().buffer);
  const decoder = new TextDecoder();
  const known: Record<string, (...args: never[]) => number> = {
    fd_write(fd: number, iovs: number, count: number, written: number) {
      const v = view();
      let total = 0;
      let text = "";
      for (let i = 0; i < count; i++) {
        const base = v.getUint32(iovs + i * 8, true);
        const length = v.getUint32(iovs + i * 8 + 4, true);
        if (fd === 2) text += decoder.decode(new Uint8Array(memory().buffer, base, length), { stream: true });
        total += length;
      }
      if (fd !== 1 && fd !== 2) return ERRNO_BADF;
      if (text) log(text);
      v.setUint32(written, total, true);
      return ERRNO_SUCCESS;
    },
    environ_sizes_get(count: number, size: number) {
      view().setUint32(count, 0, true);
      view().setUint32(size, 0, true);
      return ERRNO_SUCCESS;
    },
    environ_get: () => ERRNO_SUCCESS,
    args_sizes_get(count: number, size: number) {
      view().setUint32(count, 0, true);
      view().setUint32(size, 0, true);
      return ERRNO_SUCCESS;
    },
    args_get: () => ERRNO_SUCCESS,
    clock_time_get(_id: number, _precision: bigint, out: number) {
      view().setBigUint64(out, BigInt(Date.now()) * 1_000_000n, true);
      return ERRNO_SUCCESS;
    },
    random_get(buffer: number, length: number) {
      for (let at = 0; at < length; at += 65536) crypto.getRandomValues(new Uint8Array(memory().buffer, buffer + at, Math.min(65536, length - at)));
      return ERRNO_SUCCESS;
    },
    fd_close: () => ERRNO_BADF,
    fd_fdstat_get: () => ERRNO_BADF,
    fd_seek: () => ERRNO_BADF,
    fd_read: () => ERRNO_BADF,
    fd_prestat_get: () => ERRNO_BADF,
    fd_prestat_dir_name: () => ERRNO_BADF,
    sched_yield: () => ERRNO_SUCCESS,
    proc_exit(code: number) {
      throw new ProcExit(code);
    },
  };
  const wasi = new Proxy(known, { get: (target, name: string) => target[name] ?? (() => ERRNO_NOSYS) });
  return { wasi_snapshot_preview1: wasi };
}

/** Runs the package on one file in a fresh instance of the module. */
export async function convertPdf(module: WebAssembly.Module, bytes: Uint8Array, log?: (text: string) => void): Promise<PdfKestrelReply> {
  try {
    let memory: WebAssembly.Memory | null = null;
    const instance = await WebAssembly.instantiate(module, wasiImports(() => memory!, log));
    const exports = instance.exports as unknown as PdfKestrelExports;
    memory = exports.memory;
    exports._initialize();
    const pointer = exports.pdfk_alloc(bytes.length);
    if (pointer === 0) return { ok: false, error: "pdf-kestrel: out of memory" };
    new Uint8Array(memory.buffer, pointer, bytes.length).set(bytes);
    exports.pdfk_convert(pointer, bytes.length);
    const text = new TextDecoder().decode(new Uint8Array(memory.buffer, exports.pdfk_answer(), exports.pdfk_answer_size()));
    const answer = JSON.parse(text) as { ok: boolean; result?: unknown; error?: string };
    return answer.ok ? { ok: true, result: answer.result, version: PDF_KESTREL_WASM_VERSION } : { ok: false, error: String(answer.error) };
  } catch (e) {
    return { ok: false, error: `pdf-kestrel crashed: ${e instanceof Error ? e.message : String(e)}` };
  }
}

/** One request {bytes} in, one answer out; the module is compiled by `module` (once per worker). */
export function servePdfKestrel(scope: WorkerScope, module: () => Promise<WebAssembly.Module>): void {
  scope.addEventListener("message", (event) => {
    const bytes = (event.data as { bytes?: unknown } | null)?.bytes;
    const reply: Promise<PdfKestrelReply> = !(bytes instanceof Uint8Array)
      ? Promise.resolve({ ok: false, error: "Bad request" })
      : module().then(
          (m) => convertPdf(m, bytes),
          (e: unknown) => ({ ok: false, error: `pdf-kestrel could not be loaded: ${e instanceof Error ? e.message : String(e)}` }),
        );
    void reply.then((r) => scope.postMessage(r));
  });
}
