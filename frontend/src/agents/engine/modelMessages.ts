import type { ModelMessage } from "ai";
import { isToolPart, storablePart, toolName, type Part } from "../messages/parts";
import { isMediaResult, readToolOutput } from "../messages/toolOutput";
import { isPlainObject } from "../messages/text";
import { trimMessage } from "../messages/trimming";
import { contextText } from "../prompt/sections";
import type { SectionKey } from "../prompt/sections";
import { readMark, type MediaFrom } from "./mark";
import { textSize } from "../messages/sizes";
import { notificationText, STOPPED_CALL, summaryText } from "./texts";
import { DATA, type ChatMessage, type Notification } from "./types";
import { isRealUser } from "./windows";

type Content = Exclude<Extract<ModelMessage, { role: "assistant" }>["content"], string>;
type UserContent = Exclude<Extract<ModelMessage, { role: "user" }>["content"], string>;
type ToolContent = Extract<ModelMessage, { role: "tool" }>["content"];
type Output = ToolContent[number] extends infer R ? (R extends { type: "tool-result"; output: infer O } ? O : never) : never;

export const CACHE_MARK = { anthropic: { cacheControl: { type: "ephemeral" } } } as const;

/** The value with object keys sorted at every depth, so equal content gives equal text. */
export function sortedKeys(value: unknown, depth = 0): unknown {
  if (depth > 64) return value;
  if (Array.isArray(value)) return value.map((v) => sortedKeys(v, depth + 1));
  if (!isPlainObject(value)) return value;
  const out: Record<string, unknown> = {};
  for (const name of Object.keys(value).sort()) if (value[name] !== undefined) out[name] = sortedKeys(value[name], depth + 1);
  return out;
}

/** The text a data part stands for in the model's view, or undefined when it is not sent. */
export function dataText(p: Part): string | undefined {
  const data = p.data;
  if (!isPlainObject(data)) return undefined;
  if (p.type === DATA.context && Array.isArray(data.sections))
    return contextText(data.sections.filter((s): s is [SectionKey, string] => Array.isArray(s) && typeof s[1] === "string"));
  if (p.type === DATA.injected && typeof data.text === "string") return data.text;
  if (p.type === DATA.notification && typeof data.text === "string") return notificationText(data as unknown as Notification);
  return undefined;
}

const hasSignature = (p: Part): boolean =>
  p.type === "reasoning" && isPlainObject(p.providerMetadata) && isPlainObject(p.providerMetadata.anthropic) &&
  typeof p.providerMetadata.anthropic.signature === "string";

export interface BuildInput {
  /** The kept history from the window start, the current turn and the reply so far. */
  messages: readonly ChatMessage[];
  /** The summary that stands for everything before the first message. */
  summary?: string;
  injected: ReadonlySet<string>;
  /** Names of the tools of this call; parts of other tools are dropped. */
  tools: ReadonlySet<string>;
  /** Messages before this id (and before the current user message) are sent trimmed. */
  trimBefore?: string;
  currentUser: string;
  messageLimit: number;
  /** The key of the current window mark; a mark with another key is a change point. */
  key: string;
  /** Index into the reply's parts from which the current call's parts start, which keep media inline. */
  replyId?: string;
  liveFrom?: number;
  /** A reply continued after a cut-off: the index of its parts where this turn's calls start, a change point. */
  continuedFrom?: number;
  /** Prepared attachment text by user message id, sent in place of files the model cannot take. */
  inline?: Readonly<Record<string, string>>;
}

/** A call's messages and why its prefix may differ from what an earlier call sent. */
export interface BuiltCall {
  messages: ModelMessage[];
  /**
   * The id of each model message: its message's id for the first model
   * message made from it, "<id>-<k>" for later ones, and "<id>-said-<n>" for
   * a text of that message sent as a user message of its own.
   */
  ids: string[];
  /** A part went out truncated, so the next call's prefix is not the one the provider saw whole. */
  lossy: boolean;
  /** A message before the current one had its attachments replaced by their prepared text. */
  files: boolean;
}

function toolOutput(name: string, p: Part, media = true): Output {
  if (p.state === "output-error" || typeof p.errorText === "string")
    return { type: "error-text", value: typeof p.errorText === "string" ? p.errorText : "The tool call failed." };
  if (p.state === "input-available" || p.state === "input-streaming" || p.output === undefined)
    return { type: "error-text", value: STOPPED_CALL };
  let output: unknown = p.output;
  if ((name === "execute" || name === "wait") && isPlainObject(output) && "notifications" in output) {
    const { notifications: _n, ...rest } = output;
    output = rest;
  }
  if (isMediaResult(output)) {
    const value: Array<{ type: "text"; text: string } | { type: "media"; data: string; mediaType: string }> = [];
    const text = typeof output.value === "string" ? output.value : JSON.stringify(sortedKeys(readToolOutput(output.value)) ?? null);
    value.push({ type: "text", text });
    for (const m of output.parts) {
      if (!isPlainObject(m) || typeof m.data !== "string" || m.data === "") continue;
      if (typeof m.label === "string") value.push({ type: "text", text: m.label });
      if (!media) continue;
      value.push({ type: "media", data: m.data, mediaType: typeof m.mediaType === "string" ? m.mediaType : "image/png" });
    }
    return { type: "content", value };
  }
  if (typeof output === "string") return { type: "text", value: output };
  return { type: "json", value: sortedKeys(output) as never };
}

