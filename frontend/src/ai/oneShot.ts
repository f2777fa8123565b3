import type {
  LanguageModelV3,
  LanguageModelV3CallOptions,
  LanguageModelV3GenerateResult,
  LanguageModelV3Prompt,
  LanguageModelV3StreamPart,
  LanguageModelV3Usage,
} from "@ai-sdk/provider";
import { Channel, invoke } from "../bridge";
import { abortError } from "./proxyFetch";

export type OneShotKind = "claude" | "codex";

const COMMANDS: Record<OneShotKind, string> = { claude: "claude", codex: "codex" };
export const SIGN_IN_EXPIRED = "Your subscription sign-in has expired.";

const SIGN_IN_WORDS = ["unauthorized", "authenticate", "authentication", "not logged in", "please log in"];
const KIND_SIGN_IN_WORDS: Record<OneShotKind, string[]> = { claude: ["/login"], codex: ["codex login"] };


/** The system text and the prompt of a call; the programs take neither files nor tool results. */
export function flattenPrompt(prompt: LanguageModelV3Prompt): { system: string; prompt: string } {
  const system: string[] = [];
  const parts: string[] = [];
  for (const message of prompt) {
    if (message.role === "system") system.push(message.content);
    else if (message.role === "user" || message.role === "assistant")
      for (const part of message.content) {
        if (part.type === "text") parts.push(part.text);
        else if (part.type === "file") parts.push(`[${part.mediaType} attachment not shown: this model cannot receive files]`);
      }
  }
  return { system: system.join("\n\n"), prompt: parts.join("\n\n") };
}

/**
 * What one call asks of the program: the back end builds its arguments from the model and the system text (Codex reads
 * the system text before the prompt), and takes only the program's own switches as variables.
 */
export function oneShotInvocation(kind: OneShotKind, model: string, text: { system: string; prompt: string }) {
  return {
    model,
    systemPrompt: text.system,
    stdin: text.prompt,
    env: (kind === "claude" ? { CLAUDE_CODE_PROMPT_CACHE_TTL: "5m", CLAUDE_CODE_DISABLE_ADVISOR_TOOL: "1" } : {}) as Record<string, string>,
  };
}

interface Tokens {
  input?: number;
  output?: number;
  cacheRead?: number;
  cacheWrite?: number;
}

const num = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const rec = (value: unknown): Record<string, unknown> | undefined =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;

/** Reads the programs' JSON output lines: text deltas, the fallback text and the token counts. */
export class OutputReader {
  text = "";
  fallback = "";
  tokens: Tokens = {};
  constructor(
    private kind: OneShotKind,
    private onDelta: (delta: string) => void = () => {},
  ) {}

  read(line: string): void {
    const trimmed = line.trim();
    if (!trimmed.startsWith("{")) return;
    let value: unknown;
    try {
      value = JSON.parse(trimmed);
    } catch {
      return;
    }
    const event = rec(value);
    if (!event) return;
    if (this.kind === "claude") this.#claude(event);
    else this.#codex(event);
  }

  #append(delta: string) {
    if (!delta) return;
    this.text += delta;
    this.onDelta(delta);
  }

  #claude(event: Record<string, unknown>) {
    if (event.type === "assistant") {
      const content = rec(event.message)?.content;
      if (Array.isArray(content))
        for (const block of content) {
          const b = rec(block);
          if (b?.type === "text" && typeof b.text === "string") this.#append(b.text);
        }
    } else if (event.type === "result") {
      if (typeof event.result === "string") this.fallback = event.result;
      const usage = rec(event.usage);
      if (usage) {
        const read = num(usage.cache_read_input_tokens) ?? 0;
        const created = num(usage.cache_creation_input_tokens) ?? 0;
        this.tokens = { input: (num(usage.input_tokens) ?? 0) + read + created, output: num(usage.output_tokens), cacheRead: read, cacheWrite: created };
      }
    }
  }

  #codex(event: Record<string, unknown>) {
    const type = typeof event.type === "string" ? event.type : "";
    if (type.includes("delta")) {
      const delta = typeof event.delta === "string" ? event.delta : typeof event.text === "string" ? event.text : "";
      this.#append(delta);
    }
    const item = rec(event.item) ?? rec(event.msg);
    const itemType = typeof item?.type === "string" ? item.type : "";
    if (item && (itemType.includes("agent") || itemType.includes("message")) && !itemType.includes("delta")) {
      const text = typeof item.text === "string" ? item.text : typeof item.message === "string" ? item.message : "";
      if (text) this.fallback = text;
    }
    const usage = rec(event.usage) ?? (type.includes("usage") || type.includes("token") ? (rec(event.info) ?? event) : undefined);
    if (usage) {
      const input = num(usage.input_tokens) ?? num(usage.prompt_tokens);
      const output = num(usage.output_tokens) ?? num(usage.completion_tokens);
      if (input !== undefined || output !== undefined)
        this.tokens = { input, output, cacheRead: num(usage.cached_input_tokens), cacheWrite: num(usage.cache_write_input_tokens) };
    }
  }

  get answer(): string {
    return this.text || this.fallback;
  }
}

