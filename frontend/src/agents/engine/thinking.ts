import { inFamily, type EffortLevel } from "../../ai/catalogue";
import type { ModelProfile } from "../../ai/catalogue";

type Options = Record<string, Record<string, unknown>>;

const BUDGETS: Partial<Record<EffortLevel, number>> = { low: 1_024, medium: 2_048 };

function anthropic(model: string, level: EffortLevel): Record<string, unknown> {
  if (inFamily("adaptiveThinking", model)) {
    if (level === "off" && !inFamily("thinkingAlwaysOn", model)) return { thinking: { type: "disabled" } };
    const effort = level === "off" ? "low" : level;
    return { thinking: { type: "adaptive", display: "summarized" }, effort };
  }
  if (level === "off") return { thinking: { type: "disabled" } };
  return { thinking: { type: "enabled", budgetTokens: BUDGETS[level] ?? 16_384 } };
}

function google(model: string, level: EffortLevel): Record<string, unknown> {
  if (level === "off") return { thinkingConfig: { includeThoughts: false, thinkingLevel: "minimal" } };
  if (level === "low") return { thinkingConfig: { includeThoughts: true, thinkingLevel: "low" } };
  if (level === "medium")
    return { thinkingConfig: model.includes("flash-lite") ? { includeThoughts: true, thinkingLevel: "medium" } : { includeThoughts: true } };
  return { thinkingConfig: { includeThoughts: true, thinkingLevel: "high" } };
}

function openai(level: EffortLevel): Record<string, unknown> {
  if (level === "off") return { store: false, reasoningSummary: "auto", reasoningEffort: "low" };
  if (level === "medium") return {};
  return { reasoningEffort: level };
}

/** The provider options of a thinking level for a model. */
export function thinkingOptions(profile: Pick<ModelProfile, "id">, model: string, level: EffortLevel): Options {
  const options: Options = { veride: { x_zentrova_thinking: level }, zentrova: { x_zentrova_thinking: level } };
  if (profile.id === "anthropic") options.anthropic = anthropic(model, level);
  else if (profile.id === "google") options.google = google(model, level);
  else if (profile.id === "openai") options.openai = openai(level);
  return options;
}
