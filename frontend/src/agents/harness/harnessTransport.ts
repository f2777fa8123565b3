import type { SkillBundleEntry } from "../../skills/deviceStore";
import { HARNESS_SUBAGENT_LIMIT } from "../engine/places";
import type { SubagentPlace } from "../engine/transport";
import { ClaudeSession, claudeServers } from "./claude";
import { CodexSession } from "./codex";
import { harnessSkills, harnessSystemPrompt, isConstrained, startHarness, type HarnessSetup, type HarnessSetupInput } from "./harnessSetup";
import type { HarnessSession, HarnessSessionOptions, ResolvedHarness } from "./session";
import type { HarnessKind } from "./setup/harness";

/** The set-up of a turn in the form a session starts its program with. */
export async function resolveHarness(
  input: HarnessSetupInput,
  extra: { model?: string; workflows?: boolean; savedSkills?: () => Promise<SkillBundleEntry[]> } = {},
): Promise<ResolvedHarness & { setup: HarnessSetup }> {
  const setup = await startHarness(input);
  const saved = (await extra.savedSkills?.().catch(() => [])) ?? [];
  const base = {
    setup,
    binary: setup.binary,
    account: setup.account,
    ...(extra.model ? { model: extra.model } : {}),
    systemPrompt: harnessSystemPrompt({ role: input.role, workflows: extra.workflows, remote: input.conversation().remote }),
    skills: harnessSkills(saved),
    constrained: isConstrained(input.kind, setup.plan),
  };
  if (input.kind === "codex") return { ...base, mcpUrl: setup.server.url, mcpToken: setup.server.token, extraServers: setup.externalServers };
  const servers = claudeServers(setup.server.config, setup.externalServers);
  return { ...base, mcpConfig: servers.mcpConfig, ...(setup.externalServers.length > 0 ? { allowedTools: servers.allowedTools } : {}) };
}

export function createHarnessSession(kind: HarnessKind, options: HarnessSessionOptions): HarnessSession {
  return kind === "claude" ? new ClaudeSession(options) : new CodexSession(options);
}

/** Tells the scheduler that subagents of this selection run here through the program, two at a time. */
export function registerHarnessPlace(scheduler: { register(place: SubagentPlace): void }, selection: string, child: HarnessSession): void {
  scheduler.register({ limit: HARNESS_SUBAGENT_LIMIT, selection, transport: child });
}
