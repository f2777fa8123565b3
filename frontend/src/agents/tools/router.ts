import type { CloudClient } from "../../cloud/client";
import { isLocalId } from "../../local/ids";
import { TRASHED_DATABASE } from "../../local/errors";
import { isPlainObject } from "../messages/text";
import { fromBlocks } from "./results";

export const WAIT_IN_LOOP = "wait runs inside the agent loop.";
export const FAILED_CALL = "The tool call failed.";
export const CHILD_EMAIL =
  "Only the conversation the user is in can email other people. Send to: 'me', or notify your parent with to: 'parent' and let it decide who hears about this.";

export const unknownLocalId = (id: string) => `Unknown local id ${id}. Read it from its database first, or check listDatabases.`;
export const notForLocal = (tool: string) => `${tool} is not available for local databases.`;

export interface ActingAgent {
  agent?: string;
  turn?: string;
  holder?: string;
  seed?: unknown;
  remote?: boolean;
  database?: string;
}

export type LocalHandler = (args: Record<string, unknown>, call: { step: string; signal?: AbortSignal; inlineMedia: boolean }) => Promise<unknown>;

export interface RouterContext {
  cloud: Pick<CloudClient, "action">;
  agent: ActingAgent;
  /** The conversation's own database is stored on this computer. */
  localConversation?: boolean;
  /** Whether the conversation's database is present on this device. */
  hasDatabase?: (database: string) => boolean;
  isTrashed?: (database: string) => boolean;
  /** Handlers on this computer; a tool without one goes to the cloud where it may. */
  local: Partial<Record<"execute" | "learn" | "memorize" | "notifyAgents" | "agents" | "fetch" | "open" | "show" | "browse", LocalHandler>>;
  /** The subagent that still runs on this computer, which cannot e-mail. */
  localChild?: boolean;
  /** Inside a script's fan-out, `agents` lists this computer's subagents of the caller. */
  fanOut?: boolean;
  newStep?: () => string;
}

/** The first device-local id anywhere in the arguments. */
export function findLocalId(value: unknown, depth = 0): string | undefined {
  if (depth > 32) return undefined;
  if (isLocalId(value)) return value;
  if (Array.isArray(value)) {
    for (const v of value) {
      const found = findLocalId(v, depth + 1);
      if (found) return found;
    }
  } else if (isPlainObject(value))
    for (const v of Object.values(value)) {
      const found = findLocalId(v, depth + 1);
      if (found) return found;
    }
  return undefined;
}

/** A backend failure's own text, else the fixed one. */
export function toolErrorText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  if (isPlainObject(error) && typeof error.message === "string" && error.message) return error.message;
  return FAILED_CALL;
}

/** Runs one tool call where it belongs: on this computer, or in the cloud's tool bridge. */
export async function routeToolCall(
  name: string,
  input: unknown,
  ctx: RouterContext,
  options: { signal?: AbortSignal; inlineMedia?: boolean } = {},
): Promise<unknown> {
  const args = isPlainObject(input) ? input : {};
  const step = ctx.newStep?.() ?? crypto.randomUUID();
  const call = { step, signal: options.signal, inlineMedia: options.inlineMedia ?? true };
  const database = typeof args.database === "string" ? args.database : undefined;
  const localDb = isLocalId(database);
  if (database && ctx.isTrashed?.(database)) throw new Error(TRASHED_DATABASE);
  const here = (handler: LocalHandler | undefined) => (handler ? handler(args, call) : undefined);

  if (name === "wait") throw new Error(WAIT_IN_LOOP);
  if (name === "execute" && ctx.local.execute) return ctx.local.execute(args, call);
  if ((name === "learn" || name === "memorize") && !ctx.agent.remote && ctx.local[name]) return here(ctx.local[name]);
  if (name === "notify") {
    const to = args.to;
    const toAgents = to === "parent" || to === "siblings" || (Array.isArray(to) && to.length > 0 && to.every((t) => typeof t === "string" && !t.includes("@")));
    if (toAgents && ctx.local.notifyAgents) return ctx.local.notifyAgents(args, call);
    if (ctx.localChild) throw new Error(CHILD_EMAIL);
  }
  if (name === "agents" && ctx.fanOut && ctx.local.agents) return ctx.local.agents(args, call);
  if ((name === "fetch" || name === "open") && localDb && ctx.local[name]) return here(ctx.local[name]);
  if (name === "browse" && ctx.local.browse) return ctx.local.browse(args, call);
  if (name === "show" && ctx.localConversation) {
    const db = database ?? ctx.agent.database;
    if (!db || (ctx.hasDatabase && !ctx.hasDatabase(db))) throw new Error(`${name} could not find this conversation's database on this device.`);
    if (ctx.local.show) return ctx.local.show({ ...args, database: db }, call);
  }
  if (localDb) throw new Error(notForLocal(name));
  const local = findLocalId(args);
  if (local) throw new Error(unknownLocalId(local));
  return cloudTool(name, args, step, ctx);
}

/** Runs one tool in the cloud's tool bridge. */
export async function cloudTool(name: string, args: Record<string, unknown>, step: string, ctx: Pick<RouterContext, "cloud" | "agent">): Promise<unknown> {
  let result: unknown;
  try {
    result = await ctx.cloud.action("agent.bridge.runTool", { tool: name, arguments: args, step, ...ctx.agent });
  } catch (error) {
    throw new Error(toolErrorText(error));
  }
  if (isPlainObject(result) && result.ok === false) throw new Error(typeof result.error === "string" && result.error ? result.error : FAILED_CALL);
  return fromBlocks(result);
}
