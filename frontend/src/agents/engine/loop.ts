import type { LanguageModelV3, LanguageModelV3StreamPart } from "@ai-sdk/provider";
import {
  createUIMessageStream,
  readUIMessageStream,
  stepCountIs,
  streamText,
  type ModelMessage,
  type Tool,
  type UIMessage,
  type UIMessageChunk,
  type UIMessageStreamWriter,
  wrapLanguageModel,
} from "ai";
import type { EffortLevel, ModelProfile } from "../../ai/catalogue";
import { isToolPart, type Part } from "../messages/parts";
import { isPlainObject } from "../messages/text";
import { sectionChanges, type Sections } from "../prompt/sections";
import { needsReset, turnErrorText } from "./errors";
import { callId, markKey, type WindowMark } from "./mark";
import { buildCall, buildModelMessages, CACHE_MARK, liveFrom, markCache, mediaStart, sortedKeys } from "./modelMessages";
import { keptHistory, lackedFiles, prepareTurn, type PreparedTurn } from "./prepare";
import { CONTINUE_CUT_OFF, decisionsText, queuedText, SECOND_WAIT, SUMMARY_INSTRUCTION } from "./texts";
import { thinkingOptions } from "./thinking";
import { DATA, NOTICES, WAIT_EXTRAS, type ChatMessage, type Notification, type WaitExtras } from "./types";
import { estimateChars, UsageEstimator, type StepUsage } from "./usage";
import { isRealUser, windowFor } from "./windows";

export const PULL_INTERVAL_MS = 5_000;
export const EXTRA_STEPS = 3;
export const ROOT_RETRIES = 1;
export const CHILD_RETRIES = 4;

export interface QueuedMessage {
  id: string;
  text: string;
}

export interface TurnOptions {
  model: LanguageModelV3;
  profile: Pick<ModelProfile, "id"> & Partial<Pick<ModelProfile, "supportsFileParts">>;
  system: string;
  context?: Sections;
  messages: readonly ChatMessage[];
  tools?: Record<string, Tool>;
  maxRetries?: number;
  thinking?: EffortLevel;
  abortSignal?: AbortSignal;
  onStepUsage?: (usage: StepUsage) => void;
  onEnd?: (reply: ChatMessage) => void;
  onError?: (error: unknown) => string;
  shouldStop?: () => boolean;
  interject?: () => QueuedMessage[] | Promise<QueuedMessage[]>;
  pending?: QueuedMessage[];
  truncatedReply?: boolean;
  role?: "root" | "child";
  receive?: () => Notification[] | Promise<Notification[]>;
  decisions?: () => string[] | Promise<string[]>;
  /** The database scope the tools act in, part of the prefix key. */
  scope?: string;
  listable?: boolean;
  /** Prepares the text that stands for a user message's attached files, for a model that cannot take them. */
  attachments?: (message: ChatMessage) => string | Promise<string>;
  /** The media types of attached files the model takes; every type when absent. */
  accepts?: (mediaType: string) => boolean;
  now?: () => number;
}

const ABORTED = "Aborted";
const abortReason = (signal?: AbortSignal): Error => {
  const r: unknown = signal?.reason;
  return r instanceof Error ? r : new Error(typeof r === "string" && r ? r : ABORTED);
};

/** The tools in the form the model is sent, for the prefix key and the size estimate. */
function wireTools(tools: Record<string, Tool>): unknown {
  return Object.keys(tools).sort().map((name) => {
    const t = tools[name]! as { description?: string; inputSchema?: { jsonSchema?: unknown } };
    return { name, description: t.description ?? "", schema: t.inputSchema?.jsonSchema ?? null };
  });
}

/** Normalises a todo list as the checklist shows it. */
export function normalizeTodos(input: unknown): Array<{ text: string; status: "pending" | "active" | "done"; progress?: number }> {
  const list = isPlainObject(input) && Array.isArray(input.todos) ? input.todos : [];
  const out: Array<{ text: string; status: "pending" | "active" | "done"; progress?: number }> = [];
  for (const item of list) {
    if (!isPlainObject(item) || typeof item.text !== "string" || item.text.trim() === "") continue;
    const raw = typeof item.status === "string" ? item.status.toLowerCase().replace(/[_-]/g, "") : "";
    const status = raw === "active" || raw === "done" ? raw : "pending";
    const todo: (typeof out)[number] = { text: item.text, status };
    if (typeof item.progress === "number" && Number.isFinite(item.progress)) todo.progress = Math.min(1, Math.max(0, item.progress));
    out.push(todo);
  }
  return out;
}

