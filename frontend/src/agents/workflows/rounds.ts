// The page's side of a round: a fresh worker per round, the prelude built from
// the journal, and the outcome read back.
import type { SandboxWorker } from "../sandbox/host";
import { LIMITS } from "../sandbox/limits";
import type { WorkerReply } from "../sandbox/protocol";
import { WORKFLOW_LIMITS, WORKFLOW_TEXTS } from "./limits";
import { buildWorkflowPrelude } from "./prelude";
import type { JournalEntry, RoundOutcome } from "./round";

export interface RoundInput {
  source: string;
  journal: readonly JournalEntry[];
  args: unknown;
  seed: number;
  createdAt: number;
}

export interface RoundRunner {
  spawn(): SandboxWorker;
  wasmModule(): Promise<WebAssembly.Module>;
}

/** Runs one round in a fresh worker; throws when the worker itself fails. */
export async function runRoundIn(runner: RoundRunner, input: RoundInput): Promise<RoundOutcome> {
  const id = crypto.randomUUID();
  const wasmModule = await runner.wasmModule();
  const worker = runner.spawn();
  try {
    return await new Promise<RoundOutcome>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(WORKFLOW_TEXTS.timeout(WORKFLOW_LIMITS.roundMs))), WORKFLOW_LIMITS.roundMs + LIMITS.hostGraceMs);
      worker.addEventListener("error", (event) => {
        clearTimeout(timer);
        reject(new Error((event as ErrorEvent).message || "The sandbox failed to start."));
      });
      worker.addEventListener("message", (event) => {
        const data = (event as MessageEvent).data as WorkerReply;
        if (!data || data.id !== id) return;
        clearTimeout(timer);
        if (data.kind === "round") resolve(data.outcome as RoundOutcome);
        else if (data.kind === "failed") reject(new Error(data.error));
      });
      worker.postMessage({
        kind: "round",
        id,
        source: input.source,
        prelude: buildWorkflowPrelude({ journal: [...input.journal], args: input.args, seed: input.seed, createdAt: input.createdAt }),
        limits: { timeoutMs: WORKFLOW_LIMITS.roundMs, memoryBytes: LIMITS.memoryBytes, stackBytes: LIMITS.stackBytes, maxResultBytes: WORKFLOW_LIMITS.result, maxLogBytes: WORKFLOW_LIMITS.logs },
        journal: input.journal,
        wasmModule,
      });
    });
  } finally {
    worker.terminate();
  }
}
