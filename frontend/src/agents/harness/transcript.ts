import { isToolPart, toolName, type Part } from "../messages/parts";
import { cutChars, isPlainObject } from "../messages/text";
import { isMediaResult, readToolOutput } from "../messages/toolOutput";
import { DATA, type ChatMessage } from "../engine/types";

export const TRANSCRIPT_CUTS = { input: 500, result: 2_000, attached: 4_000, binary: 256 } as const;
export const FRESH_INTRO =
  "This conversation started before this session, so it is not in your context. Its transcript is below, oldest message first.";
export const ELSEWHERE_INTRO =
  "After your last turn this conversation went on in another session, so that part is not in your context. Its transcript is below, oldest message first.";
export const SUMMARIZED_NOTE = "Tool calls are summarized and long results are cut short, so run a tool again when you need a full result.";
export const NEW_MESSAGE = "The user's new message:";
/** Characters of transcript that fit when the caller gives no context window. */
export const DEFAULT_TRANSCRIPT_CHARS = 600_000;

const BINARY = /^(data:[^,]*,)?[A-Za-z0-9+/=_-]+$/;

/** A value as short text: long strings of base64 or data URLs read "[binary data]". */
function valueText(value: unknown): string {
  const seen = new WeakSet<object>();
  const text = JSON.stringify(value, (_k, v: unknown) => {
    if (typeof v === "string" && v.length > TRANSCRIPT_CUTS.binary && BINARY.test(v)) return "[binary data]";
    if (typeof v === "object" && v !== null) {
      if (seen.has(v)) return undefined;
      seen.add(v);
    }
    return v;
  });
  if (typeof value === "string") return value.length > TRANSCRIPT_CUTS.binary && BINARY.test(value) ? "[binary data]" : value;
  return text ?? "";
}

function fileName(p: Part): string {
  return typeof p.filename === "string" && p.filename ? p.filename : typeof p.mediaType === "string" ? p.mediaType : "file";
}

function toolText(p: Part): string {
  const head = `[Tool ${toolName(p)} ${cutChars(valueText(p.input ?? {}), TRANSCRIPT_CUTS.input)}]`;
  if (p.state === "output-error") return `${head}\n[Error: ${typeof p.errorText === "string" ? p.errorText : ""}]`;
  if (p.state !== "output-available") return `${head}\n[No result: the call did not finish]`;
  const output = readToolOutput(p.output);
  const images = isMediaResult(p.output) ? p.output.parts.filter((x) => typeof x.data === "string" || typeof x.url === "string").length : 0;
  const value = isMediaResult(output) ? output.value : output;
  const count = images === 1 ? " (1 image)" : images > 1 ? ` (${images} images)` : "";
  return `${head}\n[Result: ${cutChars(valueText(value), TRANSCRIPT_CUTS.result)}${count}]`;
}

function partText(p: Part): string | undefined {
  if (p.type === "text" && typeof p.text === "string") return p.text;
  if (p.type === "file") return `[Attached file: ${fileName(p)}]`;
  if (p.type === "data-attached-text" && isPlainObject(p.data) && typeof p.data.text === "string") return cutChars(p.data.text, TRANSCRIPT_CUTS.attached);
  const data = isPlainObject(p.data) ? p.data : {};
  if (p.type === DATA.waiting && typeof data.text === "string" && data.text)
    return `[The reply stopped here because the model that wrote it hit a usage limit: ${data.text}]`;
  if (p.type === DATA.notice && typeof data.text === "string") return `[${data.text}]`;
  if (isToolPart(p)) return toolText(p);
  return undefined;
}

/** One message as "User:" or "Assistant:", a line feed and its parts one blank line apart; nothing when it has no text. */
export function messageText(m: ChatMessage): string | undefined {
  if (m.role === "system") return undefined;
  const parts = (Array.isArray(m.parts) ? m.parts : []).map(partText).filter((t): t is string => t !== undefined && t !== "");
  if (parts.length === 0) return undefined;
  return `${m.role === "user" ? "User" : "Assistant"}:\n${parts.join("\n\n")}`;
}

const omitted = (n: number) => (n === 1 ? "[The first message is not shown]" : `[The first ${n} messages are not shown]`);

/**
 * The transcript block of the messages a program missed, oldest first, as
 * many as fit in `budget` characters counted from the newest; none when there
 * are none.
 */
export function transcriptBlock(missed: readonly ChatMessage[], fresh: boolean, budget = DEFAULT_TRANSCRIPT_CHARS): string | undefined {
  const texts = missed.map(messageText).filter((t): t is string => t !== undefined);
  if (texts.length === 0) return undefined;
  const kept: string[] = [];
  let used = 0;
  for (let i = texts.length - 1; i >= 0; i--) {
    used += texts[i]!.length + 2;
    if (used > budget && kept.length > 0) break;
    kept.unshift(texts[i]!);
  }
  const left = texts.length - kept.length;
  const body = [...(left > 0 ? [omitted(left)] : []), ...kept].join("\n\n");
  return [fresh ? FRESH_INTRO : ELSEWHERE_INTRO, SUMMARIZED_NOTE, `<transcript>\n${body}\n</transcript>`, NEW_MESSAGE].join("\n\n");
}

/**
 * The messages before the newest that the program has not seen: all of them
 * when it starts fresh or never saw one; otherwise those after its own reply
 * to the last message it saw.
 */
export function missedMessages(messages: readonly ChatMessage[], seen: string | undefined, fresh: boolean): ChatMessage[] {
  const before = messages.slice(0, -1);
  const at = seen ? before.findIndex((m) => m.id === seen) : -1;
  if (fresh || at < 0) return [...before];
  let from = at + 1;
  while (from < before.length && before[from]!.role === "assistant") from++;
  return before.slice(from);
}
