import type { LanguageModelV3 } from "@ai-sdk/provider";
import { APICallError, generateText, jsonSchema, NoObjectGeneratedError, Output } from "ai";
import { attemptDeadline } from "./deadline";
import { BRAND_LABELS, type EffortLevel, type ModelProfile } from "../../ai/catalogue";
import { thinkingOptions } from "./thinking";

export const STRUCTURED_TIMEOUT_MS = 540_000;
export const STRUCTURED_ATTEMPTS = 3;
export const SCHEMA_INSTRUCTION = "Respond with ONLY a JSON value matching this JSON Schema (no prose, no code fences):";
const RETRIED: Record<number, string> = { 429: "rate limited (429)", 503: "unavailable (503)", 504: "deadline exceeded (504)" };

export interface StructuredInput {
  model: LanguageModelV3;
  profile: Pick<ModelProfile, "id" | "structuredMode">;
  system?: string;
  contents: string;
  schema: Record<string, unknown>;
  temperature?: number;
  thinking?: EffortLevel | "MINIMAL";
  maxOutputTokens?: number;
  timeout?: number;
  maxAttempts?: number;
  googleStructuredOutputs?: boolean;
  signal?: AbortSignal;
  /** Random numbers in [0, 1) for the wait between attempts. */
  random?: () => number;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
}

export interface StructuredUsage {
  model: string;
  inputTokens?: number;
  outputTokens?: number;
  noCacheTokens?: number;
  cacheReadTokens?: number;
  cacheWriteTokens?: number;
}

/** The brand a model's errors name: the maker's label, from the profile or the model id. */
export function brandOf(profile: Pick<ModelProfile, "id">, modelId: string): string {
  if (profile.id === "anthropic" || profile.id === "claude-code") return BRAND_LABELS.anthropic!;
  if (profile.id === "openai" || profile.id === "codex") return BRAND_LABELS.openai!;
  if (profile.id === "google") return BRAND_LABELS.google!;
  const id = modelId.toLowerCase();
  const maker: Record<string, string> = { claude: "anthropic", gpt: "openai", gemini: "google", kimi: "moonshot", glm: "zai", qwen: "qwen", deepseek: "deepseek", minimax: "minimax" };
  for (const [prefix, name] of Object.entries(maker)) if (id.startsWith(prefix)) return BRAND_LABELS[name]!;
  return modelId;
}

/** The JSON value of an answer: a fenced block unwrapped, from the first bracket to its match outside strings. */
export function parseJsonAnswer(text: string): unknown {
  const fence = /```(?:json)?\s*([\s\S]*?)```/.exec(text);
  const body = fence ? fence[1]! : text;
  const start = body.search(/[[{]/);
  if (start < 0) throw new Error("No object generated");
  let depth = 0;
  let inString = false;
  for (let i = start; i < body.length; i++) {
    const ch = body[i]!;
    if (inString) {
      if (ch === "\\") i++;
      else if (ch === '"') inString = false;
    } else if (ch === '"') inString = true;
    else if (ch === "{" || ch === "[") depth++;
    else if (ch === "}" || ch === "]") {
      depth--;
      if (depth === 0) {
        try {
          return JSON.parse(body.slice(start, i + 1));
        } catch {
          throw new Error("No object generated");
        }
      }
    }
  }
  throw new Error("No object generated");
}

const defaultSleep = (ms: number, signal?: AbortSignal) =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener("abort", () => {
      clearTimeout(timer);
      resolve();
    }, { once: true });
  });

