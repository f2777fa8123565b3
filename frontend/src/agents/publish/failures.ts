// How a failed call to the cloud is told apart from the one before it, and
// how long the next try waits.
import { isPlainObject } from "../messages/text";

export const RETRY = { firstMs: 1_500, maxMs: 30_000, repeats: 5 } as const;

export const PATIENCE = { registered: 21_600_000, other: 1_800_000, delegated: 755_000 } as const;

const REQUEST_ID = /\[Request ID: [^\]]*\]\s*/g;

/** The backend's own error text, when the error carries one. */
export function backendText(error: unknown): string | undefined {
  if (!isPlainObject(error) && !(error instanceof Error)) return undefined;
  const data = (error as { data?: unknown }).data;
  if (typeof data === "string" && data !== "") return data;
  if (isPlainObject(data) && typeof data.message === "string" && data.message !== "") return data.message;
  return undefined;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    return String(error);
  } catch {
    return "";
  }
}

/** What the failure says, with the request-id note the transport adds taken out. */
export function failureText(error: unknown): string {
  return backendText(error) ?? messageOf(error).replace(REQUEST_ID, "").trim();
}

/**
 * The text two failures are compared by: request ids, counters and
 * timestamps change from one try to the next while the fault stays the same.
 */
export function failureKey(error: unknown): string {
  return failureText(error).replace(/[0-9]+/g, "#");
}

export function isSignInFailure(error: unknown): boolean {
  return /Unauthenticated/i.test(failureText(error));
}

/** 1,500 ms after the first failure, doubling, never more than 30,000 ms. */
export function retryDelay(failures: number): number {
  return Math.min(RETRY.maxMs, RETRY.firstMs * 2 ** Math.max(0, failures - 1));
}

/**
 * Failures in a row of one lane of calls. A sign-in failure is tried again
 * until the patience has passed since the first of them; any other failure
 * gives up on its fifth repeat in a row, since a turn whose writes keep
 * failing the same way would otherwise linger without end.
 */
export class FailureRun {
  failures = 0;
  repeats = 0;
  key: string | undefined;
  retryAt = 0;
  #signedOutSince: number | undefined;

  constructor(
    private readonly patience: number,
    private readonly now: () => number,
  ) {}

  /** Counts a failure; answers true when the caller should give up. */
  failed(error: unknown): boolean {
    const key = failureKey(error);
    this.failures += 1;
    this.repeats = key === this.key ? this.repeats + 1 : 1;
    this.key = key;
    const now = this.now();
    this.retryAt = now + retryDelay(this.failures);
    if (isSignInFailure(error)) {
      this.#signedOutSince ??= now;
      return now - this.#signedOutSince >= this.patience;
    }
    this.#signedOutSince = undefined;
    return this.repeats >= RETRY.repeats;
  }

  succeeded(): void {
    this.failures = 0;
    this.repeats = 0;
    this.key = undefined;
    this.retryAt = 0;
    this.#signedOutSince = undefined;
  }
}
