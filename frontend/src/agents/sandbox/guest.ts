import variant from "@jitl/quickjs-ng-wasmfile-release-sync";
import { newQuickJSWASMModuleFromVariant, newVariant, type QuickJSContext, type QuickJSDeferredPromise, type QuickJSHandle, type QuickJSRuntime } from "quickjs-emscripten-core";
import { messageKind, type WorkerScope } from "../../graph/workerScope";
import { cutChars, wellFormed } from "../messages/text";
import { LIMITS, TEXTS } from "./limits";
import type { DispatchedMessage, GuestError, RoundMessage, RunMessage, RunOutcome } from "./protocol";

const HOST_FAILED = JSON.stringify({ ok: false, code: "host-failed", message: "The page could not answer this call." });

class Logs {
  #text = "";
  #full = false;
  constructor(readonly max: number) {}

  add(line: string): void {
    if (this.#full) return;
    const next = this.#text === "" ? line : `${this.#text}\n${line}`;
    if (next.length <= this.max) {
      this.#text = next;
      return;
    }
    // The line that crosses the limit is cut so that the marker still fits.
    this.#full = true;
    this.#text = cutChars(next, Math.max(0, this.max - TEXTS.logsTruncated.length)) + TEXTS.logsTruncated;
  }

  text(): string {
    return this.#text;
  }
}

interface Call {
  call: number;
  tool: string;
  args: string;
  deferred: QuickJSDeferredPromise;
}

// The script is the body of an async function; its value leaves as JSON text
// so that the page never holds a guest object.
function wrap(source: string): string {
  return `(async function () {
  let value;
  try {
    value = await (async function () {
${source}
    })();
  } catch (e) {
    // QuickJS throws null when it cannot even allocate the error.
    if (e === null) return '{"ok":false,"outOfMemory":true}';
    const message = e instanceof Error ? e.name + ": " + e.message : String(e);
    return JSON.stringify({ ok: false, message, stack: e && typeof e.stack === "string" ? e.stack : undefined, code: e && typeof e.code === "string" ? e.code : undefined });
  }
  try {
    const text = typeof value === "string";
    const out = text ? value : JSON.stringify(value);
    return JSON.stringify({ ok: true, value: out === undefined ? "null" : out, text });
  } catch (e) {
    return JSON.stringify({ ok: false, message: ${JSON.stringify(TEXTS.notSerializable)} + (e instanceof Error ? e.message : String(e)) });
  }
})()`;
}

/** A guest error as "<name>: <message>" with its stack, or what can be read of it. */
function readError(vm: QuickJSContext, handle: QuickJSHandle): GuestError {
  try {
    const name = vm.getProp(handle, "name").consume((h) => vm.dump(h));
    const message = vm.getProp(handle, "message").consume((h) => vm.dump(h));
    const stack = vm.getProp(handle, "stack").consume((h) => vm.dump(h));
    if (typeof name === "string" && typeof message === "string") return { message: `${name}: ${message}`, ...(typeof stack === "string" && stack ? { stack } : {}) };
  } catch {
    // fall through to the dump
  }
  try {
    const dumped = vm.dump(handle);
    // QuickJS throws null when it cannot even allocate the error.
    if (dumped === null || dumped === undefined) return { message: TEXTS.outOfMemory };
    const text = typeof dumped === "string" ? dumped : JSON.stringify(dumped);
    return { message: text || TEXTS.unknownGuestError };
  } catch {
    return { message: TEXTS.outOfMemory };
  }
}

/**
 * Every way running out of memory reaches us reads as the one text: the
 * interpreter's own error, one whose message could not be allocated, and a
 * result that could not be written out for want of memory.
 */
function outOfMemory(error: GuestError): GuestError {
  const m = error.message;
  const oom =
    m === TEXTS.outOfMemory ||
    m === "InternalError: " ||
    /^InternalError: out of memory/.test(m) ||
    m === `${TEXTS.notSerializable}out of memory`;
  return oom ? { message: TEXTS.outOfMemory } : error;
}

type Unlogged = RunOutcome extends infer O ? (O extends RunOutcome ? Omit<O, "logs"> : never) : never;

function fromResultText(text: string, maxChars: number): Unlogged {
  let parsed: { ok?: unknown; value?: unknown; text?: unknown; message?: unknown; stack?: unknown; code?: unknown; outOfMemory?: unknown };
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ok: false, error: { message: TEXTS.unreadable }, truncated: false };
  }
  if (parsed?.ok === true && typeof parsed.value === "string") {
    const isText = parsed.text === true;
    let value = isText ? wellFormed(parsed.value) : parsed.value;
    const truncated = value.length > maxChars;
    if (truncated) value = `${cutChars(value, maxChars)}\n${TEXTS.resultTruncated}`;
    return { ok: true, value, truncated, text: isText };
  }
  if (parsed?.ok === false) {
    if (parsed.outOfMemory === true) return { ok: false, error: { message: TEXTS.outOfMemory }, truncated: false };
    const error: GuestError = { message: typeof parsed.message === "string" && parsed.message ? parsed.message : TEXTS.failed };
    if (typeof parsed.stack === "string") error.stack = parsed.stack;
    if (typeof parsed.code === "string") error.code = parsed.code;
    return { ok: false, error: outOfMemory(error), truncated: false };
  }
  return { ok: false, error: { message: TEXTS.unreadable }, truncated: false };
}

