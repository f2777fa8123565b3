export const LIMITS = {
  sourceChars: 32_768,
  paramEntries: 64,
  paramBytes: 131_072,
  timeoutDefaultMs: 60_000,
  timeoutMinMs: 1_000,
  timeoutMaxMs: 120_000,
  memoryBytes: 20_971_520,
  stackBytes: 1_048_576,
  /** Worker memory in 64 KiB pages: 16 MiB, growing to 32 MiB. */
  wasmPagesInitial: 256,
  wasmPagesMaximum: 512,
  calls: 64,
  subagents: 25,
  workflows: 1,
  resultBytes: 1_000_000,
  totalResultBytes: 4_194_304,
  scriptResultChars: 48_000,
  logChars: 8_192,
  hostGraceMs: 45_000,
  mediaBytes: 8_388_608,
  settleWaitMs: 15_000,
  dryRunTimeoutMs: 1_000,
} as const;

/** The codes a function call may fail with; anything else reads as "failed". */
export const CALL_CODES = new Set([
  "unknown-tool", "not-callable", "not-paged", "scope-denied", "access-denied", "rate-limited", "failed", "host-failed",
  "result-too-large", "budget-exhausted", "edit-failed", "stale", "conflict", "invalid-syntax", "protected",
  "nothing-to-commit", "too-large", "unavailable",
]);

export const TEXTS = {
  timeout: (ms: number) => `Script exceeded its ${ms}ms budget.`,
  deadlock: "Script stopped without settling: it awaited something that can never resolve.",
  notSerializable: "Script result is not JSON-serializable: ",
  unreadable: "Script returned an unreadable result.",
  failed: "Script failed.",
  outOfMemory: "The script was stopped: it ran out of memory.",
  unknownGuestError: "Unknown guest error",
  resultTruncated: "...[result truncated]",
  logsTruncated: "...[logs truncated]",
  startFailed: "The sandbox failed to start.",
};