interface StepState {
  waited: boolean;
  pending: Set<Promise<unknown>>;
  /** A wait of the step woke on something: what arrived is pulled before the next step. */
  woke?: boolean;
}

/** The tools of a turn: `todos` writes its checklist, one ask or wait per step, every call stops with the turn. */
export function wrapTools(tools: Record<string, Tool>, write: (part: Part) => void, step: () => StepState, signal?: AbortSignal): Record<string, Tool> {
  const wrapped: Record<string, Tool> = {};
  for (const [name, original] of Object.entries(tools)) {
    const run = original.execute;
    if (name === "todos") {
      wrapped[name] = {
        ...original,
        execute: async (input: unknown) => {
          const items = normalizeTodos(input);
          write({ type: DATA.todos, id: "todos", data: { items } });
          return `${items.filter((t) => t.status === "done").length} of ${items.length} done`;
        },
      } as Tool;
      continue;
    }
    if (!run) {
      wrapped[name] = original;
      continue;
    }
    wrapped[name] = {
      ...original,
      execute: (input: unknown, options: Parameters<NonNullable<Tool["execute"]>>[1]) => {
        const state = step();
        if (name === "ask" || name === "wait") {
          if (state.waited) return Promise.reject(new Error(SECOND_WAIT));
          state.waited = true;
        }
        if (signal?.aborted) return Promise.reject(abortReason(signal));
        let call: Promise<unknown>;
        // A wait may first let the step's other calls settle, and shows the rows of the work it waits on.
        const extra: WaitExtras | undefined =
          name === "wait"
            ? {
                settle: async () => void (await Promise.allSettled([...state.pending].filter((p) => p !== call))),
                emit: (rows) => write({ type: DATA.subagents, id: options.toolCallId, data: rows }),
              }
            : undefined;
        call = new Promise<unknown>((resolve, reject) => {
          const onAbort = () => reject(abortReason(signal));
          signal?.addEventListener("abort", onAbort, { once: true });
          Promise.resolve()
            .then(() => run.call(original, input, extra ? { ...options, [WAIT_EXTRAS]: extra } : options) as unknown)
            .then(resolve, reject)
            .finally(() => signal?.removeEventListener("abort", onAbort));
        });
        state.pending.add(call);
        if (name === "wait")
          void call.then((result) => {
            if (isPlainObject(result) && Array.isArray(result.woke) && result.woke.length > 0) state.woke = true;
          }, () => {});
        void call.catch(() => {}).finally(() => state.pending.delete(call));
        return call;
      },
    } as Tool;
  }
  return wrapped;
}

/** Replaces a part of the same type and id, else appends. */
function putPart(parts: Part[], part: Part): void {
  if (typeof part.id === "string") {
    const at = parts.findIndex((p) => p.type === part.type && p.id === part.id);
    if (at >= 0) {
      parts[at] = part;
      return;
    }
  }
  parts.push(part);
}

const stripTools = (tools: Record<string, Tool>): Record<string, Tool> =>
  Object.fromEntries(Object.entries(tools).map(([n, t]) => [n, { ...t, execute: undefined } as Tool]));

/** The model, recording the input text of each tool call as the model sent it. */
function recordingInputs(model: LanguageModelV3, sent: Map<string, string>): LanguageModelV3 {
  return wrapLanguageModel({
    model,
    middleware: {
      specificationVersion: "v3",
      wrapStream: async ({ doStream }) => {
        const result = await doStream();
        const record = new TransformStream<LanguageModelV3StreamPart, LanguageModelV3StreamPart>({
          transform(part, controller) {
            if (part.type === "tool-call") sent.set(part.toolCallId, part.input);
            controller.enqueue(part);
          },
        });
        return { ...result, stream: result.stream.pipeThrough(record) };
      },
    },
  });
}

const sameValue = (a: unknown, b: unknown): boolean => JSON.stringify(sortedKeys(a)) === JSON.stringify(sortedKeys(b));

/**
 * A tool call whose input, once parsed and checked, is not what the model
 * sent carries the sent input under `zentrova`.`input`, so that later calls
 * replay the model's own call and the request prefix stays the same.
 */
