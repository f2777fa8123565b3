import type { CloudClient } from "../../cloud/client";
import { TRASHED_DATABASE } from "../../local/errors";
import { isLocalId } from "../../local/ids";
import type { LocalRouter } from "../../local/router";
import { isPlainObject } from "../messages/text";
import { fromBlocks } from "../tools/results";
import { FAILED_CALL, findLocalId, notForLocal, toolErrorText, unknownLocalId, type ActingAgent } from "../tools/router";
import { SCRIPT_FUNCTIONS } from "./functions";
import { LOCAL_FUNCTIONS, type LocalCalls } from "./localFunctions";

type Args = Record<string, unknown>;

export interface FunctionRouting {
  cloud: Pick<CloudClient, "action">;
  agent: ActingAgent;
  /** The page's local-data router, for databases stored on this device. */
  local?: LocalRouter;
  newStep?: () => string;
  /** Functions that start and stop agents on this computer (spawnAgents, launchWorkflow, cancelAgent). */
  agentFunctions?: Partial<Record<string, (args: Args) => Promise<unknown>>>;
}

const withCode = (message: string, code: unknown) => Object.assign(new Error(message), typeof code === "string" ? { code } : {});

/** Whose one action a script function's writes are: the step they share on the undo stack, and the agent that made them. */
export interface ActingCall {
  step: string;
  agent?: string;
}

/** The local-data layer as the local functions use it; with `by`, every write joins that step under that agent. */
export function localCalls(router: LocalRouter, by?: ActingCall): LocalCalls {
  return {
    query: (name, args) => router.runLocalQuery(name, args),
    mutation: (name, args) => (by ? router.runLocalMutation(name, { ...args, step: by.step }, { agent: by.agent }) : router.runLocalMutation(name, args)),
    store: (db, name, params) => router.data.client.query(db, name, params),
    lists: () => ({ databases: router.data.databases, folders: router.data.folders, tags: router.data.tags }),
    media: (db, key) => router.data.client.mediaGetBytes(db, key),
  };
}

/**
 * Runs script functions where they belong: a device-local database's through
 * the local-data layer, everything else through the cloud's function bridge.
 */
export function scriptFunctionRunner(routing: FunctionRouting): (name: string, args: Args) => Promise<unknown> {
  return async (name, input) => {
    const f = SCRIPT_FUNCTIONS[name];
    if (!f) throw withCode(`Tool ${name} cannot be called from a script.`, "not-callable");
    const here = routing.agentFunctions?.[name];
    if (here) return here(input);
    const takesDatabase = "database" in f.inputSchema.properties;
    const given = typeof input.database === "string" ? input.database : undefined;
    const db = given ?? routing.agent.database;
    // One step per function call wherever it runs, so one undo takes back all the call wrote.
    const step = () => routing.newStep?.() ?? crypto.randomUUID();
    if (isLocalId(db)) {
      const local = LOCAL_FUNCTIONS[name];
      if (!local || !routing.local) throw withCode(notForLocal(name), "unavailable");
      if (routing.local.data.isTrashed(db)) throw new Error(TRASHED_DATABASE);
      return local.run(takesDatabase ? { ...input, database: db } : input, localCalls(routing.local, { step: step(), agent: routing.agent.agent }));
    }
    const localId = findLocalId(input);
    if (localId) throw new Error(unknownLocalId(localId));
    let result: unknown;
    try {
      result = await routing.cloud.action("agent.bridge.runFunction", { function: name, arguments: input, step: step(), ...routing.agent });
    } catch (error) {
      throw withCode(toolErrorText(error), isPlainObject(error) || error instanceof Error ? (error as { code?: unknown }).code : undefined);
    }
    if (isPlainObject(result) && result.ok === false)
      throw withCode(typeof result.error === "string" && result.error ? result.error : typeof result.message === "string" && result.message ? result.message : FAILED_CALL, result.code);
    return fromBlocks(result);
  };
}
