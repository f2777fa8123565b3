import type { ChatTransport, UIMessage, UIMessageChunk } from "ai";
import { Channel, invoke } from "../../bridge";
import { isPlainObject } from "../messages/text";
import type { Sections } from "../prompt/sections";
import type { ChatMessage, Notification } from "../engine/types";
import type { LoadPlaces } from "./attachments";
import { dropAgentSetups, type SkillFile } from "./harnessSetup";
import { TurnStream, type HarnessEvent } from "./events";
import { LimitContinues } from "./limits";
import { clearSession, readSession, writeSession, type StoredSession } from "./sessions";
import type { HarnessKind } from "./setup/harness";
import { messageOf, NO_SESSION } from "./texts";
import { composeTurn, type ComposedTurn } from "./turnText";
import type { ExtraServer } from "./connectors";

/** What a session's `resolve` answers: the set-up of its harness for this turn. */
export interface ResolvedHarness {
  binary: string;
  account: string;
  model?: string;
  systemPrompt: string;
  skills: SkillFile[];
  constrained: boolean;
  mcpConfig?: unknown;
  allowedTools?: string[];
  mcpUrl?: string;
  mcpToken?: string;
  extraServers?: ExtraServer[];
}

/** A channel record of a running program. */
export type AgentRecord = { type: "line"; line: string } | { type: "stderr"; line: string } | { type: "exit"; code: number | null } | { type: "error"; message: string };

export interface HarnessSessionOptions {
  agent: string;
  database?: string;
  /** The context sections of this turn. */
  context: () => Sections | Promise<Sections>;
  effort?: () => string | undefined;
  resolve: () => Promise<ResolvedHarness>;
  /** Reads a media key of the conversation's database. */
  read?: LoadPlaces["read"];
  markdown?: LoadPlaces["markdown"];
  fetch?: typeof fetch;
  /** New notifications for the agent. */
  receive?: () => Notification[] | Promise<Notification[]>;
  /** Shows (or with empty text clears) the waiting banner. */
  reportLimit?: (text: string, until?: number) => void;
  /** The conversation lives in the cloud: 40 saved files are named. */
  cloud?: boolean;
  promptCacheTtl?: string;
  allowedTools?: string[];
  disallowedTools?: string[];
  permissionMode?: string;
  /** Characters of transcript that fit the model's context window. */
  transcriptBudget?: number;
  log?: (tag: string, text: string) => void;
  now?: () => number;
}

/** A conversation's coding-agent session: the turn engine's transport, plus `turn` for the view's events and `dispose`. */
export interface HarnessSession extends ChatTransport<UIMessage> {
  turn(event: HarnessEvent): void;
  dispose(): Promise<void>;
}

/** The text a tool output starts with: a string, or its first text block. */
function outputText(output: unknown): string | undefined {
  if (typeof output === "string") return output;
  if (!Array.isArray(output)) return undefined;
  const first = output.find((b) => isPlainObject(b) && b.type === "text" && typeof b.text === "string") as { text: string } | undefined;
  return first?.text;
}

/** What both drivers share: the running turn, its limit continues, the stored session and the composed message. */
export abstract class SessionBase implements HarnessSession {
  protected current: TurnStream | undefined;
  protected resolved: ResolvedHarness | undefined;
  protected workspace: string | undefined;
  protected pending: { seen?: string; hashes: Record<string, string> } | undefined;
  protected stored: StoredSession | undefined;
  protected readonly limits: LimitContinues;
  protected readonly log: (tag: string, text: string) => void;

  constructor(
    protected readonly kind: HarnessKind,
    protected readonly options: HarnessSessionOptions,
  ) {
    this.log = options.log ?? ((tag, text) => console.warn(tag, text));
    this.limits = new LimitContinues({
      now: options.now,
      banner: (text, until) => {
        this.current?.push({ type: "limit", text, ...(until !== undefined ? { until } : {}) });
        options.reportLimit?.(text, until);
      },
      resume: () => void this.continueAfterLimit().catch((error: unknown) => this.log("harness.continue", messageOf(error))),
      fail: (text) => this.current?.fail(text),
    });
  }

  protected disposed = false;

  protected abstract continueAfterLimit(): Promise<void>;
  protected abstract interrupt(): void;

  /** The running program's session id, once its start answered. */
  protected programId: string | undefined;
  #channel: Channel<AgentRecord> | undefined;