export function withSentInput(chunk: UIMessageChunk, sent: ReadonlyMap<string, string>): UIMessageChunk {
  if (chunk.type !== "tool-input-available") return chunk;
  const text = sent.get(chunk.toolCallId);
  if (text === undefined || text.trim() === "") return chunk;
  let input: unknown;
  try {
    input = JSON.parse(text);
  } catch {
    return chunk;
  }
  if (sameValue(input, chunk.input)) return chunk;
  const meta = chunk.providerMetadata ?? {};
  return { ...chunk, providerMetadata: { ...meta, zentrova: { ...(meta.zentrova ?? {}), input: input as never } } };
}

/** Runs a turn on this computer and answers its reply stream. */
export function runTurn(options: TurnOptions): ReadableStream<UIMessageChunk> {
  return createUIMessageStream({
    execute: ({ writer }) => drive(options, writer),
    onError: (error) => (options.onError ?? turnErrorText)(error),
  });
}

async function drive(options: TurnOptions, writer: UIMessageStreamWriter): Promise<void> {
  const now = options.now ?? Date.now;
  const call = callId(now());
  const modelId = options.model.modelId;
  const size = windowFor(modelId);
  const turn = prepareTurn(options.messages, size, call, (m) => lacks(options, m));
  if (!turn) throw new Error("This conversation has no message to answer.");
  const signal = options.abortSignal;
  const tools = options.tools ?? {};
  const toolNames = new Set(Object.keys(tools));
  let reply: ChatMessage = turn.reply;
  const write = (part: Part) => {
    writer.write(part as UIMessageChunk);
    reply = { ...reply, parts: [...reply.parts] };
    putPart(reply.parts, part);
  };
  writer.write({ type: "start", messageId: reply.id });
  const wire = wireTools(tools);
  const systemMessage: ModelMessage = {
    role: "system",
    content: options.system,
    ...(options.profile.id === "anthropic" ? { providerOptions: CACHE_MARK } : {}),
  };
  const providerOptions = thinkingOptions(options.profile, modelId, options.thinking ?? "medium");
  let reason = turn.previous === undefined ? "new" : turn.window.moved ? "window" : "";
  let summary = turn.summary && turn.summary.start === turn.current.id ? turn.summary.text : undefined;
  let windowStart = turn.window.start;

  if (turn.compact) {
    write({ type: DATA.notice, id: "compact", data: { text: NOTICES.compacting } });
    const text = await compact(options, turn, tools, await prepareAttachments(options, turn.compact, turn));
    if (signal?.aborted) {
      write({ type: DATA.notice, id: "compact", data: { text: NOTICES.compactFailed } });
      return;
    }
    if (text) {
      write({ type: DATA.summary, data: { start: turn.current.id, text } });
      write({ type: DATA.notice, id: "compact", data: { text: NOTICES.compacted } });
      summary = text;
      windowStart = turn.current.id;
      reason = "compact";
    } else write({ type: DATA.notice, id: "compact", data: { text: NOTICES.compactFailed } });
  }

  const inline = await prepareAttachments(options, [...keptHistory({ ...turn, window: { ...turn.window, start: windowStart } }), turn.current], turn);
  let mediaFrom = turn.continued ? turn.previous?.mediaFrom : undefined;
  const mark = (extra: Partial<WindowMark> = {}): WindowMark => {
    const key = markKey({
      system: options.system, tools: wire, windowStart, trimLimit: size.message, mediaFrom,
      listable: options.listable ?? true, scope: options.scope,
    });
    return { v: 3, call, key, windowStart, trimBefore: turn.trimBefore, ...(mediaFrom ? { mediaFrom } : {}), ...(inline ? { inline } : {}), ...extra };
  };
  let current = mark(options.truncatedReply ? { truncated: true } : {});
  if (reason === "" && turn.previous && turn.previous.key !== current.key) reason = "key";
  if (!reply.parts.some((p) => p.type === DATA.prefix)) write({ type: DATA.prefix, data: current });

  const changes = sectionChanges(turn.lastSections, options.context ?? {});
  if (changes.length > 0) write({ type: DATA.context, data: { sections: changes } });
  const pull = async (first: boolean): Promise<boolean> => {
    let any = false;
    if (!first) {
      const decided = (await options.decisions?.()) ?? [];
      if (decided.length > 0) write({ type: DATA.injected, data: { text: decisionsText(decided) } });
    }
    for (const n of (await options.receive?.()) ?? []) {
      write({ type: DATA.notification, id: n.id, data: n });
      any = true;
    }
    const queued = first ? (options.pending ?? []) : ((await options.interject?.()) ?? []);
    if (queued.length > 0) write({ type: DATA.injected, data: { text: queuedText(queued.map((q) => q.text)), ids: queued.map((q) => q.id) } });
    return any;
  };
  await pull(true);
  if (options.truncatedReply ?? turn.cutOff) write({ type: DATA.injected, data: { text: CONTINUE_CUT_OFF } });

  const estimator = new UsageEstimator();
  let step = 0;
  let extra = 0;
  let resetTried = false;
  let lastPull = now();
  let finishReason: string | undefined;
  // The id of the last model message the previous call sent, whose last part carries the cache mark.
  let sentLast: string | undefined;
  let lossy = false;
  let stepState: StepState = { waited: false, pending: new Set() };
  const runnable = wrapTools(tools, write, () => stepState, signal);
  const sentInputs = new Map<string, string>();
  const model = recordingInputs(options.model, sentInputs);

  for (;;) {
    if (signal?.aborted) break;
    if (step > 0 && (stepState.woke || now() - lastPull >= PULL_INTERVAL_MS)) {
      await pull(false);
      lastPull = now();
    }
    stepState = { waited: false, pending: new Set() };
    const moved = mediaStart(reply.parts, mediaFrom, size.message);
    if (moved !== mediaFrom) {
      mediaFrom = moved;
      current = mark();
      write({ type: DATA.prefix, data: current });
    }
    const kept = keptHistory({ ...turn, window: { ...turn.window, start: windowStart } });
    const sent = [...kept, turn.current, reply];
    const built = buildCall({
      messages: sent,
      summary,
      injected: turn.injected,
      tools: toolNames,
      trimBefore: turn.trimBefore,
      currentUser: turn.current.id,
      messageLimit: size.message,
      key: current.key,
      replyId: reply.id,
      liveFrom: liveFrom(reply.parts, mediaFrom),
      inline,
      ...(turn.continued && options.truncatedReply ? { continuedFrom: turn.reply.parts.length } : {}),
    });
    let messages = built.messages;
    // Why this call's prefix may not match what the provider cached from the last one.
    const breaks = [...(lossy ? ["lossy"] : []), ...(built.files ? ["files"] : [])];
    lossy = built.lossy;
    if (options.profile.id === "anthropic") {
      const lastAssistant = messages.map((m) => m.role).lastIndexOf("assistant");
      const before = sentLast === undefined ? -1 : built.ids.lastIndexOf(sentLast);
      messages = markCache(messages, before >= 0 ? before : lastAssistant - 1);
    }
    sentLast = built.ids.at(-1);
    const promptChars = estimateChars(options.system) + estimateChars(wire) + estimateChars(messages);
    let failure: unknown;
    let produced = false;
    let usageSeen = false;
    const partsBefore = reply.parts.length;
    const result = streamText({
      model,
      messages: [systemMessage, ...messages],
      tools: runnable,
      stopWhen: stepCountIs(1),
      maxRetries: options.maxRetries ?? (options.role === "child" ? CHILD_RETRIES : ROOT_RETRIES),
      abortSignal: signal,
      providerOptions: providerOptions as never,
      experimental_telemetry: { isEnabled: false },
      onError: ({ error }) => {
        failure = error;
      },
      onFinish: (event) => {
        usageSeen = true;
        const u = event.totalUsage;
        estimator.reported(promptChars, u.inputTokens);
        options.onStepUsage?.({
          inputTokens: u.inputTokens,
          outputTokens: u.outputTokens,
          noCacheTokens: u.inputTokenDetails?.noCacheTokens,
          cacheReadTokens: u.inputTokenDetails?.cacheReadTokens,
          cacheWriteTokens: u.inputTokenDetails?.cacheWriteTokens,
          step,
          first: step === 0,
          reason: [step === 0 ? reason : "", ...breaks].filter(Boolean).join("+"),
          estimate: { inputTokens: estimator.estimate(promptChars), outputTokens: Math.ceil(estimateChars(reply.parts.slice(partsBefore)) / 4) },
        });
      },
    });
    const filtered = result
      .toUIMessageStream({ sendStart: false, sendFinish: false, onError: (e) => (e instanceof Error ? e.message : String(e)) })
      .pipeThrough(
        new TransformStream<UIMessageChunk, UIMessageChunk>({
          transform(chunk, controller) {
            if (chunk.type === "error") return;
            if (chunk.type !== "start-step" && chunk.type !== "finish-step") produced = true;
            controller.enqueue(withSentInput(chunk, sentInputs));
          },
        }),
      );
    const [toWriter, toReader] = filtered.tee();
    writer.merge(toWriter);
    try {
      for await (const m of readUIMessageStream({ message: reply as unknown as UIMessage, stream: toReader, onError: () => {} }))
        reply = m as unknown as ChatMessage;
    } catch (error) {
      failure ??= error;
    }
    try {
      finishReason = await result.finishReason;
    } catch (error) {
      failure ??= error;
    }
    if (signal?.aborted && !usageSeen) {
      const estimate = { inputTokens: estimator.estimate(promptChars), outputTokens: Math.ceil(estimateChars(reply.parts.slice(partsBefore)) / 4) };
      options.onStepUsage?.({ step, first: step === 0, reason: `${step === 0 ? reason : ""}+aborted`, estimate, estimated: true });
    }
    if (signal?.aborted) break;
    if (failure !== undefined) {
      if (!produced && !resetTried && needsReset(failure)) {
        resetTried = true;
        current = mark({ reset: true });
        write({ type: DATA.prefix, data: current });
        continue;
      }
      throw failure;
    }
    step++;
    if (finishReason === "length") write({ type: DATA.notice, data: { text: NOTICES.cutOff } });
    else if (finishReason === "content-filter") write({ type: DATA.notice, data: { text: NOTICES.refused } });
    const stepParts = reply.parts.slice(partsBefore);
    const calls = stepParts.filter(isToolPart);
    const settled = calls.filter((p) => p.state === "output-available" || p.state === "output-error");
    if (calls.length !== settled.length) break;
    if (calls.length === 0) {
      if (extra >= EXTRA_STEPS) break;
      const arrived = await pullNotifications(options, write);
      if (!arrived) break;
      extra++;
    }
    if (options.shouldStop?.()) break;
  }
  writer.write({ type: "finish", ...(finishReason ? { finishReason: finishReason as never } : {}) });
  options.onEnd?.(reply);
}

