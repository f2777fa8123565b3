// The `spawnAgents` script function: every agent of the call is checked before
// any is created, so a refused call starts nothing.
import { parseSelection, providerModels, selectionText } from "../../ai/catalogue";
import { cutChars, isPlainObject } from "../messages/text";
import { titleFromText } from "../messages/title";
import { placeOf, reportedStatus, type NewRun, type Scheduler } from "./scheduler";

export const SPAWN_LIMITS = { agents: 25, prompt: 8_192, label: 120 } as const;

export const SPAWN_TEXTS = {
  none: "Give at least one agent to spawn.",
  tooMany: (n: number) => `At most ${SPAWN_LIMITS.agents} agents per call, and you asked for ${n}. Split the work across several calls.`,
  noPrompt: "Every agent needs a prompt.",
  longPrompt: "One of the prompts is too long. Point the subagent at the records to read instead of pasting them.",
  modelType: "An agent's model must be a model id.",
  badModel: (model: string, ids: string) => `${model} is not a model a subagent can run on here. Omit model, or pass one of: ${ids}.`,
  noSelection: "A subagent cannot be given a model of its own in this run. Omit model.",
  labelType: "An agent's label must be text.",
  noWindow: "This chat has no agent window yet, so a subagent has nowhere to report. Do the work yourself in this turn instead.",
};

export interface SpawnContext {
  scheduler: Scheduler;
  parent: string;
  database?: string;
  inherited?: unknown;
  /** The parent's model selection, in its text form. */
  selection?: string;
  /** The place the children run on; their selection when absent. */
  runner?: string;
  /** Whether the conversation has an agent window to report to. */
  window: boolean;
  /** Creates the children (in the cloud, or locally for a device-local conversation). */
  create(children: { title: string; prompt: string; selection: string }[]): Promise<{ agents: { agent: string; turn?: string }[]; group: string }>;
}

export interface SpawnRequest {
  prompt: string;
  model?: string;
  label?: string;
}

/** A child's title: its label, else one made from its prompt, else "<word> <n>". */
export function childTitle(label: string | undefined, prompt: string, n: number, word = "Subagent"): string {
  const cut = label === undefined ? "" : cutChars(label.trim(), SPAWN_LIMITS.label);
  return cut || titleFromText(prompt) || `${word} ${n}`;
}

/** The checked requests, or the refusal. */
export function checkSpawn(args: Record<string, unknown>, selection: string | undefined): SpawnRequest[] {
  const list = Array.isArray(args.agents) ? args.agents : [];
  if (list.length === 0) throw new Error(SPAWN_TEXTS.none);
  if (list.length > SPAWN_LIMITS.agents) throw new Error(SPAWN_TEXTS.tooMany(list.length));
  const parsed = selection ? parseSelection(selection) : null;
  return list.map((raw) => {
    const a = isPlainObject(raw) ? raw : {};
    if (typeof a.prompt !== "string" || a.prompt.trim() === "") throw new Error(SPAWN_TEXTS.noPrompt);
    if (a.prompt.length > SPAWN_LIMITS.prompt) throw new Error(SPAWN_TEXTS.longPrompt);
    if (a.model !== undefined && a.model !== null) {
      if (typeof a.model !== "string") throw new Error(SPAWN_TEXTS.modelType);
      if (!parsed) throw new Error(SPAWN_TEXTS.noSelection);
      const ids = providerModels(parsed.provider).map((m) => m.id);
      if (!ids.includes(a.model)) throw new Error(SPAWN_TEXTS.badModel(a.model, ids.join(", ")));
    }
    if (a.label !== undefined && a.label !== null && typeof a.label !== "string") throw new Error(SPAWN_TEXTS.labelType);
    return { prompt: a.prompt, ...(typeof a.model === "string" ? { model: a.model } : {}), ...(typeof a.label === "string" ? { label: a.label } : {}) };
  });
}

/** The parent's selection with its model replaced. */
export function withModel(selection: string, model: string | undefined): string {
  const parsed = model ? parseSelection(selection) : null;
  return parsed ? selectionText({ ...parsed, model: model! }) : selection;
}

export async function spawnAgents(args: Record<string, unknown>, ctx: SpawnContext) {
  const requests = checkSpawn(args, ctx.selection);
  if (!ctx.window) throw new Error(SPAWN_TEXTS.noWindow);
  const children = requests.map((r, i) => ({
    title: childTitle(r.label, r.prompt, i + 1),
    prompt: r.prompt,
    selection: withModel(ctx.selection ?? "", r.model),
  }));
  const created = await ctx.create(children);
  const runs: NewRun[] = children.map((c, i) => ({
    id: created.agents[i]!.agent,
    ...(created.agents[i]!.turn ? { turn: created.agents[i]!.turn } : {}),
    parent: ctx.parent,
    database: ctx.database,
    inherited: ctx.inherited,
    title: c.title,
    prompt: c.prompt,
    selection: c.selection,
    ...(ctx.runner ? { runner: ctx.runner } : {}),
    group: created.group,
  }));
  ctx.scheduler.enqueue(runs);
  const place = placeOf(runs[0]!);
  return {
    agents: runs.map((r) => ({ agent: r.id, title: r.title, status: reportedStatus(ctx.scheduler.get(r.id) ?? { status: "queued" }) })),
    runners: ctx.scheduler.usage(place),
  };
}
