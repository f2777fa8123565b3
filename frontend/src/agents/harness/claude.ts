import type { ChatTransport, UIMessage } from "ai";
import { invoke } from "../../bridge";
import type { ChatMessage } from "../engine/types";
import { ClaudeParser } from "./claudeParser";
import type { HarnessEvent } from "./events";
import { SessionBase, type AgentRecord, type HarnessSessionOptions } from "./session";
import { CONTINUE_TEXT, DEFAULT_ALLOWED, DENIED, DISALLOWED, exitText, LIMITS, messageOf, NO_SESSION, NO_WORKSPACE } from "./texts";
import type { ExtraServer } from "./connectors";

/** The environment of a Claude session. */
export function claudeEnv(promptCacheTtl?: string): Record<string, string> {
  return {
    CLAUDE_CODE_MAX_OUTPUT_TOKENS: String(LIMITS.outputTokens),
    CLAUDE_AGENT_SDK_DISABLE_BUILTIN_AGENTS: "1",
    CLAUDE_CODE_DISABLE_ADVISOR_TOOL: "1",
    CLAUDE_CODE_DISABLE_AUTO_MEMORY: "1",
    CLAUDE_CODE_DISABLE_BUNDLED_SKILLS: "1",
    CLAUDE_CODE_DISABLE_ORG_MEMORY: "1",
    CLAUDE_CODE_DISABLE_WORKFLOWS: "1",
    CLAUDE_CODE_FORK_SUBAGENT: "0",
    CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS: "0",
    CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT: String(LIMITS.toolIdleMs),
    ENABLE_TOOL_SEARCH: "false",
    ...(promptCacheTtl ? { CLAUDE_CODE_PROMPT_CACHE_TTL: promptCacheTtl } : {}),
  };
}

/** The bridge's configuration with each extra server added under its slug, and the tools that allows. */
export function claudeServers(config: unknown, extra: readonly ExtraServer[], allowed: readonly string[] = DEFAULT_ALLOWED): { mcpConfig: string; allowedTools: string[] } {
  let parsed: { mcpServers?: Record<string, unknown> } = {};
  try {
    parsed = (typeof config === "string" ? JSON.parse(config) : config) ?? {};
  } catch {
    parsed = {};
  }
  const mcpServers = { ...(parsed.mcpServers ?? {}) };
  for (const s of extra) mcpServers[s.slug] = { type: "http", url: s.url, timeout: LIMITS.toolIdleMs, headers: s.headers };
  return { mcpConfig: JSON.stringify({ ...parsed, mcpServers }), allowedTools: [...allowed, ...extra.map((s) => `mcp__${s.slug}__*`)] };
}

/** The answer to a permission prompt: always a refusal. */
export function permissionAnswer(requestId: string, tool: string | undefined): unknown {
  return tool
    ? { type: "control_response", response: { subtype: "success", request_id: requestId, response: { behavior: "deny", message: DENIED } } }
    : { type: "control_response", response: { subtype: "error", request_id: requestId, error: DENIED } };
}

interface PendingTurn {
  all: ChatMessage[];
  resumed: boolean;
}

/** A conversation's Claude Code session in its stream-JSON line mode. */
export class ClaudeSession extends SessionBase {
  #parser = new ClaudeParser();
  #starting: Promise<void> | undefined;
  #resuming = false;
  /** The running program started without its own earlier session and has not had a turn yet. */
  #fresh = false;
  #interrupting = false;
  #last: PendingTurn | undefined;

  constructor(options: HarnessSessionOptions) {
    super("claude", options);
  }

  get sessionId(): string | undefined {
    return this.programId;
  }

