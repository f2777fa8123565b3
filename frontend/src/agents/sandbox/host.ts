import { canonicalOperator, FILTER_TYPES, OPERATORS } from "../../records/columns";
import { isMediaResult, type MediaResult } from "../messages/toolOutput";
import { isPlainObject, utf8Size } from "../messages/text";
import type { Scope } from "../tools/catalogue";
import { SCRIPT_FUNCTIONS } from "./functions";
import { CALL_CODES, LIMITS, TEXTS } from "./limits";
import { buildPrelude, type Blocked } from "./prelude";
import type { CallBody, DispatchMessage, GuestError, RunLimits, RunOutcome, WorkerReply } from "./protocol";

type Args = Record<string, unknown>;

/** What the host needs of a worker: a real module worker, or a port in tests. */
export interface SandboxWorker {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: "message" | "error", listener: (event: MessageEvent | Event) => void): void;
  terminate(): void;
}

/** What the caller may do with agents: a subagent reads, a fan-out starts, full access does everything. */
export type Grant = "read" | "fan-out" | "full";

export interface ExecuteContext {
  /** Runs one script function where it belongs (this computer or the cloud). */
  call(name: string, args: Args): Promise<unknown>;
  grant?: Grant;
  /** The conversation may start workflows. */
  workflows?: boolean;
  /** The caller's token scopes; absent means all of them. */
  scopes?: readonly Scope[];
  spawn(): SandboxWorker;
  wasmModule(): Promise<WebAssembly.Module>;
  /** Every function answers empty and nothing runs; only the corpus searches are learnt. */
  dryRun?: boolean;
}

export interface CorpusQuery {
  filters: unknown[];
  object: string;
  deduplication?: unknown;
  total: number | null;
  error?: string;
}

export interface ExecuteStats {
  calls: number;
  wallMs: number;
  tools: Record<string, number>;
  failures: { tool: string; code: string; message: string }[];
  truncated: boolean;
  mediaDropped: number;
  workflows: number;
  subjects: Record<string, string>;
  objects: Record<string, string>;
}

export interface ExecuteResult {
  ok: boolean;
  result?: string;
  text?: boolean;
  error?: GuestError;
  logs: string;
  spawned: { ids: string[] };
  queries: CorpusQuery[];
  stats: ExecuteStats;
}

const PARAM_KEY = /^[A-Za-z][A-Za-z0-9]{0,63}$/;
const CORPORA = new Set(["patent", "paper", "standard"]);
const AGENT_READS = new Set(["listAgents", "getAgent", "getTranscript", "getNotifications"]);

const refuse = (message: string): never => {
  throw new Error(message);
};

/** The script, its params and its timeout, or the refusal the model reads. */
export function checkInput(input: Args): { source: string; params: Record<string, string>; timeoutMs: number } {
  const source = typeof input.code === "string" ? input.code : "";
  if (source.length > LIMITS.sourceChars) {
    const chars = [...source].length;
    if (chars > LIMITS.sourceChars) refuse(`Script is too long: ${chars} characters, limit ${LIMITS.sourceChars}.`);
  }
  const params: Record<string, string> = {};
  if (input.params !== undefined && input.params !== null) {
    if (!Array.isArray(input.params)) refuse("params takes an array of { key, value } entries.");
    const entries = input.params as unknown[];
    if (entries.length > LIMITS.paramEntries) refuse(`params has ${entries.length} entries, over the limit of ${LIMITS.paramEntries}.`);
    let bytes = 0;
    entries.forEach((entry, i) => {
      const { key, value } = isPlainObject(entry) ? entry : ({} as Args);
      if (typeof key !== "string" || !PARAM_KEY.test(key)) refuse(`params[${i}].key must be a letter followed by up to 63 letters or digits, such as page.`);
      if (Object.hasOwn(params, key as string)) refuse(`params[${i}].key ${key} is used twice. Each key must be unique.`);
      if (typeof value !== "string") refuse(`params[${i}].value must be a string.`);
      params[key as string] = value as string;
      bytes += utf8Size(key as string) + utf8Size(value as string);
    });
    if (bytes > LIMITS.paramBytes) refuse(`params hold ${bytes} bytes, over the limit of ${LIMITS.paramBytes}. Split the work across scripts.`);
  }
  const asked = typeof input.timeoutMs === "number" && Number.isFinite(input.timeoutMs) ? input.timeoutMs : LIMITS.timeoutDefaultMs;
  const timeoutMs = Math.min(LIMITS.timeoutMaxMs, Math.max(LIMITS.timeoutMinMs, Math.round(asked)));
  return { source, params, timeoutMs };
}

