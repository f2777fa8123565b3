import { inFamily } from "../../ai/catalogue";
import { textSize } from "../messages/sizes";
import { isPlainObject } from "../messages/text";
import { trimMessage } from "../messages/trimming";
import { DATA, type ChatMessage } from "./types";

export interface WindowSize {
  /** Characters of the JSON form of the messages. */
  window: number;
  /** Characters one message is trimmed to. */
  message: number;
}

export const STANDARD_WINDOW: WindowSize = { window: 393_216, message: 262_144 };
export const LONG_WINDOW: WindowSize = { window: 1_048_576, message: 524_288 };

export const windowFor = (model: string): WindowSize => (inFamily("longContext", model) ? LONG_WINDOW : STANDARD_WINDOW);

/** Ids of user messages that came in while a turn worked; they are not turn boundaries. */
export function injectedIds(messages: readonly ChatMessage[]): Set<string> {
  const ids = new Set<string>();
  for (const m of messages)
    for (const p of m.parts)
      if (p.type === DATA.injected && isPlainObject(p.data) && Array.isArray(p.data.ids))
        for (const id of p.data.ids) if (typeof id === "string") ids.add(id);
  return ids;
}

export const isRealUser = (m: ChatMessage, injected: ReadonlySet<string>): boolean => m.role === "user" && !injected.has(m.id);

const trimmedSizes = new WeakMap<object, Map<number, number>>();

/** The JSON size of a message once trimmed to `limit`, cached per message object. */
export function trimmedSize(m: ChatMessage, limit: number): number {
  let sizes = trimmedSizes.get(m);
  if (!sizes) trimmedSizes.set(m, (sizes = new Map()));
  let size = sizes.get(limit);
  if (size === undefined) sizes.set(limit, (size = textSize(trimMessage(m, limit))));
  return size;
}

export interface WindowChoice {
  /** Id of the first history message sent; the current user message when none is. */
  start: string;
  moved: boolean;
}

export interface WindowInput {
  /** The messages before the current user message. */
  history: readonly ChatMessage[];
  current: ChatMessage;
  previousStart?: string;
  trimBefore?: string;
  size: WindowSize;
  injected: ReadonlySet<string>;
}

/**
 * Where the sent history starts. A start that still fits stays, so the
 * request prefix stays reusable; otherwise the start moves to a user
 * message: the earliest whose suffix fits half the window, else the latest
 * that fits the whole window, else nothing before the current message.
 */
export function chooseWindow(input: WindowInput): WindowChoice {
  const { history, current, size, injected } = input;
  if (input.previousStart === current.id) return { start: current.id, moved: false };
  const previous = history.findIndex((m) => m.id === input.previousStart);
  if (previous >= 0 && isRealUser(history[previous]!, injected)) {
    const trimFrom = input.trimBefore === undefined ? -1 : history.findIndex((m) => m.id === input.trimBefore);
    let sum = textSize(current);
    for (let i = previous; i < history.length && sum <= size.window; i++)
      sum += trimFrom >= 0 && i < trimFrom ? trimmedSize(history[i]!, size.message) : textSize(history[i]);
    if (sum <= size.window) return { start: history[previous]!.id, moved: false };
  }
  let sum = trimmedSize(current, size.message);
  let earliestHalf: string | undefined;
  let latestWhole: string | undefined;
  for (let i = history.length - 1; i >= 0; i--) {
    sum += trimmedSize(history[i]!, size.message);
    if (sum > size.window) break;
    const m = history[i]!;
    if (!isRealUser(m, injected) || i === previous) continue;
    if (sum <= size.window / 2) earliestHalf = m.id;
    latestWhole ??= m.id;
  }
  const start = earliestHalf ?? latestWhole ?? current.id;
  return { start, moved: start !== input.previousStart };
}