  #start(fresh = false): Promise<void> {
    this.#starting ??= this.#spawn(fresh).finally(() => {
      this.#starting = undefined;
    });
    return this.#starting;
  }

  async #spawn(fresh: boolean): Promise<void> {
    const o = this.options;
    const resolved = await o.resolve();
    this.resolved = resolved;
    const { workspace, resume } = this.storedStart(resolved.account);
    const resumeId = fresh ? undefined : resume;
    const sessionId = crypto.randomUUID();
    this.#parser.reset();
    const channel = this.openChannel((record) => this.#record(record));
    const effort = o.effort?.();
    const spawn = {
      binary: resolved.binary,
      kind: "claude",
      account: resolved.account,
      sessionId,
      workspace,
      ...(resumeId ? { resume: resumeId } : {}),
      ...(resolved.model ? { model: resolved.model } : {}),
      ...(effort ? { effort } : {}),
      systemPrompt: resolved.systemPrompt,
      ...(resolved.mcpConfig !== undefined ? { mcpConfig: typeof resolved.mcpConfig === "string" ? resolved.mcpConfig : JSON.stringify(resolved.mcpConfig) } : {}),
      skills: resolved.skills,
      allowedTools: resolved.allowedTools ?? o.allowedTools ?? DEFAULT_ALLOWED,
      disallowedTools: o.disallowedTools ?? DISALLOWED,
      permissionMode: o.permissionMode ?? "default",
      env: claudeEnv(o.promptCacheTtl),
    };
    // Set before the program runs: it may exit on the resume before the start answers.
    this.#resuming = !!resumeId;
    try {
      await invoke("start_agent", { spawn, onEvent: channel });
    } catch (error) {
      this.releaseProgram();
      this.#resuming = false;
      this.log("harness.start", messageOf(error));
      throw error;
    }
    this.programId = sessionId;
    this.#fresh = !resumeId;
  }

  async sendMessages({ messages, abortSignal, body }: Parameters<ChatTransport<UIMessage>["sendMessages"]>[0]) {
    const { all, resumed } = this.requestMessages(messages, body);
    if (!this.programId) await this.#start();
    if (!this.programId) throw new Error(NO_SESSION);
    if (!this.workspace) throw new Error(NO_WORKSPACE);
    const turn = this.openTurn(abortSignal);
    this.#last = { all, resumed };
    const fresh = this.#fresh;
    this.#fresh = false;
    void this.#sendTurn(fresh);
    return turn.stream;
  }

  async #sendTurn(fresh: boolean): Promise<void> {
    const last = this.#last;
    if (!last) return;
    try {
      const composed = await this.compose(last.all, fresh, "inline", last.resumed);
      const content = [
        { type: "text", text: composed.text },
        ...composed.inline.map((i) => ({ type: "image", source: { type: "base64", media_type: i.mediaType, data: i.data } })),
      ];
      await this.#write({ type: "user", message: { role: "user", content }, parent_tool_use_id: null, session_id: this.programId });
    } catch (error) {
      if (this.#resuming) this.log("harness.resume", messageOf(error));
      else this.current?.fail(messageOf(error));
    }
  }

  #write(line: unknown): Promise<unknown> {
    return this.writeLine(JSON.stringify(line));
  }

  protected interrupt(): void {
    if (!this.programId) return;
    this.#interrupting = true;
    void this.#write({ type: "control_request", request_id: crypto.randomUUID(), request: { subtype: "interrupt" } }).catch((error: unknown) =>
      this.log("harness.control", messageOf(error)),
    );
  }

  protected async continueAfterLimit(): Promise<void> {
    if (!this.programId) await this.#start();
    await this.#write({ type: "user", message: { role: "user", content: [{ type: "text", text: CONTINUE_TEXT }] }, parent_tool_use_id: null, session_id: this.programId });
  }

  #record(record: AgentRecord): void {
    this.dispatch(
      record,
      (line) => this.#parser.line(line).forEach((event) => this.#event(event)),
      (code) => this.#exit(code),
    );
  }

  #event(event: HarnessEvent): void {
    if (event.type === "control") {
      this.log("harness.control", `refused a permission prompt${event.tool ? ` for ${event.tool}` : ""}`);
      void this.#write(permissionAnswer(event.requestId, event.tool)).catch((error: unknown) => this.log("harness.control", messageOf(error)));
      return;
    }
    if (event.type === "session") {
      this.#resuming = false;
      this.#interrupting = false;
      this.store(event.sessionId);
      return;
    }
    const ends = event.type === "error" || event.type === "done" || event.type === "limit";
    if (this.#interrupting && ends) {
      if (event.type === "done") this.#interrupting = false;
      return;
    }
    if (this.#resuming && (ends || event.type === "usage")) return;
    if (event.type === "done") this.store(this.stored?.resume);
    this.common(event);
  }

  #exit(code: number | null): void {
    const wasResuming = this.#resuming;
    this.releaseProgram();
    this.#resuming = false;
    this.#interrupting = false;
    if (this.disposed) return;
    if (wasResuming) {
      // The program could not take its old session: start afresh and send the whole turn again.
      this.log("harness.resume", `resume failed with code ${code}; starting a fresh session`);
      this.forget();
      void this.#start(true)
        .then(() => this.#sendTurn(true))
        .catch((error: unknown) => this.current?.fail(messageOf(error)));
      return;
    }
    const waiting = this.limits.armed;
    this.limits.clear();
    this.current?.fail(exitText("Harness", code, waiting));
  }

}
