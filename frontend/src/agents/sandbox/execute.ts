import type { LocalHandler } from "../tools/router";
import type { Scope } from "../tools/catalogue";
import { scriptFunctionRunner, type FunctionRouting } from "./calls";
import { runExecute, type Grant, type SandboxWorker } from "./host";
import { sandboxModule, sandboxWorker } from "./page";

export interface ExecuteOptions extends FunctionRouting {
  grant?: Grant;
  workflows?: boolean;
  scopes?: readonly Scope[];
  spawn?: () => SandboxWorker;
  wasmModule?: () => Promise<WebAssembly.Module>;
}

/** The router's handler of `execute`: one script in a fresh sandbox worker. */
export function executeHandler(options: ExecuteOptions): LocalHandler {
  const call = scriptFunctionRunner(options);
  return (args) =>
    runExecute(args, {
      call,
      grant: options.grant,
      workflows: options.workflows,
      scopes: options.scopes,
      spawn: options.spawn ?? sandboxWorker,
      wasmModule: options.wasmModule ?? sandboxModule,
    });
}

/** Runs a script still being written once against empty answers, to learn the corpus searches it would run. */
export function dryRunQueries(code: string, options: Pick<ExecuteOptions, "spawn" | "wasmModule"> = {}) {
  return runExecute(
    { code },
    { call: async () => null, dryRun: true, grant: "full", spawn: options.spawn ?? sandboxWorker, wasmModule: options.wasmModule ?? sandboxModule },
  ).then(
    (result) => ("kind" in result ? (result.value as { queries: unknown[] }) : result).queries,
    () => [],
  );
}
