// The arguments of `wait` and the label a running wait shows.
import { cutChars, isPlainObject } from "../messages/text";
import { parseUntil, type Cond, type WaitRole } from "./until";

export const WAIT_LIMITS = { minTimeout: 60, maxTimeout: 86_400, label: 80 } as const;

const UNITS: [string, number][] = [
  ["day", 86_400],
  ["hour", 3_600],
  ["minute", 60],
  ["second", 1],
];

/** Seconds in words, with at most two units: "1 hour 30 minutes". */
export function duration(seconds: number): string {
  let rest = Math.max(0, Math.round(seconds));
  const parts: string[] = [];
  for (const [unit, size] of UNITS) {
    const n = Math.floor(rest / size);
    if (n === 0) continue;
    parts.push(`${n} ${unit}${n === 1 ? "" : "s"}`);
    rest -= n * size;
    if (parts.length === 2) break;
  }
  return parts.length > 0 ? parts.join(" ") : "0 seconds";
}

export const ARG_TEXTS = {
  timeKey: "Give the time as timeout, in seconds, such as timeout: 600.",
  stageKey: 'Write the stage into until, such as until: "phase(w1, Review)".',
  idKey: 'wait takes until and timeout. Write the ids into until, such as until: "all(k57d1, k57d2)" or "any(k57d1, k57d2)".',
  timeoutType: "timeout takes a number of seconds, such as timeout: 600.",
  millis: (v: number) => ` timeout is in seconds, not milliseconds: for ${duration(v / 1000)}, write timeout: ${v / 1000}.`,
  tooLong: (v: number) => `timeout is ${v} seconds, and a wait lasts at most ${WAIT_LIMITS.maxTimeout} seconds (a day). For something later, use schedule.`,
  raised: `timeout is at least ${WAIT_LIMITS.minTimeout} seconds, so it was raised to ${WAIT_LIMITS.minTimeout}.`,
};

const TIME_KEYS = /^(?:time|seconds?|secs?|minutes?|mins?|hours?|ms|millis(?:econds)?|duration|delay|sleep|timeoutms|timeout_ms|for|interval)$/i;
const STAGE_KEYS = /^(?:stage|phase|step)s?$/i;

export interface WaitArgs {
  cond?: Cond;
  until?: unknown;
  timeout?: number;
  notes: string[];
}

/** The checked arguments of one `wait` call; throws the text the model reads. */
export function readWaitArgs(input: unknown, role: WaitRole): WaitArgs {
  let args: unknown = input;
  if (typeof args === "string") {
    try {
      args = JSON.parse(args);
    } catch {
      args = { until: args };
    }
  }
  if (Array.isArray(args)) args = { until: args };
  const obj = isPlainObject(args) ? args : {};
  for (const key of Object.keys(obj)) {
    if (key === "until" || key === "timeout") continue;
    if (TIME_KEYS.test(key)) throw new Error(ARG_TEXTS.timeKey);
    if (STAGE_KEYS.test(key)) throw new Error(ARG_TEXTS.stageKey);
    throw new Error(ARG_TEXTS.idKey);
  }
  const notes: string[] = [];
  let timeout: number | undefined;
  if (obj.timeout !== undefined && obj.timeout !== null) {
    if (typeof obj.timeout !== "number" || !Number.isFinite(obj.timeout)) throw new Error(ARG_TEXTS.timeoutType);
    timeout = Math.round(obj.timeout);
    const hint = timeout >= 1000 && timeout % 1000 === 0 ? ARG_TEXTS.millis(timeout) : "";
    if (timeout === 60_000) throw new Error(hint.trim());
    if (timeout > WAIT_LIMITS.maxTimeout) throw new Error(ARG_TEXTS.tooLong(timeout) + hint);
    if (hint) notes.push(hint.trim());
    if (timeout < WAIT_LIMITS.minTimeout) {
      timeout = WAIT_LIMITS.minTimeout;
      notes.push(ARG_TEXTS.raised);
    }
  }
  const present = obj.until !== undefined && obj.until !== null && obj.until !== "";
  const cond = present ? parseUntil(obj.until, role) : undefined;
  return { ...(cond ? { cond } : {}), ...(present ? { until: obj.until } : {}), ...(timeout !== undefined ? { timeout } : {}), notes };
}

const onlyNotes = (c: Cond): boolean => c.kind === "notification" || ((c.kind === "and" || c.kind === "or") && c.items.length > 0 && c.items.every(onlyNotes));
const hasNote = (c: Cond): boolean => c.kind === "notification" || ((c.kind === "and" || c.kind === "or") && c.items.some(hasNote));
const withoutNotes = (c: Cond): Cond | undefined => {
  if (c.kind === "notification") return undefined;
  if (c.kind !== "and" && c.kind !== "or") return c;
  const items = c.items.map(withoutNotes).filter((i): i is Cond => i !== undefined);
  return items.length === 1 && c.kind === "or" ? items[0] : { kind: c.kind, items };
};

function base(c: Cond): string {
  if (c.kind === "started") return "Waiting for work to finish";
  if (c.kind === "phase") return `Waiting for "${c.stage}" to finish`;
  if (c.kind === "id") return "Waiting for 1 to finish";
  if (c.kind === "and" || c.kind === "or") {
    if (c.items.length === 1) return base(c.items[0]!);
    if (c.items.every((i) => i.kind === "id")) return c.kind === "and" ? `Waiting for ${c.items.length} to finish` : `Waiting for the first of ${c.items.length}`;
    if (c.kind === "or" && c.items.every((i) => i.kind === "started")) return "Waiting for the first to finish";
  }
  return "Waiting for a condition";
}

/** The label a running wait shows in the conversation. */
export function waitLabel(input: unknown, role: WaitRole = "root"): string {
  let args: WaitArgs;
  try {
    args = readWaitArgs(input, role);
  } catch {
    return "Waiting for a condition";
  }
  const up = args.timeout !== undefined ? `, up to ${duration(args.timeout)}` : "";
  let text: string;
  if (!args.cond) text = args.timeout === undefined ? "Waiting for running work" : `Waiting ${duration(args.timeout)}`;
  else if (onlyNotes(args.cond)) text = `Waiting for a message${up}`;
  else {
    const rest = hasNote(args.cond) ? withoutNotes(args.cond) : args.cond;
    const first = rest?.kind === "or" && rest.items.length > 0 && rest.items.every((i) => i.kind === "started") ? "Waiting for the first to finish" : base(rest ?? args.cond);
    text = `${first}${hasNote(args.cond) ? " or a message" : ""}${up}`;
  }
  return cutChars(text, WAIT_LIMITS.label);
}