function sentInput(p: Part): unknown {
  for (const name of ["callProviderMetadata", "providerMetadata"]) {
    const meta = p[name];
    if (isPlainObject(meta) && isPlainObject(meta.zentrova) && "input" in meta.zentrova) return meta.zentrova.input;
  }
  return p.input;
}

/**
 * Position (message, part) after the last place where the sent history
 * changed. `views` are the messages as sent, `trimmed` says which were cut.
 */
function lastChangePoint(views: readonly ChatMessage[], trimmed: readonly boolean[], key: string, injected: ReadonlySet<string>): [number, number] {
  let point: [number, number] = [0, 0];
  let previous: ReturnType<typeof readMark>;
  let afterCut = false;
  let afterTrimmedFiles = false;
  views.forEach((m, mi) => {
    if (afterTrimmedFiles && isRealUser(m, injected)) {
      point = [mi, 0];
      afterTrimmedFiles = false;
    }
    m.parts.forEach((p, pi) => {
      if (p.type !== DATA.prefix) {
        if (sentTruncated(p)) afterCut = true;
        return;
      }
      const mark = readMark(p.data);
      if (!mark) return;
      const changed =
        afterCut || previous === undefined || mark.reset || mark.key !== key || previous.key !== key ||
        (previous.truncated && previous.call !== mark.call) ||
        JSON.stringify(previous.inline ?? {}) !== JSON.stringify(mark.inline ?? {});
      if (changed) point = [mi, pi];
      afterCut = false;
      previous = mark;
    });
    // A cut part changes what follows it up to the end of its message.
    if (afterCut) point = [mi + 1, 0];
    afterCut = false;
    if (trimmed[mi] && m.role === "user" && m.parts.some((p) => p.type === "file")) afterTrimmedFiles = true;
  });
  return point;
}

/** The model messages of one call. */
export function buildModelMessages(input: BuildInput): ModelMessage[] {
  return buildCall(input).messages;
}

const sentTruncated = (p: Part): boolean =>
  p.truncated === true || p.__truncatedDataUrl === true || (isPlainObject(p.data) && p.data.clipped === true);

const carriesMedia = (p: Part): boolean =>
  isToolPart(p) && isMediaResult(p.output) && p.output.parts.some((m) => isPlainObject(m) && typeof m.data === "string" && m.data !== "");

/** Where the reply's media start to go inline: its index, with the tool call found there. */
function mediaIndex(parts: readonly Part[], from: MediaFrom | undefined): number {
  if (!from) return 0;
  if (parts[from.index]?.toolCallId === from.toolCallId) return from.index;
  const at = parts.findIndex((p) => p.toolCallId === from.toolCallId);
  return at < 0 ? 0 : at;
}

/**
 * The media start of the next call. It stays while the media sent inline
 * from it fit in one message's limit, so the request prefix stays stable;
 * otherwise it moves to the earliest media result from which they fit.
 */
export function mediaStart(parts: readonly Part[], from: MediaFrom | undefined, limit: number): MediaFrom | undefined {
  const start = mediaIndex(parts, from);
  const sizes: Array<[number, number]> = [];
  for (let i = start; i < parts.length; i++) if (carriesMedia(parts[i]!)) sizes.push([i, textSize(parts[i]!.output)]);
  const fromHere = (k: number) => sizes.slice(k).reduce((a, [, n]) => a + n, 0);
  if (fromHere(0) <= limit) return from;
  // The newest result alone always goes inline: the model asked for it.
  const [at] = sizes.find((_, k) => fromHere(k) <= limit) ?? sizes[sizes.length - 1]!;
  return { toolCallId: String(parts[at]!.toolCallId), index: at };
}

/** The index from which the reply's parts keep their media inline. */
export const liveFrom = (parts: readonly Part[], from: MediaFrom | undefined): number => mediaIndex(parts, from);

