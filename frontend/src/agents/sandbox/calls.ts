import type { CloudClient } from "../../cloud/client";
import { TRASHED_DATABASE } from "../../local/errors";
import { isLocalId } from "../../local/ids";
import type { LocalRouter } from "../../local/router";
import { isPlainObject } from "../messages/text";
import { fromBlocks } from "../tools/results";
import { FAILED_CALL, findLocalId, notForLocal, toolErrorText, unknownLocalId, type ActingAgent } from "../tools/router";
import { SCRIPT_FUNCTIONS } from "./functions";
import { LOCAL_FUNCTIONS, type LocalCalls, type TrashItem } from "./localFunctions";
import { trashLabel } from "../../local/history/labels";
import type { PatentAnswer } from "../../patent/document";
import { argumentRefusal } from "./functions";

type Args = Record<string, unknown>;

export interface FunctionRouting {
  cloud: Pick<CloudClient, "action">;
  agent: ActingAgent;
  /** The page's local-data router, for databases stored on this device. */
  local?: LocalRouter;
  newStep?: () => string;
  /** Functions that start and stop agents on this computer (spawnAgents, launchWorkflow, cancelAgent). */
  agentFunctions?: Partial<Record<string, (args: Args) => Promise<unknown>>>;
  /** Reads a patent's document from the corpus (the claims a chart charts). */
  patentDocuments?: (number: string) => Promise<PatentAnswer>;
}

const withCode = (message: string, code: unknown) => Object.assign(new Error(message), typeof code === "string" ? { code } : {});

/** Whose one action a script function's writes are: the step they share on the undo stack, and the agent that made them. */
export interface ActingCall {
  step: string;
  agent?: string;
}

const isTrashed = (entry: { deletedAt?: number | null }) => entry.deletedAt !== undefined && entry.deletedAt !== null;

/** What the trash of this device holds: trashed databases and folders, and each live database's deleted items. */
export async function localTrash(router: LocalRouter): Promise<TrashItem[]> {
  const data = router.data;
  const items: TrashItem[] = [];
  for (const d of data.databases) if (isTrashed(d)) items.push({ operation: d.id, kind: "database", label: `Database ${d.name}`, deletedAt: d.deletedAt! });
  const trashedFolders = new Set(data.folders.filter(isTrashed).map((f) => f.id));
  // A folder trashed with its parent comes back with it, so only the outermost one is listed.
  for (const f of data.folders)
    if (isTrashed(f) && !(f.parent && trashedFolders.has(f.parent))) items.push({ operation: f.id, kind: "folder", label: `Folder ${f.name}`, deletedAt: f.deletedAt! });
  for (const d of data.databases) {
    if (isTrashed(d)) continue;
    await data.scanTrash(d.id);
    for (const e of data.trashEntries.get(d.id) ?? [])
      items.push({
        operation: `${d.id}:${e._id}`,
        kind: String(e.trash.kind ?? ""),
        label: trashLabel(e.trash),
        deletedAt: e.deletedAt,
        database: d.id,
        ...(typeof e.agent === "string" ? { agent: e.agent } : {}),
      });
  }
  return items.sort((a, b) => b.deletedAt - a.deletedAt);
}

/** The local-data layer as the local functions use it; with `by`, every write joins that step under that agent. */
export function localCalls(router: LocalRouter, by?: ActingCall, patent?: FunctionRouting["patentDocuments"]): LocalCalls {
  const stepped = (args: Args) => (by ? { ...args, step: by.step } : args);
  const writer = by ? { agent: by.agent } : {};
  return {
    query: (name, args) => router.runLocalQuery(name, args),
    mutation: (name, args) => router.runLocalMutation(name, stepped(args), writer),
    store: (db, name, params) => router.data.client.query(db, name, params),
    lists: () => ({ databases: router.data.databases, folders: router.data.folders, tags: router.data.tags }),
    media: (db, key) => router.data.client.mediaGetBytes(db, key),
    action: (name, args) => router.runLocalAction(name, stepped(args), writer),
    registry: (name, args) => router.data.mutate(name, args, false, by?.agent),
    trash: () => localTrash(router),
    ...(patent ? { patent } : {}),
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
    // A function of no database (a corpus search, a webset) is the cloud's even in a device-local conversation.
    const db = given ?? (takesDatabase || LOCAL_FUNCTIONS[name] ? routing.agent.database : undefined);
    // One step per function call wherever it runs, so one undo takes back all the call wrote.
    const step = () => routing.newStep?.() ?? crypto.randomUUID();
    if (isLocalId(db)) {
      const local = LOCAL_FUNCTIONS[name];
      if (!local || !routing.local) throw withCode(notForLocal(name), "unavailable");
      if (routing.local.data.isTrashed(db)) throw new Error(TRASHED_DATABASE);
      const args = takesDatabase ? { ...input, database: db } : input;
      const refusal = argumentRefusal(name, args);
      if (refusal) throw withCode(refusal, "failed");
      return local.run(args, localCalls(routing.local, { step: step(), agent: routing.agent.agent }, routing.patentDocuments));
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
