import type { ChatTransport, UIMessage } from "ai";
import { effortLevels, type EffortLevel } from "../../ai/catalogue";
import { invoke } from "../../bridge";
import { isPlainObject } from "../messages/text";
import type { ChatMessage } from "../engine/types";
import { CodexParser } from "./codexParser";
import type { ExtraServer } from "./connectors";
import type { HarnessEvent } from "./events";
import { SessionBase, type AgentRecord, type HarnessSessionOptions } from "./session";
import { CODEX_EXITED, CODEX_REJECTED, CONTINUE_TEXT, exitText, IMAGES_UNDELIVERED, messageOf, NO_SESSION, NO_THREAD, NO_WORKSPACE } from "./texts";

const APPROVALS = new Set(["item/commandExecution/requestApproval", "item/fileChange/requestApproval", "item/permissions/requestApproval"]);
const SLUG = /^[a-z0-9-]{1,32}$/;
const BEARER = /^Bearer (.+)$/;

/** An extra MCP server of a Codex session; the back end turns it into the program's switches and variables. */
export interface CodexConnector {
  slug: string;
  url: string;
  token?: string;
}

/** The extra servers a Codex session can reach: those with a plain slug and no headers, or a bearer token alone. */
export function codexConnectors(extra: readonly ExtraServer[], log: (text: string) => void): CodexConnector[] {
  const out: CodexConnector[] = [];
  for (const server of extra) {
    if (!SLUG.test(server.slug)) {
      log(`[connectors] skipped ${server.slug} for the harness`);
      continue;
    }
    const names = Object.keys(server.headers);
    const auth = names.length === 1 && names[0]!.toLowerCase() === "authorization" ? BEARER.exec(server.headers[names[0]!]!) : null;
    if (names.length > 0 && !auth) {
      log(`Skipped connector ${server.slug}: codex only supports bearer auth.`);
      continue;
    }
    out.push({ slug: server.slug, url: server.url, ...(auth ? { token: auth[1]! } : {}) });
  }
  return out;
}

interface Waiter {
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
}

/** A conversation's Codex session in its app-server mode (JSON-RPC over the standard streams). */
export class CodexSession extends SessionBase {
  #parser: CodexParser;
  #starting: Promise<void> | undefined;
  #next = 0;
  #waiters = new Map<number, Waiter>();
  #thread: string | undefined;
  #fresh = false;
  #lastTurn: Record<string, unknown> | undefined;

  constructor(options: HarnessSessionOptions) {
    super("codex", options);
    this.#parser = new CodexParser(options.now);
  }

  get threadId(): string | undefined {
    return this.#thread;
  }