/** The model messages of one call, with what makes its prefix lossy. */
export function buildCall(input: BuildInput): BuiltCall {
  const out: ModelMessage[] = [];
  const ids: string[] = [];
  let from = "";
  let made = 0;
  let said = 0;
  const emit = (m: ModelMessage, id?: string) => {
    out.push(m);
    ids.push(id ?? (made++ === 0 ? from : `${from}-${made - 1}`));
  };
  let lossy = false;
  let files = false;
  if (input.summary) emit({ role: "user", content: [{ type: "text", text: summaryText(input.summary) }] }, `${input.currentUser}-summary`);
  const currentIndex = input.messages.findIndex((m) => m.id === input.currentUser);
  const trimFrom = input.trimBefore === undefined ? -1 : input.messages.findIndex((m) => m.id === input.trimBefore);
  const trimmed = input.messages.map((_, mi) => mi < currentIndex && trimFrom >= 0 && mi < trimFrom);
  const views = input.messages.map((m, mi) => (trimmed[mi] ? trimMessage(m, input.messageLimit) : m));
  let [changeMessage, changePart] = lastChangePoint(views, trimmed, input.key, input.injected);
  const replyIndex = input.messages.findIndex((m) => m.id === input.replyId);
  if (input.continuedFrom !== undefined && replyIndex >= 0 && (replyIndex > changeMessage || (replyIndex === changeMessage && input.continuedFrom > changePart)))
    [changeMessage, changePart] = [replyIndex, input.continuedFrom];
  let lastUser: UserContent | undefined;

  input.messages.forEach((original, mi) => {
    const live = original.id === input.replyId;
    const message = views[mi]!;
    from = message.id;
    made = 0;
    said = 0;
    if (message.role === "user") {
      if (!isRealUser(message, input.injected)) return;
      const content: UserContent = [];
      const prepared = input.inline?.[message.id];
      for (const raw of message.parts) {
        const p = storablePart(raw);
        if (sentTruncated(p)) lossy = true;
        if (p.type === "text" && typeof p.text === "string") content.push({ type: "text", text: p.text });
        else if (p.type === "file" && prepared === undefined && typeof p.url === "string" && p.url.startsWith("data:"))
          content.push({ type: "file", data: p.url, mediaType: typeof p.mediaType === "string" ? p.mediaType : "application/octet-stream" });
      }
      if (prepared !== undefined) {
        content.push({ type: "text", text: prepared });
        if (message.id !== input.currentUser) files = true;
      }
      if (content.length === 0) content.push({ type: "text", text: "" });
      emit({ role: "user", content });
      lastUser = content;
      return;
    }
    if (message.role === "system") return;
    let assistant: Content = [];
    let tools: ToolContent = [];
    let stepped = false;
    const flush = () => {
      if (assistant.length > 0) emit({ role: "assistant", content: assistant });
      if (tools.length > 0) emit({ role: "tool", content: tools });
      assistant = [];
      tools = [];
    };
    message.parts.forEach((raw, pi) => {
      const inlineMedia = !live || pi >= (input.liveFrom ?? 0);
      const p = storablePart(raw, { keepMedia: live && inlineMedia });
      if (sentTruncated(p) || (isToolPart(p) && p.output !== raw.output)) lossy = true;
      if (p.type === "step-start") {
        flush();
        stepped = true;
        return;
      }
      if (typeof p.type === "string" && p.type.startsWith("data-")) {
        const text = dataText(p);
        if (text === undefined) return;
        if (!stepped && assistant.length === 0 && tools.length === 0 && lastUser && out[out.length - 1]?.content === lastUser) {
          lastUser.push({ type: "text", text });
          return;
        }
        flush();
        emit({ role: "user", content: [{ type: "text", text }] }, `${message.id}-said-${++said}`);
        return;
      }
      if (p.type === "text" && typeof p.text === "string") assistant.push({ type: "text", text: p.text });
      else if (p.type === "reasoning" && typeof p.text === "string") {
        if (!hasSignature(p)) return;
        if (mi < changeMessage || (mi === changeMessage && pi < changePart)) return;
        assistant.push({ type: "reasoning", text: p.text, providerOptions: p.providerMetadata as never });
      } else if (isToolPart(p)) {
        const name = toolName(p);
        if (!input.tools.has(name) || typeof p.toolCallId !== "string") return;
        if (p.state === "approval-requested" || p.state === "approval-responded") return;
        assistant.push({ type: "tool-call", toolCallId: p.toolCallId, toolName: name, input: sortedKeys(sentInput(p) ?? {}) });
        tools.push({ type: "tool-result", toolCallId: p.toolCallId, toolName: name, output: toolOutput(name, p, inlineMedia) });
      }
    });
    flush();
  });
  return { messages: out, ids, lossy, files };
}

/** Marks the last content part of message `index` (and the system prompt, by the caller) for Anthropic's cache. */
export function markCache(messages: ModelMessage[], index: number): ModelMessage[] {
  const m = messages[index];
  if (!m || typeof m.content === "string" || m.content.length === 0) return messages;
  const content = [...m.content];
  const last = content[content.length - 1]!;
  const own = (last as { providerOptions?: Record<string, unknown> }).providerOptions;
  content[content.length - 1] = { ...last, providerOptions: { ...(own ?? {}), ...CACHE_MARK } } as never;
  const copy = [...messages];
  copy[index] = { ...m, content } as ModelMessage;
  return copy;
}