  /** A channel for a new program: its records reach `handle` until the program is let go. */
  protected openChannel(handle: (record: AgentRecord) => void): Channel<AgentRecord> {
    const channel = new Channel<AgentRecord>((record) => {
      if (channel === this.#channel) handle(record);
    });
    this.#channel = channel;
    return channel;
  }

  /** Lets the program go: its later records are ignored. Answers the id it ran under. */
  protected releaseProgram(): string | undefined {
    const id = this.programId;
    this.programId = undefined;
    this.#channel = undefined;
    return id;
  }

  /** Writes one line to the program's standard input. */
  protected writeLine(text: string): Promise<unknown> {
    if (!this.programId) return Promise.reject(new Error(NO_SESSION));
    return invoke("send_agent_line", { sessionId: this.programId, line: text });
  }

  async dispose(): Promise<void> {
    await this.stop(this.releaseProgram());
  }

  #browseRuns = new Map<string, unknown>();

  /** Hands a program's channel record on: output lines to the driver, error lines to the log, the end to `exit`. */
  protected dispatch(record: AgentRecord, line: (text: string) => void, exit: (code: number | null) => void): void {
    if (record.type === "line") line(record.line);
    else if (record.type === "stderr") this.log("harness.stderr", record.line);
    else if (record.type === "error") this.log("harness.stderr", record.message);
    else if (record.type === "exit") exit(record.code);
  }

  /** Ends the session for good: the turn, the limit wait, the program and the set-up's MCP bridge. */
  protected async stop(sessionId: string | undefined): Promise<void> {
    this.disposed = true;
    this.limits.clear();
    this.current?.close();
    if (sessionId) await invoke("stop_agent", { sessionId }).catch(() => {});
    dropAgentSetups(this.options.agent);
  }

  turn(event: HarnessEvent): void {
    if (event.type === "browse") this.#browseRuns.set(event.text, event.run);
    else this.current?.push(event);
  }

  async reconnectToStream(): Promise<ReadableStream<UIMessageChunk> | null> {
    return null;
  }

  abstract sendMessages(options: Parameters<ChatTransport<UIMessage>["sendMessages"]>[0]): Promise<ReadableStream<UIMessageChunk>>;

  /** The messages of a request with its resume text appended as a user message. */
  protected requestMessages(messages: UIMessage[], body: unknown): { all: ChatMessage[]; resumed: boolean } {
    let all = messages as unknown as ChatMessage[];
    const resume = (body as { resume?: unknown } | undefined)?.resume;
    const resumed = typeof resume === "string" && resume !== "";
    if (resumed) all = [...all, { id: `resume-${Date.now().toString(36)}`, role: "user", parts: [{ type: "text", text: resume }] }];
    return { all, resumed };
  }

  /** Reads the stored session: the workspace and, for the same account, the id to resume. */
  protected storedStart(account: string): { workspace: string; resume?: string } {
    this.stored = readSession(this.kind, this.options.agent);
    this.workspace = this.stored?.workspace ?? this.workspace ?? crypto.randomUUID();
    const resume = this.stored?.account === account ? this.stored.resume : undefined;
    return { workspace: this.workspace, ...(resume ? { resume } : {}) };
  }

  protected async compose(all: readonly ChatMessage[], fresh: boolean, mode: "inline" | "files", resumed: boolean): Promise<ComposedTurn> {
    const o = this.options;
    const composed = await composeTurn({
      messages: all,
      stored: fresh ? undefined : this.stored,
      fresh,
      context: await o.context(),
      mode,
      workspace: this.workspace!,
      places: { read: o.read, markdown: o.markdown, fetch: o.fetch },
      receive: o.receive,
      onNotifications: (list) => list.forEach((notification) => this.current?.push({ type: "notification", notification })),
      ...(o.database ? { listing: { database: o.database, cloud: !!o.cloud } } : {}),
      budget: o.transcriptBudget,
      log: this.log,
    });
    if (!resumed) this.pending = { seen: composed.seen, hashes: composed.hashes };
    return composed;
  }

  /** Stores the session under its resume id, with what the program has now seen. */
  protected store(resume: string | undefined): void {
    if (!this.resolved || !this.workspace) return;
    const seen = this.pending?.seen ?? this.stored?.seen;
    const context = this.pending?.hashes ?? this.stored?.context;
    this.stored = {
      workspace: this.workspace,
      ...(resume ? { resume } : {}),
      account: this.resolved.account,
      ...(seen ? { seen } : {}),
      ...(context ? { context } : {}),
    };
    writeSession(this.kind, this.options.agent, this.stored);
  }

  protected forget(): void {
    clearSession(this.kind, this.options.agent);
    this.stored = undefined;
  }

  /** Opens a turn stream, ending the one before; the abort interrupts the program. */
  protected openTurn(abortSignal: AbortSignal | undefined): TurnStream {
    this.current?.close();
    const turn = new TurnStream();
    this.current = turn;
    abortSignal?.addEventListener(
      "abort",
      () => {
        if (this.current !== turn) return;
        this.limits.clear();
        this.interrupt();
        turn.close();
      },
      { once: true },
    );
    return turn;
  }

  /** The events every driver handles alike: limits arm their continue, a browse result takes its run. */
  protected common(event: HarnessEvent): void {
    if (event.type === "limit") {
      if (event.text === "") this.current?.push(event);
      else this.limits.hit(event.text, event.until);
      return;
    }
    if (event.type === "done" && event.reason === "end_turn") this.limits.reset();
    if (event.type === "tool-output" && this.#browseRuns.size > 0) {
      const text = outputText(event.output);
      const key = text === undefined ? undefined : [...this.#browseRuns.keys()].find((k) => text === k || text.startsWith(`${k}\n`));
      if (key !== undefined) {
        const run = this.#browseRuns.get(key);
        this.#browseRuns.delete(key);
        this.current?.push({ ...event, output: run });
        return;
      }
    }
    this.current?.push(event);
  }
}
