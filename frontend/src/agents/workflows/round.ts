// One workflow round inside the sandbox worker: the script runs against its
// journal; ended agents are released in the order they ended; the round ends
// when nothing more can run, with the outcome the driver acts on.
import variant from "@jitl/quickjs-ng-wasmfile-release-sync";
import { newQuickJSWASMModuleFromVariant, newVariant, type QuickJSContext, type QuickJSHandle } from "quickjs-emscripten-core";
import { isPlainObject } from "../messages/text";
import { LIMITS } from "../sandbox/limits";
import type { RoundMessage } from "../sandbox/protocol";
import { WORKFLOW_LIMITS, WORKFLOW_TEXTS } from "./limits";

export interface Phase {
  title: string;
  started: number;
  ended: number;
}

export interface Request {
  index: number;
  prompt: string;
  digest: string;
  model: string | null;
  optional: boolean;
  label?: string;
}

interface Common {
  logs: string;
  phase: string;
  phases: Phase[];
  ms: number;
}

export type RoundOutcome =
  | (Common & { kind: "park"; requests: Request[] })
  | (Common & { kind: "done"; result?: string; dropped?: number; orphans: number })
  | (Common & { kind: "failed"; error: { message: string; code: string }; requests: Request[] });

export interface JournalEntry {
  status: "pending" | "completed" | "failed" | "aborted";
  digest: string;
  agent?: string;
  title?: string;
  error?: string;
  model?: string;
  tokens?: number;
  queuedAt?: number;
  startedAt?: number;
  endedAt?: number;
  seq?: number;
}

/** The index of the first ended entry that lacks its record. */
export function missingRecord(journal: readonly JournalEntry[]): number | undefined {
  const i = journal.findIndex(
    (e) =>
      isPlainObject(e) &&
      e.status !== "pending" &&
      (typeof e.agent !== "string" || typeof e.title !== "string" || typeof e.startedAt !== "number" || typeof e.endedAt !== "number" || typeof e.seq !== "number" || (e.status !== "completed" && typeof e.error !== "string")),
  );
  return i < 0 ? undefined : i;
}

/** The last lines that fit, marked when earlier ones were dropped. */
export function keepLastLines(lines: readonly string[], max: number = WORKFLOW_LIMITS.logs): string {
  const all = lines.join("\n");
  if (all.length <= max) return all;
  const room = max - WORKFLOW_TEXTS.logsDropped.length - 1;
  let kept = all.slice(all.length - room);
  const cut = kept.indexOf("\n");
  if (cut >= 0) kept = kept.slice(cut + 1);
  return `${WORKFLOW_TEXTS.logsDropped}\n${kept}`;
}

function wrap(source: string): string {
  return `(async function () {
  const value = await (async function () {
${source}
  })();
  return value === undefined ? "null" : JSON.stringify(value);
})()`;
}

function errorOf(vm: QuickJSContext, h: QuickJSHandle, named = false): { message: string; code?: string } {
  try {
    const name = named ? vm.getProp(h, "name").consume((x) => vm.dump(x)) : undefined;
    const text = vm.getProp(h, "message").consume((x) => vm.dump(x));
    const message = typeof name === "string" && typeof text === "string" ? `${name}: ${text}` : text;
    const code = vm.getProp(h, "code").consume((x) => vm.dump(x));
    return { message: typeof message === "string" && message ? message : WORKFLOW_TEXTS.failed, ...(typeof code === "string" ? { code } : {}) };
  } catch {
    return { message: WORKFLOW_TEXTS.failed };
  }
}