/**
 * One script run in a fresh interpreter. Calls leave one at a time through
 * `post`; `answers` delivers the page's bodies.
 */
export class GuestRun {
  readonly #msg: RunMessage;
  readonly #post: (message: unknown) => void;
  #queue: Call[] = [];
  #inFlight: Call | null = null;
  #counter = 0;
  #wake: (() => void) | null = null;
  #vm: QuickJSContext | null = null;
  #runtime: QuickJSRuntime | null = null;

  constructor(msg: RunMessage, post: (message: unknown) => void) {
    this.#msg = msg;
    this.#post = post;
  }

  /** The page's answer to the call in flight. */
  answer(message: DispatchedMessage): void {
    const call = this.#inFlight;
    if (!call || call.call !== message.call || !this.#vm) return;
    this.#inFlight = null;
    let body = typeof message.body === "string" ? message.body : "";
    try {
      const parsed = JSON.parse(body);
      if (!parsed || typeof parsed !== "object" || typeof parsed.ok !== "boolean") body = HOST_FAILED;
    } catch {
      body = HOST_FAILED;
    }
    const vm = this.#vm;
    vm.newString(body).consume((h) => call.deferred.resolve(h));
    call.deferred.dispose();
    this.#pump();
    this.#wake?.();
  }

  #pump(): void {
    if (this.#inFlight || this.#queue.length === 0) return;
    const call = this.#queue.shift()!;
    this.#inFlight = call;
    this.#post({ kind: "dispatch", id: this.#msg.id, call: call.call, tool: call.tool, args: call.args });
  }

  #outstanding(): boolean {
    return this.#inFlight !== null || this.#queue.length > 0;
  }