/** The prepared attachment texts of the sent user messages with files the model cannot take. */
const lacks = (options: TurnOptions, m: ChatMessage) => lackedFiles(m, options.accepts, options.profile.supportsFileParts !== false);

async function prepareAttachments(options: TurnOptions, messages: readonly ChatMessage[], turn: PreparedTurn): Promise<Record<string, string> | undefined> {
  if (!options.attachments) return undefined;
  const inline: Record<string, string> = {};
  for (const m of messages) {
    if (!isRealUser(m, turn.injected) || !lacks(options, m)) continue;
    // A message prepared for an earlier call is sent the same way again.
    inline[m.id] = turn.previous?.inline?.[m.id] ?? (await options.attachments(m));
  }
  return Object.keys(inline).length > 0 ? inline : undefined;
}

async function pullNotifications(options: TurnOptions, write: (p: Part) => void): Promise<boolean> {
  const arrived = (await options.receive?.()) ?? [];
  for (const n of arrived) write({ type: DATA.notification, id: n.id, data: n });
  return arrived.length > 0;
}

/** Asks the model for a summary of the old window; undefined when the attempt failed. */
async function compact(
  options: TurnOptions,
  turn: PreparedTurn,
  tools: Record<string, Tool>,
  inline: Record<string, string> | undefined,
): Promise<string | undefined> {
  const size = windowFor(options.model.modelId);
  const messages = buildModelMessages({
    messages: turn.compact ?? [],
    summary: turn.summary?.text,
    injected: turn.injected,
    tools: new Set(Object.keys(tools)),
    trimBefore: turn.previous?.trimBefore,
    inline,
    currentUser: turn.current.id,
    messageLimit: size.message,
    key: "",
  });
  messages.push({ role: "user", content: [{ type: "text", text: SUMMARY_INSTRUCTION }] });
  try {
    const result = streamText({
      model: options.model,
      system: options.system,
      messages,
      tools: stripTools(tools),
      stopWhen: stepCountIs(1),
      maxRetries: options.maxRetries ?? ROOT_RETRIES,
      abortSignal: options.abortSignal,
      experimental_telemetry: { isEnabled: false },
      onError: () => {},
    });
    const [text, calls, reason] = await Promise.all([result.text, result.toolCalls, result.finishReason]);
    if (calls.length > 0 || reason !== "stop") return undefined;
    const inside = /<summary>([\s\S]*?)<\/summary>/.exec(text);
    const summary = (inside ? inside[1]! : text).trim();
    return summary || undefined;
  } catch {
    return undefined;
  }
}