/** Runs one round; the message's prelude holds the journal and the frozen time and seed. */
export async function runRound(message: RoundMessage): Promise<RoundOutcome> {
  const started = Date.now();
  const timeoutMs = message.limits.timeoutMs || WORKFLOW_LIMITS.roundMs;
  const deadline = started + timeoutMs;
  const journal = (Array.isArray(message.journal) ? message.journal : []) as JournalEntry[];
  const lines: string[] = [];
  let report = { requests: [] as Request[], mismatch: false, phase: "", phases: [{ title: "", started: 0, ended: 0 }] as Phase[], asked: 0 };
  const common = (): Common => ({ logs: keepLastLines(lines), phase: report.phase, phases: report.phases, ms: Date.now() - started });
  const failed = (messageText: string, code: string): RoundOutcome => ({ kind: "failed", error: { message: messageText, code }, requests: report.requests, ...common() });

  const missing = missingRecord(journal);
  if (missing !== undefined) return failed(WORKFLOW_TEXTS.noRecord(missing), "bad-journal");
  if (!(message.wasmModule instanceof WebAssembly.Module)) throw new Error("The sandbox failed to start.");
  const memory = new WebAssembly.Memory({ initial: LIMITS.wasmPagesInitial, maximum: LIMITS.wasmPagesMaximum });
  const quickjs = await newQuickJSWASMModuleFromVariant(newVariant(variant, { wasmModule: message.wasmModule, wasmMemory: memory }));
  const runtime = quickjs.newRuntime();
  runtime.setMemoryLimit(message.limits.memoryBytes || LIMITS.memoryBytes);
  runtime.setMaxStackSize(message.limits.stackBytes || LIMITS.stackBytes);
  runtime.setInterruptHandler(() => Date.now() > deadline);
  const vm = runtime.newContext();
  const timedOut = () => failed(WORKFLOW_TEXTS.timeout(timeoutMs), "timeout");
  const jobs = () => {
    const r = runtime.executePendingJobs();
    if (r.error) r.error.dispose();
  };
  let handle: QuickJSHandle | null = null;
  // Calls one function of the round's handle; undefined when it threw.
  const callRound = (name: string, ...args: number[]): unknown => {
    if (!handle) return undefined;
    const fn = vm.getProp(handle, name);
    const argHandles = args.map((a) => vm.newNumber(a));
    const r = vm.callFunction(fn, handle, ...argHandles);
    fn.dispose();
    for (const a of argHandles) a.dispose();
    if (r.error) {
      r.error.dispose();
      return undefined;
    }
    return r.value.consume((h) => vm.dump(h));
  };
  const readReport = () => {
    const text = callRound("report");
    try {
      const parsed = JSON.parse(String(text));
      if (isPlainObject(parsed)) report = parsed as typeof report;
    } catch {
      // the report stays as it was
    }
  };
  try {
    vm.newFunction("__log", (h) => {
      const v = vm.dump(h);
      lines.push(typeof v === "string" ? v : String(v));
    }).consume((f) => vm.setProp(vm.global, "__log", f));
    const prelude = vm.evalCode(message.prelude, "workflow.js");
    if (prelude.error) {
      const e = prelude.error.consume((h) => errorOf(vm, h));
      return failed(e.message, "prelude-failed");
    }
    prelude.value.dispose();
    handle = vm.getProp(vm.global, "__round");
    vm.evalCode("delete globalThis.__round", "hide.js").dispose();
    const evaluated = vm.evalCode(wrap(message.source), "script.js");
    if (evaluated.error) {
      const e = evaluated.error.consume((h) => errorOf(vm, h, true));
      return Date.now() > deadline ? timedOut() : failed(e.message, "syntax-error");
    }
    const promise = evaluated.value;
    try {
      jobs();
      const order = callRound("ended");
      for (const index of Array.isArray(order) ? (order as number[]) : []) {
        if (Date.now() > deadline) return timedOut();
        if (vm.getPromiseState(promise).type !== "pending") break;
        callRound("release", index);
        jobs();
      }
      if (Date.now() > deadline) return timedOut();
      readReport();
      if (report.mismatch) return failed(WORKFLOW_TEXTS.mismatch, "replay-mismatch");
      if (report.requests.length > WORKFLOW_LIMITS.perRound) return failed(WORKFLOW_TEXTS.tooWide, "round-too-wide");
      const seen = new Set<number>();
      for (const [i, r] of report.requests.entries()) {
        const wellFormed = isPlainObject(r) && typeof r.prompt === "string" && typeof r.digest === "string" && /^[0-9a-f]{8}$/.test(r.digest);
        if (!wellFormed || r.index !== journal.length + i || seen.has(r.index)) return failed(WORKFLOW_TEXTS.badRequest, "bad-request");
        seen.add(r.index);
      }
      const state = vm.getPromiseState(promise);
      if (state.type === "fulfilled") {
        const text = state.value.consume((h) => vm.dump(h));
        if (typeof text !== "string") return failed(WORKFLOW_TEXTS.unreadable, "unreadable");
        const orphans = report.requests.length;
        if (text === "null") return { kind: "done", orphans, ...common() };
        if (text.length > WORKFLOW_LIMITS.result) return { kind: "done", dropped: text.length, orphans, ...common() };
        return { kind: "done", result: text, orphans, ...common() };
      }
      if (state.type === "rejected") {
        const e = state.error.consume((h) => errorOf(vm, h));
        return Date.now() > deadline ? timedOut() : failed(e.message, e.code ?? "failed");
      }
      const pending = journal.slice(0, report.asked).some((e) => e?.status === "pending");
      if (report.requests.length === 0 && !pending) return failed(WORKFLOW_TEXTS.deadlock, "deadlock");
      return { kind: "park", requests: report.requests, ...common() };
    } finally {
      if (promise.alive) promise.dispose();
      handle?.dispose();
    }
  } catch (error) {
    return failed(error instanceof Error ? `${error.name}: ${error.message}` : WORKFLOW_TEXTS.failed, "failed");
  } finally {
    try {
      vm.dispose();
      runtime.dispose();
    } catch {
      // a runtime stopped mid-job may still hold objects; the worker ends anyway
    }
  }
}