function usageOf(tokens: Tokens): LanguageModelV3Usage {
  const noCache = tokens.input === undefined ? undefined : tokens.input - (tokens.cacheRead ?? 0) - (tokens.cacheWrite ?? 0);
  return {
    inputTokens: { total: tokens.input, noCache, cacheRead: tokens.cacheRead, cacheWrite: tokens.cacheWrite },
    outputTokens: { total: tokens.output, text: tokens.output, reasoning: undefined },
  };
}

type CliRecord =
  | { type: "line"; line: string }
  | { type: "stderr"; line: string }
  | { type: "exit"; code: number | null }
  | { type: "error"; message: string };

/** A failure that carries the program's error lines. */
export class OneShotError extends Error {
  constructor(
    message: string,
    readonly lines: string[],
  ) {
    super(message);
  }
}

// Each run is told apart by a running number per page.
let nextRun = 0;

async function runOnce(kind: OneShotKind, model: string, account: string | undefined, options: LanguageModelV3CallOptions, onDelta?: (d: string) => void) {
  const command = COMMANDS[kind];
  const signal = options.abortSignal;
  if (signal?.aborted) throw abortError();
  const found = await invoke("detect_ai_cli", { kind });
  if (!found?.installed) throw new Error(`CLI provider "${command}" is not installed or not on PATH`);
  const invocation = oneShotInvocation(kind, model, flattenPrompt(options.prompt));
  const cancelId = `cli-${kind}-${nextRun++}`;
  const reader = new OutputReader(kind, onDelta);
  const words = [...SIGN_IN_WORDS, ...KIND_SIGN_IN_WORDS[kind]];
  const errors: string[] = [];
  let signInFailed = false;
  const watch = (line: string) => {
    if (words.some((w) => line.toLowerCase().includes(w))) signInFailed = true;
  };

  await new Promise<void>((resolve, reject) => {
    let over = false;
    const end = (error?: unknown) => {
      if (over) return;
      over = true;
      signal?.removeEventListener("abort", onAbort);
      if (error) reject(error);
      else resolve();
    };
    const onAbort = () => {
      void invoke("cancel_ai_request", { id: cancelId }).catch(() => {});
      end(abortError());
    };
    signal?.addEventListener("abort", onAbort, { once: true });
    const channel = new Channel<CliRecord>((record) => {
      if (over) return;
      if (record.type === "line") {
        watch(record.line);
        reader.read(record.line);
      } else if (record.type === "stderr") {
        watch(record.line);
        errors.push(record.line);
      } else if (record.type === "error") {
        watch(record.message);
        errors.push(record.message);
        end(signInFailed ? new OneShotError(SIGN_IN_EXPIRED, errors) : new OneShotError(record.message, errors));
      } else if (record.type === "exit") {
        if (signInFailed) end(new OneShotError(SIGN_IN_EXPIRED, errors));
        else if (record.code !== 0 && record.code !== null) end(new OneShotError(`${command} exited with code ${record.code}: ${errors.join("\n")}`, errors));
        else end();
      }
    });
    invoke("spawn_ai_cli", {
      kind,
      account: account ?? null,
      model: invocation.model,
      systemPrompt: invocation.systemPrompt,
      stdin: invocation.stdin,
      env: invocation.env,
      cancelId,
      onEvent: channel,
    }).catch((error: unknown) => end(error instanceof Error ? error : new Error(String(error))));
  });
  return { text: reader.answer, usage: usageOf(reader.tokens) };
}

const STOP = { unified: "stop", raw: "stop" } as const;

/** A model that runs the subscription's program once per call, for plain and structured completions. */
export function createOneShotModel(kind: OneShotKind, modelId: string, account?: string): LanguageModelV3 {
  return {
    specificationVersion: "v3",
    provider: kind === "claude" ? "claude-cli" : "codex-cli",
    modelId,
    supportedUrls: {},
    async doGenerate(options): Promise<LanguageModelV3GenerateResult> {
      const { text, usage } = await runOnce(kind, modelId, account, options);
      return { content: [{ type: "text", text }], finishReason: STOP, usage, warnings: [] };
    },
    async doStream(options) {
      let controller!: ReadableStreamDefaultController<LanguageModelV3StreamPart>;
      const stream = new ReadableStream<LanguageModelV3StreamPart>({
        start: (c) => {
          controller = c;
        },
      });
      controller.enqueue({ type: "stream-start", warnings: [] });
      let open = false;
      const id = "text-0";
      const delta = (text: string) => {
        if (!open) controller.enqueue({ type: "text-start", id });
        open = true;
        controller.enqueue({ type: "text-delta", id, delta: text });
      };
      runOnce(kind, modelId, account, options, delta).then(
        ({ text, usage }) => {
          if (!open && text) delta(text);
          if (open) controller.enqueue({ type: "text-end", id });
          controller.enqueue({ type: "finish", finishReason: STOP, usage });
          controller.close();
        },
        (error) => {
          controller.enqueue({ type: "error", error });
          controller.close();
        },
      );
      return { stream };
    },
  };
}
