import { cutChars, isPlainObject } from "./text";

const TITLE_CHARS = 60;
// Leading command words such as "/triage" say how to run the message, not what it is about.
const LEADING_COMMANDS = /^(?:\/[\p{L}\p{N}_-]*(?:\s+|$))+/u;

/** A conversation title from the text that opened it. */
export function titleFromText(text: string): string {
  const title = text.trim().replace(LEADING_COMMANDS, "").trim();
  return title.length > TITLE_CHARS ? `${cutChars(title, TITLE_CHARS)}...` : title;
}

interface TitledMessage {
  role?: unknown;
  parts?: unknown;
}

/**
 * The title taken from the first user message: its own text parts (not the
 * text of converted attachments), joined by a blank. Undefined when there is
 * no user message or it holds no text.
 */
export function conversationTitle(messages: readonly TitledMessage[]): string | undefined {
  const first = messages.find((m) => m.role === "user");
  if (first === undefined || !Array.isArray(first.parts)) return undefined;
  const texts = first.parts
    .filter((p): p is { text: string } => isPlainObject(p) && p.type === "text" && typeof p.text === "string" && p.attachment === undefined)
    .map((p) => p.text);
  const title = titleFromText(texts.join(" "));
  return title === "" ? undefined : title;
}