/** The functions the caller may not call, each with the text it throws. */
export function blockedFunctions(grant: Grant | undefined, workflows: boolean, scopes: readonly Scope[] | undefined): Record<string, Blocked> {
  const blocked: Record<string, Blocked> = {};
  const notHere = (name: string) => ({ message: `${name} is not available in this session. Do the work in this script instead.`, code: "not-callable" });
  const noAgents = { message: "This session cannot list, read or stop agents. Watch a webset with getWebset instead.", code: "not-callable" };
  for (const [name, f] of Object.entries(SCRIPT_FUNCTIONS)) {
    if (grant === "full" || f.group !== "agents") continue;
    if (name === "spawnAgents") {
      if (grant !== "fan-out") blocked[name] = notHere(name);
    } else if (name === "launchWorkflow") {
      if (grant !== "fan-out" || !workflows) blocked[name] = notHere(name);
    } else if (name === "cancelAgent") {
      if (grant === undefined) blocked[name] = noAgents;
      else if (grant === "read") blocked[name] = { message: "cancelAgent is not available here: only the conversation that started the work can stop it.", code: "not-callable" };
    } else if (AGENT_READS.has(name) && grant === undefined) blocked[name] = noAgents;
  }
  if (grant === "read")
    blocked.createDatabase = {
      message: "createDatabase is not available to a subagent. Tell the agent that started you what should be stored, with notify to: 'parent', and it creates the database.",
      code: "not-callable",
    };
  // What the grant allows may still need a scope the token lacks.
  for (const [name, f] of Object.entries(SCRIPT_FUNCTIONS))
    if (!blocked[name] && scopes && !scopes.includes(f.requiredScope))
      blocked[name] = { message: `${name} needs the ${f.requiredScope} scope, which this token was not granted.`, code: "scope-denied" };
  return blocked;
}

/** A filter's operator in the catalogue's words, when it names one. */
function normaliseOperator(operator: string): string {
  for (const type of FILTER_TYPES) {
    const canonical = canonicalOperator(type, operator);
    if ((OPERATORS[type] as readonly string[]).includes(canonical)) return canonical;
  }
  return operator.trim().toLowerCase().replace(/\s+/g, " ");
}

function corpusQuery(args: Args): CorpusQuery {
  const object = String(args.object);
  const filters = (Array.isArray(args.filters) ? args.filters : []).map((f) =>
    isPlainObject(f) && typeof f.operator === "string" ? { ...f, operator: normaliseOperator(f.operator) } : f,
  );
  if (typeof args.query === "string" && args.query.trim() !== "")
    filters.push({ combination: "And", field: object === "patent" ? "Claims" : "Abstract", operator: "similar to", value: [args.query] });
  return { filters, object, ...(args.deduplication !== undefined ? { deduplication: args.deduplication } : {}), total: null };
}

const SUBJECT_KEYS = ["name", "title", "publication_number", "publicationNumber"];

function firstSubject(value: unknown, depth = 0): string | undefined {
  if (depth > 4) return undefined;
  if (Array.isArray(value)) {
    for (const v of value.slice(0, 50)) {
      const found = firstSubject(v, depth + 1);
      if (found) return found;
    }
  } else if (isPlainObject(value)) {
    for (const key of SUBJECT_KEYS) if (typeof value[key] === "string" && value[key]) return value[key] as string;
    for (const v of Object.values(value)) {
      const found = firstSubject(v, depth + 1);
      if (found) return found;
    }
  }
  return undefined;
}

const cutSubject = (s: string) => ([...s].length > 48 ? `${[...s].slice(0, 48).join("")}…` : s);

