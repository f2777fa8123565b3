// What a stop means on this page: the scheduler's runs, the workflows and the
// browsers of a conversation, and which conversations have something running.
import type { BrowserSessions } from "../browser/session";
import { isFinished, type Scheduler } from "../subagents/scheduler";
import type { ConversationHooks } from "./turn";

export interface PageParts {
  scheduler: Pick<Scheduler, "abort" | "snapshot">;
  workflows?: { stopConversation(parent: string): Promise<void> };
  browsers?: Pick<BrowserSessions, "ids" | "get" | "closeAgent">;
}

export function pageConversation(page: PageParts): ConversationHooks & { running(): string[] } {
  const warn = (error: unknown) => console.warn("[publish] could not stop the conversation's work", error);
  return {
    abortRuns: (agent) => {
      page.scheduler.abort(agent);
      page.workflows?.stopConversation(agent).catch(warn);
    },
    closeBrowsers: (agent) => void page.browsers?.closeAgent(agent).catch(warn),
    closeTurnBrowsers: (agent, turn) => void page.browsers?.closeAgent(agent, turn).catch(warn),
    running: () => {
      const agents: string[] = [];
      for (const run of page.scheduler.snapshot()) {
        if (isFinished(run)) continue;
        agents.push(run.parent);
        if (run.status === "queued") agents.push(run.id);
      }
      for (const id of page.browsers?.ids() ?? []) {
        const agent = page.browsers?.get(id)?.agent;
        if (agent) agents.push(agent);
      }
      return agents;
    },
  };
}
