// The script functions that start and stop agents from this computer.
import { launchWorkflow, type LaunchContext } from "../workflows/launch";
import { isFinished, reportedStatus, type Scheduler } from "./scheduler";
import { spawnAgents, type SpawnContext } from "./spawn";

type Args = Record<string, unknown>;

export const notYours = (id: string) => `${id} is not a subagent this conversation started.`;

export function scriptAgentFunctions(options: { scheduler: Scheduler; caller: string; spawn?: SpawnContext; launch?: LaunchContext }) {
  const functions: Record<string, (args: Args) => Promise<unknown>> = {
    cancelAgent: async (args) => {
      const id = String(args.agent ?? "");
      const run = options.scheduler.get(id);
      if (!run || run.parent !== options.caller) throw new Error(notYours(id));
      if (!isFinished(run)) {
        // An active run ends once its turn has stopped; the answer waits for that.
        const ended = new Promise<void>((resolve) => {
          const check = () => {
            if (!isFinished(options.scheduler.get(id)!)) return;
            stop();
            resolve();
          };
          const stop = options.scheduler.subscribe(check);
        });
        options.scheduler.abort(id);
        await ended;
      }
      return { agent: id, status: reportedStatus(options.scheduler.get(id)!) };
    },
  };
  if (options.spawn) functions.spawnAgents = (args) => spawnAgents(args, options.spawn!);
  if (options.launch) functions.launchWorkflow = (args) => launchWorkflow(args, options.launch!);
  return functions;
}
