// Messages between the page and "sandbox.worker".

export interface RunLimits {
  timeoutMs: number;
  memoryBytes: number;
  stackBytes: number;
  /** The script result, in characters. */
  maxResultBytes: number;
  /** The log text, in characters. */
  maxLogBytes: number;
}

export interface RunMessage {
  kind: "run";
  id: string;
  source: string;
  prelude: string;
  limits: RunLimits;
  params: Record<string, string>;
  /** Compiled once on the page; each worker instantiates it. */
  wasmModule: WebAssembly.Module;
}

/** One round of a workflow script; its journal and outcome belong to the workflow runner. */
export interface RoundMessage {
  kind: "round";
  id: string;
  source: string;
  prelude: string;
  limits: RunLimits;
  journal: unknown;
  wasmModule: WebAssembly.Module;
}

export interface DispatchMessage {
  kind: "dispatch";
  id: string;
  call: number;
  tool: string;
  /** JSON text; empty when the guest's arguments could not be written as JSON. */
  args: string;
}

export type CallBody = { ok: true; value: unknown } | { ok: false; code: string; message: string; tool?: string };

export interface DispatchedMessage {
  kind: "dispatched";
  id: string;
  call: number;
  /** JSON text of a CallBody. */
  body: string;
}

export interface GuestError {
  message: string;
  stack?: string;
  code?: string;
}

export type RunOutcome =
  | { ok: true; value: string; truncated: boolean; text: boolean; logs: string }
  | { ok: false; error: GuestError; truncated: false; logs: string };

export type WorkerReply =
  | DispatchMessage
  | { kind: "done"; id: string; outcome: RunOutcome }
  | { kind: "round"; id: string; outcome: unknown }
  | { kind: "failed"; id: string; error: string };
