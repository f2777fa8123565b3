import { LIMIT_REPEATED, LIMIT_TOO_FAR, LIMITS } from "./texts";

export interface LimitHooks {
  now?: () => number;
  /** Shows the waiting banner (text and reset time), or clears it with empty text. */
  banner: (text: string, until?: number) => void;
  /** Sends the continue message once the wait is over. */
  resume: () => void;
  /** Fails the turn with this text. */
  fail: (text: string) => void;
}

/** The automatic continues of one session after usage limits: at most 3 per turn, none beyond a week's wait. */
export class LimitContinues {
  #count = 0;
  #timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly hooks: LimitHooks) {}

  get armed(): boolean {
    return this.#timer !== undefined;
  }

  /** A limit was hit: wait and continue, or fail the turn. */
  hit(text: string, until?: number): void {
    this.clear();
    this.#count++;
    const now = (this.hooks.now ?? Date.now)();
    const delay = until !== undefined ? until - now + LIMITS.limitMarginMs : LIMITS.limitWaitMs;
    if (this.#count > LIMITS.continues) return this.hooks.fail(`${text}\n\n${LIMIT_REPEATED}`);
    if (delay > LIMITS.longestWaitMs) return this.hooks.fail(`${text}\n\n${LIMIT_TOO_FAR}`);
    this.hooks.banner(text, until);
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      this.hooks.banner("");
      this.hooks.resume();
    }, Math.max(0, delay));
  }

  clear(): void {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = undefined;
  }

  /** A turn ended normally. */
  reset(): void {
    this.#count = 0;
  }
}