function spawnedIds(value: unknown): string[] {
  if (!isPlainObject(value)) return [];
  const ids: string[] = [];
  if (Array.isArray(value.ids)) for (const id of value.ids) if (typeof id === "string") ids.push(id);
  if (Array.isArray(value.agents)) for (const a of value.agents) if (isPlainObject(a) && typeof a.agent === "string") ids.push(a.agent);
  for (const key of ["workflow", "agent"]) if (typeof value[key] === "string") ids.push(value[key] as string);
  return ids;
}

class CallFailure extends Error {
  constructor(message: string, readonly code: string) {
    super(message);
  }
}

const errorCode = (error: unknown): string => {
  const code = isPlainObject(error) || error instanceof Error ? (error as { code?: unknown }).code : undefined;
  return typeof code === "string" && CALL_CODES.has(code) ? code : "failed";
};

const errorText = (error: unknown): string => (error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : "Tool call failed.");

/** The empty answer every function gives in the dry run. */
const emptyAnswer = (name: string): unknown => {
  const paged = SCRIPT_FUNCTIONS[name]?.paged;
  return paged ? { [paged]: [], total: 0 } : {};
};

/** Runs one `execute` script in a fresh worker and answers its result. */
export async function runExecute(input: Args, ctx: ExecuteContext): Promise<ExecuteResult | MediaResult> {
  const checked = checkInput(input);
  const timeoutMs = ctx.dryRun ? LIMITS.dryRunTimeoutMs : checked.timeoutMs;
  const blocked = blockedFunctions(ctx.grant, ctx.workflows ?? false, ctx.scopes);
  const started = performance.now();
  const stats: ExecuteStats = { calls: 0, wallMs: 0, tools: {}, failures: [], truncated: false, mediaDropped: 0, workflows: 0, subjects: {}, objects: {} };
  const queries: CorpusQuery[] = [];
  const spawned: string[] = [];
  const media: MediaResult["parts"] = [];
  let mediaBytes = 0;
  let outputBytes = 0;
  let subagents = 0;

  const runCall = async (tool: string, argsText: string): Promise<unknown> => {
    if (!Object.hasOwn(SCRIPT_FUNCTIONS, tool) || Object.hasOwn(blocked, tool)) throw new CallFailure(`Tool ${tool} cannot be called from a script.`, "not-callable");
    if (stats.calls >= LIMITS.calls) throw new CallFailure(`This script has used its ${LIMITS.calls} tool calls.`, "budget-exhausted");
    stats.calls += 1;
    let args: Args;
    try {
      const parsed = JSON.parse(argsText);
      args = isPlainObject(parsed) ? parsed : {};
    } catch {
      throw new CallFailure("Arguments are not JSON-serializable.", "failed");
    }
    stats.tools[tool] = (stats.tools[tool] ?? 0) + 1;
    if (tool === "search" && !CORPORA.has(args.object as string))
      throw new CallFailure("From a script, search takes object 'patent', 'paper' or 'standard'. A web search is the search tool, which you call outside the script.", "failed");
    if (tool === "launchWorkflow" && stats.workflows >= LIMITS.workflows)
      throw new CallFailure(`This script may start ${LIMITS.workflows} workflow. Put the extra stages inside the one you have, which is what a workflow is for.`, "failed");
    const asked = tool === "spawnAgents" ? (Array.isArray(args.agents) ? args.agents.length : 1) : 0;
    if (asked > 0 && subagents + asked > LIMITS.subagents) throw new CallFailure(`This script may start ${LIMITS.subagents} subagents and has already started ${subagents}.`, "failed");
    if (/Records?$/.test(tool) && typeof args.object === "string") {
      const seen = stats.objects[tool];
      stats.objects[tool] = seen === undefined || seen === args.object ? args.object : "record";
    }
    const query = tool === "search" ? corpusQuery(args) : null;
    if (query) queries.push(query);
    let result: unknown;
    try {
      result = ctx.dryRun ? emptyAnswer(tool) : await ctx.call(tool, args);
    } catch (error) {
      if (query) query.error = errorText(error);
      throw error;
    }
    let value = result;
    if (isMediaResult(result)) {
      value = result.value;
      for (const part of result.parts) {
        const size = typeof part.data === "string" ? Math.ceil((part.data.length * 3) / 4) : 0;
        if (mediaBytes + size <= LIMITS.mediaBytes) {
          media.push(part);
          mediaBytes += size;
        } else stats.mediaDropped += 1;
      }
    }
    if (query && !ctx.dryRun && isPlainObject(value) && typeof value.total === "number") query.total = value.total;
    const bytes = utf8Size(JSON.stringify(value ?? null));
    if (bytes > LIMITS.resultBytes) throw new CallFailure(`${tool} returned ${bytes} bytes, over the ${LIMITS.resultBytes} byte limit. Narrow the request.`, "result-too-large");
    outputBytes += bytes;
    if (outputBytes > LIMITS.totalResultBytes) throw new CallFailure("This script has read its maximum total tool output.", "budget-exhausted");
    if (tool === "spawnAgents") subagents += Math.max(asked, spawnedIds(value).length);
    if (tool === "launchWorkflow") stats.workflows += 1;
    if (tool === "spawnAgents" || tool === "launchWorkflow") spawned.push(...spawnedIds(value));
    if (stats.subjects[tool] === undefined) {
      const subject = firstSubject(value) ?? firstSubject(args);
      if (subject) stats.subjects[tool] = cutSubject(subject);
    }
    return value ?? null;
  };

  const answer = async (message: DispatchMessage): Promise<CallBody & { tool?: string }> => {
    try {
      return { ok: true, value: await runCall(message.tool, message.args) };
    } catch (error) {
      const code = error instanceof CallFailure ? error.code : errorCode(error);
      const text = errorText(error);
      stats.failures.push({ tool: message.tool, code, message: text });
      return { ok: false, tool: message.tool, code, message: text };
    }
  };

  const limits: RunLimits = { timeoutMs, memoryBytes: LIMITS.memoryBytes, stackBytes: LIMITS.stackBytes, maxResultBytes: LIMITS.scriptResultChars, maxLogBytes: LIMITS.logChars };
  const id = crypto.randomUUID();
  const module = await ctx.wasmModule();
  let worker: SandboxWorker;
  try {
    worker = ctx.spawn();
  } catch (error) {
    throw new Error(errorText(error) === "Tool call failed." ? TEXTS.startFailed : errorText(error));
  }

  const outcome = await new Promise<RunOutcome>((resolve, reject) => {
    const timer = setTimeout(
      () => resolve({ ok: false, error: { message: TEXTS.timeout(timeoutMs), code: "timeout" }, truncated: false, logs: "" }),
      timeoutMs + LIMITS.hostGraceMs,
    );
    const settle = () => clearTimeout(timer);
    worker.addEventListener("error", (event) => {
      settle();
      const message = (event as ErrorEvent).message;
      reject(new Error(typeof message === "string" && message ? message : TEXTS.startFailed));
    });
    worker.addEventListener("message", (event) => {
      const data = (event as MessageEvent).data as WorkerReply;
      if (!data || data.id !== id) return;
      if (data.kind === "dispatch")
        void answer(data).then((body) => worker.postMessage({ kind: "dispatched", id, call: data.call, body: JSON.stringify(body) }));
      else if (data.kind === "done") {
        settle();
        resolve(data.outcome);
      } else if (data.kind === "failed") {
        settle();
        reject(new Error(data.error || TEXTS.startFailed));
      }
    });
    worker.postMessage({ kind: "run", id, source: checked.source, prelude: buildPrelude(blocked), limits, params: checked.params, wasmModule: module });
  }).finally(() => worker.terminate());

  stats.wallMs = Math.round(performance.now() - started);
  stats.truncated = outcome.truncated;
  const result: ExecuteResult = outcome.ok
    ? { ok: true, result: outcome.value, ...(outcome.text ? { text: true } : {}), logs: outcome.logs, spawned: { ids: spawned }, queries, stats }
    : { ok: false, error: outcome.error, logs: outcome.logs, spawned: { ids: spawned }, queries, stats };
  return media.length > 0 ? { kind: "tool-media", value: result, parts: media } : result;
}