  #waitFor(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(done, Math.max(0, ms));
      function done() {
        clearTimeout(timer);
        resolve();
      }
      this.#wake = () => {
        this.#wake = null;
        done();
      };
    });
  }

  async run(): Promise<RunOutcome> {
    const { limits, wasmModule } = this.#msg;
    // The script's budget starts when the script does: loading the
    // interpreter and running our own prelude, slow on a busy machine, are
    // not the script's time.
    let deadline = Number.POSITIVE_INFINITY;
    // A module that is not one would fail inside the loader, where nothing reports it.
    if (!(wasmModule instanceof WebAssembly.Module)) throw new Error(TEXTS.startFailed);
    const memory = new WebAssembly.Memory({ initial: LIMITS.wasmPagesInitial, maximum: LIMITS.wasmPagesMaximum });
    const quickjs = await newQuickJSWASMModuleFromVariant(newVariant(variant, { wasmModule, wasmMemory: memory }));
    const runtime = quickjs.newRuntime();
    this.#runtime = runtime;
    runtime.setMemoryLimit(limits.memoryBytes);
    runtime.setMaxStackSize(limits.stackBytes);
    runtime.setInterruptHandler(() => Date.now() > deadline);
    const vm = runtime.newContext();
    this.#vm = vm;
    const logs = new Logs(limits.maxLogBytes);
    const timedOut = (): RunOutcome => ({ ok: false, error: { message: TEXTS.timeout(limits.timeoutMs), code: "timeout" }, truncated: false, logs: logs.text() });
    const failed = (error: GuestError): RunOutcome => ({ ok: false, error: outOfMemory(error), truncated: false, logs: logs.text() });
    try {
      vm.newFunction("__log", (h) => {
        const v = vm.dump(h);
        logs.add(typeof v === "string" ? v : String(v));
      }).consume((f) => vm.setProp(vm.global, "__log", f));
      vm.newFunction("__dispatch", (nameH, argsH) => {
        const name = vm.dump(nameH);
        const args = vm.dump(argsH);
        const deferred = vm.newPromise();
        this.#queue.push({ call: ++this.#counter, tool: typeof name === "string" ? name : String(name), args: typeof args === "string" ? args : "", deferred });
        this.#pump();
        return deferred.handle;
      }).consume((f) => vm.setProp(vm.global, "__dispatch", f));

      const params = JSON.stringify(JSON.stringify(this.#msg.params ?? {}));
      const set = vm.evalCode(`Object.defineProperty(globalThis, "params", { value: Object.freeze(JSON.parse(${params})) });`, "params.js");
      if (set.error) return failed({ ...set.error.consume((h) => readError(vm, h)), code: "prelude-failed" });
      set.value.dispose();

      const prelude = vm.evalCode(this.#msg.prelude, "sdk.js");
      if (prelude.error) return failed({ ...prelude.error.consume((h) => readError(vm, h)), code: "prelude-failed" });
      prelude.value.dispose();

      deadline = Date.now() + limits.timeoutMs;
      const evaluated = vm.evalCode(wrap(this.#msg.source), "script.js");
      if (evaluated.error) {
        const error = evaluated.error.consume((h) => readError(vm, h));
        return Date.now() > deadline ? timedOut() : failed({ ...error, code: "syntax-error" });
      }
      const promise = evaluated.value;
      try {
        for (;;) {
          const jobs = runtime.executePendingJobs();
          if (jobs.error) {
            // A job throws only when the interpreter itself failed under it:
            // stopped by the deadline or out of memory.
            const error = jobs.error.consume((h) => readError(vm, h));
            if (Date.now() > deadline) return timedOut();
            if (outOfMemory(error) !== error) return failed(error);
          }
          const state = vm.getPromiseState(promise);
          if (state.type !== "pending") {
            await this.#drain();
            if (state.type === "fulfilled") {
              const text = state.value.consume((h) => vm.dump(h));
              return { ...fromResultText(typeof text === "string" ? text : "", limits.maxResultBytes), logs: logs.text() } as RunOutcome;
            }
            const error = state.error.consume((h) => readError(vm, h));
            return Date.now() > deadline ? timedOut() : failed(error);
          }
          if (Date.now() > deadline) return timedOut();
          if (!this.#outstanding()) return failed({ message: TEXTS.deadlock, code: "deadlock" });
          await this.#waitFor(deadline - Date.now() + 1);
        }
      } finally {
        if (promise.alive) promise.dispose();
      }
    } catch (error) {
      // The interpreter's own machine stack ran out before its stack limit
      // fired (deep recursion), or it trapped: the run ends with that error.
      return failed({ message: error instanceof Error ? `${error.name}: ${error.message}` : TEXTS.unknownGuestError });
    } finally {
      this.#dispose();
    }
  }

  // Calls still outstanding after the script settled get a while to finish.
  async #drain(): Promise<void> {
    const until = Date.now() + LIMITS.settleWaitMs;
    while (this.#outstanding() && Date.now() < until) {
      await this.#waitFor(until - Date.now());
      this.#runtime?.executePendingJobs().error?.dispose();
    }
  }

  #dispose(): void {
    // Nothing is freed handle by handle. An interpreter stopped halfway
    // through an operation (by the deadline, a trap of the host's stack, or
    // an allocation that failed inside a job) can hold objects nothing refers
    // to any more, and freeing its runtime then fails an assertion inside
    // QuickJS, which no run can see coming. The module instance and the
    // memory it runs in were made for this run alone: letting go of them
    // frees all of it at once, whatever state it was left in.
    this.#vm = null;
    this.#runtime = null;
    this.#queue = [];
    this.#inFlight = null;
  }
}

export interface SandboxServeOptions {
  /** Runs one workflow round; without it a round fails. */
  round?: (message: RoundMessage, post: (message: unknown) => void) => Promise<unknown>;
}

/** Serves run messages on a worker scope (the worker's global scope, or a port in tests). */
export function serveSandbox(scope: WorkerScope, options: SandboxServeOptions = {}): void {
  const runs = new Map<string, GuestRun>();
  const post = (message: unknown) => scope.postMessage(message);
  scope.addEventListener("message", (event) => {
    const data = event.data as { id?: unknown };
    const kind = messageKind(data);
    if (typeof data?.id !== "string") return;
    const id = data.id;
    if (kind === "dispatched") return void runs.get(id)?.answer(data as DispatchedMessage);
    if (kind === "round") {
      if (!options.round) return post({ kind: "failed", id, error: "Workflow rounds are not available in this sandbox." });
      options.round(data as RoundMessage, post).then(
        (outcome) => post({ kind: "round", id, outcome }),
        (error) => post({ kind: "failed", id, error: error instanceof Error ? error.message : String(error) }),
      );
      return;
    }
    if (kind !== "run") return;
    const run = new GuestRun(data as RunMessage, post);
    runs.set(id, run);
    run.run().then(
      (outcome) => post({ kind: "done", id, outcome }),
      (error) => post({ kind: "failed", id, error: error instanceof Error && error.message ? error.message : TEXTS.startFailed }),
    ).finally(() => runs.delete(id));
  });
}
