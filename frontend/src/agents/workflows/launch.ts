// The `launchWorkflow` script function: a plan from one dry round, or a
// checked script created in the cloud and driven from this computer.
import { cutChars } from "../messages/text";
import { checkScript } from "./checks";
import { offeredModels, type WorkflowDriver, type WorkflowStore } from "./driver";
import { WORKFLOW_LIMITS, WORKFLOW_TEXTS } from "./limits";
import type { RoundInput } from "./rounds";
import type { RoundOutcome } from "./round";

export interface LaunchContext {
  store: WorkflowStore;
  driver: WorkflowDriver;
  round(input: RoundInput): Promise<RoundOutcome>;
  /** The launching conversation. */
  parent: string;
  /** The reply's saved turn; a workflow needs one. */
  turn?: string;
  /** How this device stands with the cloud. */
  connection: "connected" | "connecting" | "offline";
  selection?: string;
}

const DRY = { seed: 1, createdAt: 0 };

const planPrompt = (p: string) => (p.length > WORKFLOW_LIMITS.planPrompt ? `${cutChars(p, WORKFLOW_LIMITS.planPrompt)}…` : p);

export async function launchWorkflow(input: Record<string, unknown>, ctx: LaunchContext): Promise<unknown> {
  const script = checkScript(input.script);
  const args = input.args === undefined ? null : input.args;
  const dry = await ctx.round({ source: script, journal: [], args, ...DRY });
  if (input.plan === true) {
    const requests = dry.kind === "park" || dry.kind === "failed" ? dry.requests : [];
    const ids = offeredModels(ctx.selection);
    const bad = requests.find((r) => r.model !== null && !(ids ?? []).includes(r.model));
    const error = dry.kind === "failed" ? dry.error : bad ? { message: WORKFLOW_TEXTS.badModel(bad.model!, ids?.join(", ") ?? WORKFLOW_TEXTS.noProviderIds), code: "bad-model" } : undefined;
    return {
      plan: {
        ok: error === undefined,
        ...(error ? { error: error.message, code: error.code } : {}),
        phase: dry.phase,
        agents: requests.map((r) => ({ prompt: planPrompt(r.prompt), model: r.model, ...(r.label !== undefined ? { label: r.label } : {}) })),
        note: dry.kind === "done" && dry.orphans === 0 ? WORKFLOW_TEXTS.planEmpty : WORKFLOW_TEXTS.planNote,
        logs: dry.logs,
      },
    };
  }
  if (dry.kind === "failed" && (dry.error.code === "syntax-error" || dry.error.code === "prelude-failed")) throw new Error(dry.error.message);
  if (!ctx.turn) throw new Error(WORKFLOW_TEXTS.noTurn);
  if (ctx.connection === "connecting") throw new Error(WORKFLOW_TEXTS.connecting);
  if (ctx.connection === "offline") throw new Error(WORKFLOW_TEXTS.offline);
  const id = await ctx.store.create({ parent: ctx.parent, script, args: JSON.stringify(args) });
  if (typeof id !== "string" || id === "") throw new Error(WORKFLOW_TEXTS.failed);
  ctx.driver.drive(id);
  return { workflow: id };
}