  #start(): Promise<void> {
    this.#starting ??= this.#spawn().finally(() => {
      this.#starting = undefined;
    });
    return this.#starting;
  }

  async #spawn(): Promise<void> {
    const resolved = await this.options.resolve();
    this.resolved = resolved;
    const { workspace, resume } = this.storedStart(resolved.account);
    const sessionId = crypto.randomUUID();
    this.#parser.reset();
    this.#thread = undefined;
    const connectors = codexConnectors(resolved.extraServers ?? [], (t) => this.log("codex.start", t));
    const channel = this.openChannel((record) => this.#record(record));
    let started: { workdir?: string; skillsDir?: string | null };
    try {
      started = (await invoke("start_agent", {
        spawn: {
          binary: resolved.binary,
          kind: "codex",
          account: resolved.account,
          sessionId,
          workspace,
          mcpUrl: resolved.mcpUrl ?? "",
          mcpToken: resolved.mcpToken ?? "",
          connectors,
          skills: resolved.skills,
        },
        onEvent: channel,
      })) as typeof started;
      this.programId = sessionId;
      await this.#request("initialize", { clientInfo: { name: "zentrova_desktop", title: "Zentrova", version: "1" }, capabilities: { experimentalApi: true } });
      await this.#send({ method: "initialized" });
      if (started?.skillsDir)
        await this.#request("skills/extraRoots/set", { extraRoots: [started.skillsDir] }).catch((error: unknown) => this.log("codex.start", messageOf(error)));
      let thread: string | undefined;
      if (resume) {
        const answer = await this.#request("thread/resume", { threadId: resume, developerInstructions: resolved.systemPrompt, model: resolved.model }).catch(
          (error: unknown) => {
            this.log("codex.start", messageOf(error));
            return undefined;
          },
        );
        thread = threadOf(answer);
        if (!thread) this.log("codex.start", "no thread id; starting a fresh thread");
      }
      this.#fresh = !thread;
      if (!thread) {
        if (resume) this.forget();
        const answer = await this.#request("thread/start", {
          cwd: started?.workdir,
          approvalPolicy: "never",
          sandbox: "read-only",
          approvalsReviewer: "user",
          developerInstructions: resolved.systemPrompt,
          model: resolved.model,
        });
        thread = threadOf(answer);
        if (!thread) throw new Error(NO_THREAD);
      }
      this.#thread = thread;
      this.#parser.thread = thread;
      this.store(thread);
    } catch (error) {
      this.log("codex.start", messageOf(error));
      const id = this.releaseProgram();
      if (id) void invoke("stop_agent", { sessionId: id }).catch(() => {});
      throw error;
    }
  }

  #send(message: Record<string, unknown>): Promise<unknown> {
    return this.writeLine(JSON.stringify({ jsonrpc: "2.0", ...message }));
  }

  #request(method: string, params: unknown): Promise<unknown> {
    const id = ++this.#next;
    const answer = new Promise<unknown>((resolve, reject) => this.#waiters.set(id, { resolve, reject }));
    this.#send({ id, method, params }).catch((error: unknown) => {
      this.#waiters.get(id)?.reject(new Error(messageOf(error)));
      this.#waiters.delete(id);
    });
    return answer;
  }

  async sendMessages({ messages, abortSignal, body }: Parameters<ChatTransport<UIMessage>["sendMessages"]>[0]) {
    const { all, resumed } = this.requestMessages(messages, body);
    if (!this.programId) await this.#start();
    if (!this.programId || !this.#thread) throw new Error(NO_SESSION);
    if (!this.workspace) throw new Error(NO_WORKSPACE);
    const turn = this.openTurn(abortSignal);
    const fresh = this.#fresh;
    this.#fresh = false;
    void this.#turn(all, fresh, resumed);
    return turn.stream;
  }

  #settings(): Record<string, unknown> {
    const model = this.resolved?.model;
    const effort = this.options.effort?.();
    const supported = model && effort ? effortLevels("codex-cli", model).includes(effort as EffortLevel) : false;
    return {
      threadId: this.#thread,
      approvalPolicy: "never",
      approvalsReviewer: "user",
      sandboxPolicy: { type: "readOnly" },
      ...(model ? { model } : {}),
      ...(supported ? { effort } : {}),
    };
  }

  async #turn(all: readonly ChatMessage[], fresh: boolean, resumed: boolean): Promise<void> {
    try {
      const composed = await this.compose(all, fresh, "files", resumed);
      const images = composed.localImages.map((path) => ({ type: "localImage", path }));
      const params = { ...this.#settings(), input: [{ type: "text", text: composed.text }, ...images] };
      this.#lastTurn = this.#settings();
      try {
        await this.#request("turn/start", params);
      } catch (error) {
        if (images.length === 0) throw error;
        this.log("codex.turn", messageOf(error));
        await this.#request("turn/start", { ...params, input: [{ type: "text", text: `${composed.text}\n\n${IMAGES_UNDELIVERED}` }] });
      }
    } catch (error) {
      this.current?.fail(messageOf(error));
    }
  }

  protected interrupt(): void {
    if (!this.#thread || !this.programId) return;
    void this.#request("turn/interrupt", { threadId: this.#thread }).catch((error: unknown) => this.log("harness.control", messageOf(error)));
  }

  protected async continueAfterLimit(): Promise<void> {
    if (!this.programId) await this.#start();
    await this.#request("turn/start", { ...(this.#lastTurn ?? this.#settings()), threadId: this.#thread, input: [{ type: "text", text: CONTINUE_TEXT }] });
  }

  #record(record: AgentRecord): void {
    this.dispatch(record, (line) => this.#line(line), (code) => this.#exit(code));
  }

  #line(text: string): void {
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!isPlainObject(message)) return;
    const method = typeof message.method === "string" ? message.method : undefined;
    const hasId = typeof message.id === "number" || typeof message.id === "string";
    if (hasId && !method) {
      const waiter = this.#waiters.get(Number(message.id));
      this.#waiters.delete(Number(message.id));
      if (!waiter) return;
      if (isPlainObject(message.error)) {
        const text = typeof message.error.message === "string" && message.error.message ? message.error.message : CODEX_REJECTED;
        waiter.reject(new Error(text));
      } else waiter.resolve(message.result);
      return;
    }
    if (!method) return;
    const params = isPlainObject(message.params) ? message.params : {};
    if (hasId) {
      const answer = APPROVALS.has(method) ? { result: { decision: "decline" } } : { error: { code: -32601, message: `Unsupported request: ${method}` } };
      if (APPROVALS.has(method)) this.log("harness.control", `declined ${method}`);
      void this.#send({ id: message.id, ...answer }).catch((error: unknown) => this.log("harness.control", messageOf(error)));
      return;
    }
    if (method === "mcpServer/startupStatus/updated" && params.status === "failed") {
      this.log("codex.mcp", `${typeof params.name === "string" ? params.name : "an mcp server"} failed to start: ${typeof params.error === "string" && params.error ? params.error : "codex gave no reason"}`);
      return;
    }
    if (method === "configWarning") {
      this.log("codex.config", typeof params.summary === "string" && params.summary ? params.summary : "codex rejected part of its configuration");
      return;
    }
    for (const event of this.#parser.notification(method, params)) this.#event(event);
  }

  #event(event: HarnessEvent): void {
    if (event.type === "session") {
      this.store(event.sessionId);
      return;
    }
    if (event.type === "done") this.store(this.#thread);
    this.common(event);
  }

  #exit(code: number | null): void {
    this.releaseProgram();
    this.#thread = undefined;
    for (const waiter of this.#waiters.values()) waiter.reject(new Error(CODEX_EXITED));
    this.#waiters.clear();
    if (this.disposed) return;
    const waiting = this.limits.armed;
    this.limits.clear();
    this.current?.fail(exitText("Codex", code, waiting));
  }

}

function threadOf(answer: unknown): string | undefined {
  if (!isPlainObject(answer)) return undefined;
  const thread = isPlainObject(answer.thread) ? answer.thread.id : answer.threadId;
  return typeof thread === "string" && thread ? thread : undefined;
}
