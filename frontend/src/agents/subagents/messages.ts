// Messages between agents on this computer: to the parent, to the siblings of
// one group, or to named agents, filed in the scheduler's mailboxes.
import type { LocalHandler } from "../tools/router";
import { recipients, validateNotify, type EmailSetting, type NotifyCall, type NotifyRole } from "../tools/notify";
import { isFinished, reportedStatus, type Message, type Scheduler } from "./scheduler";

export const MESSAGE_TEXTS = {
  noParent: "No agent started you, so there is no parent to notify.",
  toParent: "Sent to the agent that started you",
  noSiblings: "You have no siblings to notify.",
  nobodyBeside: "No agent beside you is still working, so only agents that start later will see this",
  beside: (n: number) => `Sent to the ${n} ${n === 1 ? "agent" : "agents"} beside you still working, and to any that start later`,
  self: "You cannot notify yourself. Take your own id out of to.",
  unknown: (id: string) => `${id} is not an agent you can notify.`,
  urgent: (id: string) =>
    `urgent is only for a message to your parent or to one of your own subagents, and ${id} is neither, so nothing was sent. Send it again without urgent.`,
  sentTo: (title: string) => `Sent to ${title}`,
  sentToMany: (n: number) => `Sent to ${n} agents`,
  untitled: "Untitled agent",
};

export interface SendAnswer {
  to: string[];
  reached?: number;
  summary: string;
}

type AgentCall = Extract<NotifyCall, { kind: "agents" }> | (Extract<NotifyCall, { kind: "audience" }> & { to: "parent" | "siblings" });

/** Files one validated message from `sender`; throws the refusal the model reads. */
export function sendMessage(s: Scheduler, sender: string, call: AgentCall): SendAnswer {
  const me = s.get(sender);
  const base = { from: sender, title: me?.title || MESSAGE_TEXTS.untitled, text: call.message, ...(call.urgent ? { urgent: true as const } : {}) };
  if (call.kind === "audience" && call.to === "parent") {
    if (!me?.parent) throw new Error(MESSAGE_TEXTS.noParent);
    s.post(me.parent, { ...base, kind: "parent" });
    return { to: [me.parent], summary: MESSAGE_TEXTS.toParent };
  }
  if (call.kind === "audience") {
    if (call.urgent) throw new Error(MESSAGE_TEXTS.urgent("siblings"));
    if (!me?.group) throw new Error(MESSAGE_TEXTS.noSiblings);
    const reached = s.snapshot().filter((r) => r.group === me.group && r.id !== sender && !isFinished(r)).length;
    s.post(me.group, { ...base, kind: "siblings" });
    return { to: [], reached, summary: reached === 0 ? MESSAGE_TEXTS.nobodyBeside : MESSAGE_TEXTS.beside(reached) };
  }
  const runs = s.snapshot();
  const parents = new Set(runs.map((r) => r.parent));
  if (call.to.includes(sender)) throw new Error(MESSAGE_TEXTS.self);
  const kinds: Message["kind"][] = [];
  for (const id of call.to) {
    const run = s.get(id);
    if (!run && !parents.has(id)) throw new Error(MESSAGE_TEXTS.unknown(id));
    const kind = me?.parent === id ? "parent" : run?.parent === sender ? "subagent" : "direct";
    if (call.urgent && kind === "direct") throw new Error(MESSAGE_TEXTS.urgent(id));
    kinds.push(kind);
  }
  call.to.forEach((id, i) => s.post(id, { ...base, kind: kinds[i]! }));
  const only = call.to.length === 1 ? call.to[0]! : undefined;
  return { to: call.to, summary: only !== undefined ? MESSAGE_TEXTS.sentTo(s.get(only)?.title || MESSAGE_TEXTS.untitled) : MESSAGE_TEXTS.sentToMany(call.to.length) };
}

/** The `notifyAgents` handler of the tool router for one agent. */
export function notifyAgentsHandler(s: Scheduler, sender: string, role: NotifyRole, emails?: EmailSetting): LocalHandler {
  return async (args) => {
    const call = validateNotify(args, recipients(role, emails));
    if ("error" in call) throw new Error(call.error);
    if (call.kind === "emails" || (call.kind === "audience" && call.to === "me")) throw new Error(MESSAGE_TEXTS.unknown(String(args.to)));
    return sendMessage(s, sender, call as AgentCall);
  };
}

/** The `agents` handler inside a script's fan-out: this computer's subagents of the caller. */
export function agentsHandler(s: Scheduler, caller: string): LocalHandler {
  return async () => ({
    agents: s
      .snapshot()
      .filter((r) => r.parent === caller)
      .map((r) => ({ agent: r.id, title: r.title, status: reportedStatus(r), ...(r.status === "error" && r.error ? { error: r.error } : {}) })),
  });
}
