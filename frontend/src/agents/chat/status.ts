// What the panel says about a conversation's run: its state, a computer that stopped answering, and the
// skills offered first in an empty conversation.

import type { Clock } from "../subagents/scheduler";

export const NOT_RESPONDING = { afterMs: 180_000, everyMs: 30_000 } as const;
export const BROWSER_TAB = "The browser tab";
export const notRespondingText = (name: string) => `${name} is not responding.`;

export type RunState = "working" | "waiting" | "resting" | "idle" | "stopped" | "failed" | "done";

export interface RunFacts {
  running: boolean;
  /** It asks the user, or a tool waits for an answer. */
  asking?: boolean;
  /** It is inside a `wait`. */
  waiting?: boolean;
  ended?: "stopped" | "failed" | "completed";
}

export function runState(f: RunFacts): RunState {
  if (f.running) return f.asking ? "waiting" : f.waiting ? "resting" : "working";
  if (f.ended === "stopped") return "stopped";
  if (f.ended === "failed") return "failed";
  if (f.ended === "completed") return "done";
  return "idle";
}

export interface NotRespondingInput {
  /** When the computer holding the turn was last seen; undefined while unknown. */
  lastSeen(): number | undefined;
  /** The computer's name, or "web" for a browser tab. */
  device: string;
  clock: Clock;
  /** Called with the name of the computer that stopped responding, or null once it answers again. */
  onChange(name: string | null): void;
}

/** Watches a cloud-recorded turn streaming on another computer; answers the function that stops watching. */
export function watchNotResponding(input: NotRespondingInput): () => void {
  let shown: string | null = null;
  let timer: unknown = null;
  let stopped = false;
  const check = () => {
    const seen = input.lastSeen();
    const late = seen !== undefined && input.clock.now() - seen > NOT_RESPONDING.afterMs;
    const name = late ? (input.device === "web" ? BROWSER_TAB : input.device) : null;
    if (name !== shown) {
      shown = name;
      input.onChange(name);
    }
    if (!stopped) timer = input.clock.setTimeout(check, NOT_RESPONDING.everyMs);
  };
  check();
  return () => {
    stopped = true;
    input.clock.clearTimeout(timer);
  };
}

/** The skills an empty conversation in a database puts first, by what the database holds. */
export function suggestedSkills(holds: { patents: boolean; products: boolean }): string[] {
  if (holds.patents && holds.products) return ["infringement-claim-charting"];
  if (holds.patents) return ["infringement-detection", "patent-classification"];
  if (holds.products) return ["freedom-to-operate"];
  return [];
}