/** Asks a model once for a JSON answer matching the schema, retrying only busy and rate-limited answers. */
export async function generateStructured<T = unknown>(input: StructuredInput): Promise<{ data: T; usage: StructuredUsage }> {
  const attempts = input.maxAttempts ?? STRUCTURED_ATTEMPTS;
  const timeout = input.timeout ?? STRUCTURED_TIMEOUT_MS;
  const brand = brandOf(input.profile, input.model.modelId);
  const random = input.random ?? Math.random;
  const sleep = input.sleep ?? defaultSleep;
  const promptParse = input.profile.structuredMode === "prompt-parse";
  const system = promptParse
    ? [input.system, `${SCHEMA_INSTRUCTION}\n${JSON.stringify(input.schema)}`].filter(Boolean).join("\n\n")
    : input.system;
  const level = input.thinking === "MINIMAL" ? "off" : input.thinking;
  const providerOptions = level ? thinkingOptions(input.profile, input.model.modelId, level) : {};
  if (input.profile.id === "google" && input.googleStructuredOutputs !== undefined)
    providerOptions.google = { ...(providerOptions.google ?? {}), structuredOutputs: input.googleStructuredOutputs };

  for (let attempt = 0; ; attempt++) {
    if (input.signal?.aborted) throw new Error("Generation aborted by caller");
    const deadline = attemptDeadline(timeout, input.signal);
    try {
      const result = await generateText({
        model: input.model,
        system,
        prompt: input.contents,
        ...(input.profile.id === "google" ? {} : { temperature: input.temperature ?? 0 }),
        ...(input.maxOutputTokens ? { maxOutputTokens: input.maxOutputTokens } : {}),
        ...(promptParse ? {} : { output: Output.object({ schema: jsonSchema(input.schema as never) }) }),
        providerOptions: providerOptions as never,
        maxRetries: 0,
        abortSignal: deadline.signal,
      });
      if (result.finishReason !== "stop" && result.finishReason !== "tool-calls")
        throw new Error(`Generation did not complete (finishReason: ${result.finishReason})`);
      if (!result.text.trim()) throw new Error("Empty response from model");
      let data: unknown;
      try {
        data = promptParse ? parseJsonAnswer(result.text) : result.output;
      } catch {
        throw new Error("No object generated");
      }
      const u = result.totalUsage;
      return {
        data: data as T,
        usage: {
          model: input.model.modelId,
          inputTokens: u.inputTokens,
          outputTokens: u.outputTokens,
          noCacheTokens: u.inputTokenDetails?.noCacheTokens,
          cacheReadTokens: u.inputTokenDetails?.cacheReadTokens,
          cacheWriteTokens: u.inputTokenDetails?.cacheWriteTokens,
        },
      };
    } catch (error) {
      if (input.signal?.aborted) throw new Error("Generation aborted by caller");
      if (deadline.timedOut()) throw new Error(`${brand} call timed out after ${timeout}ms`);
      const status = APICallError.isInstance(error) ? error.statusCode : undefined;
      const retried = status === undefined ? undefined : RETRIED[status];
      if (NoObjectGeneratedError.isInstance(error)) {
        if (error.finishReason && error.finishReason !== "stop" && error.finishReason !== "tool-calls")
          throw new Error(`Generation did not complete (finishReason: ${error.finishReason})`);
        throw new Error(error.text?.trim() ? "No object generated" : "Empty response from model");
      }
      if (!retried) throw error;
      if (attempt + 1 >= attempts) throw new Error(`${brand} ${retried} after ${attempts} attempts`);
      await sleep(Math.floor(random() * 500 * 2 ** attempt), input.signal);
    } finally {
      deadline.dispose();
    }
  }
}

export const FOLLOW_UP_SCHEMA = {
  type: "object",
  properties: { followUp: { type: "string", minLength: 1, maxLength: 90 } },
  required: ["followUp"],
  additionalProperties: false,
} as const;

/** The transcript a follow-up is asked from: the last 6 messages, each cut to 800 characters. */
export function followUpTranscript(messages: ReadonlyArray<{ role: string; text: string }>): string {
  return messages
    .slice(-6)
    .map((m) => `${m.role === "user" ? "Analyst" : "Assistant"}: ${m.text.length > 800 ? `${m.text.slice(0, 800)}...` : m.text}`)
    .join("\n\n");
}

/** The next thing the user might type, or "" when the model has none. */
export async function suggestFollowUp(input: {
  model: LanguageModelV3;
  profile: Pick<ModelProfile, "id" | "structuredMode">;
  messages: ReadonlyArray<{ role: string; text: string }>;
  userName?: string;
  organizationName?: string;
  signal?: AbortSignal;
}): Promise<string> {
  const known = input.userName && input.organizationName;
  const system = [
    "Suggest the one message the analyst is most likely to send next in this conversation: 4 to 10 words, in the analyst's own voice, as they would type it.",
    known ? `The analyst is ${input.userName}. Lean the suggestion toward the technical domain their organisation works in, without naming the organisation.` : "",
  ].filter(Boolean).join(" ");
  const { data } = await generateStructured<{ followUp?: unknown }>({
    model: input.model,
    profile: input.profile,
    system,
    contents: followUpTranscript(input.messages),
    schema: FOLLOW_UP_SCHEMA as unknown as Record<string, unknown>,
    temperature: 0.7,
    thinking: "MINIMAL",
    signal: input.signal,
  });
  return typeof data?.followUp === "string" ? data.followUp.trim() : "";
}
