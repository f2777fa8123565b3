export const CHARS_PER_TOKEN = 4;
const LONG_STRING = 4_096;

/** Characters of a value as the model reads it, leaving out binary data and long runs without white space. */
export function estimateChars(value: unknown, depth = 0): number {
  if (typeof value === "string") return value.length > LONG_STRING && !/\s/.test(value) ? 0 : value.length + 2;
  if (typeof value === "number" || typeof value === "boolean") return String(value).length;
  if (value === null || typeof value !== "object" || depth > 64) return 0;
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value) || value instanceof URL) return 0;
  let size = 2;
  if (Array.isArray(value)) for (const v of value) size += estimateChars(v, depth + 1) + 1;
  else for (const [k, v] of Object.entries(value)) size += k.length + 3 + estimateChars(v, depth + 1);
  return size;
}

export const tokensOf = (chars: number): number => Math.ceil(chars / CHARS_PER_TOKEN);

export interface StepUsage {
  inputTokens?: number;
  outputTokens?: number;
  noCacheTokens?: number;
  cacheReadTokens?: number;
  cacheWriteTokens?: number;
  step: number;
  first: boolean;
  reason: string;
  estimate: { inputTokens: number; outputTokens: number };
  estimated?: true;
}

/** Keeps the prompt estimate: after the first reported call, the reported tokens plus the growth since. */
export class UsageEstimator {
  #base?: { tokens: number; chars: number };

  estimate(promptChars: number): number {
    if (!this.#base) return tokensOf(promptChars);
    return this.#base.tokens + tokensOf(Math.max(0, promptChars - this.#base.chars));
  }

  reported(promptChars: number, inputTokens: number | undefined): void {
    if (inputTokens !== undefined && !this.#base) this.#base = { tokens: inputTokens, chars: promptChars };
  }
}
