import { isPlainObject } from "../messages/text";
import type { Sections } from "../prompt/sections";
import { readMark, type WindowMark } from "./mark";
import { DATA, type ChatMessage } from "./types";
import { chooseWindow, injectedIds, isRealUser, type WindowChoice, type WindowSize } from "./windows";

export interface PreparedTurn {
  injected: Set<string>;
  /** Messages before the current user message. */
  history: ChatMessage[];
  current: ChatMessage;
  /** The reply being extended (a continued turn) or started. */
  reply: ChatMessage;
  continued: boolean;
  previous?: WindowMark;
  window: WindowChoice;
  trimBefore: string;
  /** The old window to summarise when the start moved away from a real user message. */
  compact?: ChatMessage[];
  /** The latest summary and the message it precedes. */
  summary?: { start: string; text: string };
  /** The context sections the model saw last, each key at its latest text. */
  lastSections: Sections;
  /** Whether the previous reply ended in plain text after its last step, without a tool call. */
  cutOff: boolean;
}

function lastMark(messages: readonly ChatMessage[]): WindowMark | undefined {
  for (let i = messages.length - 1; i >= 0; i--) {
    const parts = messages[i]!.parts;
    for (let j = parts.length - 1; j >= 0; j--) if (parts[j]!.type === DATA.prefix) return readMark(parts[j]!.data);
  }
  return undefined;
}

/** The file parts of a message whose media type the model does not take (all of them for a model without files). */
export function lackedFiles(m: ChatMessage, accepts: ((mediaType: string) => boolean) | undefined, takesFiles = true): boolean {
  return m.parts.some((p) => p.type === "file" && (!takesFiles || (accepts !== undefined && !accepts(typeof p.mediaType === "string" ? p.mediaType : ""))));
}

/**
 * Splits a conversation into history, the current turn and its reply, and
 * decides the window. `lacks` tells a message whose attached files need what
 * the model cannot take: a kept window with such files that went out as
 * files is then summarised.
 */
export function prepareTurn(messages: readonly ChatMessage[], size: WindowSize, call: string, lacks: (m: ChatMessage) => boolean = () => false): PreparedTurn | undefined {
  const injected = injectedIds(messages);
  let at = -1;
  for (let i = messages.length - 1; i >= 0; i--) if (isRealUser(messages[i]!, injected)) {
    at = i;
    break;
  }
  if (at < 0) return undefined;
  const current = messages[at]!;
  const history = messages.slice(0, at);
  const after = messages.slice(at + 1);
  const partial = after.find((m) => m.role === "assistant");
  const reply: ChatMessage = partial ? { ...partial, parts: [...partial.parts] } : { id: `reply-${call}`, role: "assistant", parts: [] };
  const previous = lastMark(history);
  const window = chooseWindow({ history, current, previousStart: previous?.windowStart, trimBefore: previous?.trimBefore, size, injected });
  const trimBefore = window.moved || previous?.trimBefore === undefined ? current.id : previous.trimBefore;
  const previousIndex = history.findIndex((m) => m.id === previous?.windowStart);
  const hasPrefix = reply.parts.some((p) => p.type === DATA.prefix);
  const kept = previousIndex >= 0 ? history.slice(previousIndex) : [];
  const filesLacking = kept.some((m) => isRealUser(m, injected) && lacks(m) && previous?.inline?.[m.id] === undefined);
  const compact =
    !hasPrefix && (window.moved || filesLacking) && previousIndex >= 0 && isRealUser(history[previousIndex]!, injected) ? kept : undefined;

  let summary: PreparedTurn["summary"];
  const lastSections: Sections = {};
  for (const m of messages)
    for (const p of m.parts) {
      if (!isPlainObject(p.data)) continue;
      if (p.type === DATA.summary && typeof p.data.start === "string" && typeof p.data.text === "string")
        summary = { start: p.data.start, text: p.data.text };
      if (p.type === DATA.context && Array.isArray(p.data.sections))
        for (const s of p.data.sections) if (Array.isArray(s) && typeof s[0] === "string" && typeof s[1] === "string") lastSections[s[0] as keyof Sections] = s[1];
    }

  const lastReply = [...history].reverse().find((m) => m.role === "assistant");
  let cutOff = false;
  if (lastReply && !partial) {
    const lastStep = lastReply.parts.map((p) => p.type).lastIndexOf("step-start");
    const tail = lastReply.parts.slice(lastStep + 1);
    const end = [...tail].reverse().find((p) => typeof p.type === "string" && !p.type.startsWith("data-"));
    cutOff = lastReply.parts.some((p) => p.type === DATA.notice && isPlainObject(p.data) && p.data.text === "Reply cut off at the output limit") &&
      end?.type === "text";
  }
  return { injected, history, current, reply, continued: Boolean(partial), previous, window, trimBefore, compact, summary, lastSections, cutOff };
}

/** The history sent with the turn: from the window start, or nothing when the start is the current message. */
export function keptHistory(turn: PreparedTurn): ChatMessage[] {
  const start = turn.history.findIndex((m) => m.id === turn.window.start);
  return start < 0 ? [] : turn.history.slice(start);
}
