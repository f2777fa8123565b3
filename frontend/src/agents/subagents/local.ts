// What a turn on this computer has of the scheduler: `wait` over its subagents, messages to other agents, and
// the messages that reached its mailbox. A root conversation reads its own mailbox; a subagent reads through
// its run, which also frees its place while it waits.
import type { Notification, WaitExtras } from "../engine/types";
import type { NotifyCall } from "../tools/notify";
import { sendMessage } from "./messages";
import { realClock, type Clock, type Message, type RunContext, type Scheduler } from "./scheduler";
import { schedulerWaitWorld, waitHandler } from "./waitWorld";

export interface LocalAgentOptions {
  scheduler: Scheduler;
  role: "root" | "child";
  /** The conversation's id; a new conversation has one only once it is stored. */
  caller: () => string | undefined;
  parent?: string;
  /** A message of the user waits for the turn to end. */
  userQueued?: () => boolean;
  /** A subagent's run: its mailbox and its place. */
  run?: Pick<RunContext, "receive" | "peek" | "heard" | "suspend">;
  clock?: Clock;
}

export interface LocalAgentTools {
  wait(input: unknown, call: { toolCallId: string; signal?: AbortSignal } & Partial<WaitExtras>): Promise<unknown>;
  send(call: NotifyCall): Promise<unknown>;
  receive(): Notification[];
}

/** What a root conversation has heard and what its waits reported done, across its turns on this page. */
const roots = new Map<string, { heard: number; reported: Set<string> }>();
const rootState = (id: string) => {
  let s = roots.get(id);
  if (!s) roots.set(id, (s = { heard: 0, reported: new Set() }));
  return s;
};

const asNotification = (m: Message): Notification => ({ id: m.id, from: m.from, title: m.title, kind: m.kind, text: m.text, sentAt: m.sentAt });

const NO_ID = "This conversation is not stored yet, so it cannot wait or send messages.";

/** The scheduler's side of one turn; made as the turn starts, so `started` counts the work it spawns. */
export function localAgentTools(o: LocalAgentOptions): LocalAgentTools {
  const clock = o.clock ?? realClock;
  const since = clock.now();
  const childReported = new Set<string>();
  const caller = () => {
    const id = o.caller();
    if (!id) throw new Error(NO_ID);
    return id;
  };
  const unread = (id: string): Message[] => (o.run ? o.run.peek(o.run.heard()) : o.scheduler.peek(id, rootState(id).heard));
  const started = (id: string) =>
    o.scheduler
      .snapshot()
      .filter((r) => r.parent === id && r.queuedAt >= since)
      .map((r) => r.id);
  return {
    wait(input, call) {
      const id = caller();
      const world = schedulerWaitWorld({
        scheduler: o.scheduler,
        role: o.role,
        caller: id,
        parent: o.parent,
        userQueued: () => o.userQueued?.() ?? false,
        unread: () => unread(id),
        settle: call.settle,
        suspend: o.run ? (work) => o.run!.suspend(work) : undefined,
      });
      if (call.emit) world.emit = call.emit;
      const reported = o.run ? childReported : rootState(id).reported;
      return waitHandler({ world, started: () => started(id), reported, clock })(input, call);
    },
    async send(call) {
      return sendMessage(o.scheduler, caller(), call as Parameters<typeof sendMessage>[2]);
    },
    receive() {
      if (o.run) return o.run.receive().map(asNotification);
      const id = o.caller();
      if (!id) return [];
      const state = rootState(id);
      const { items, heard } = o.scheduler.receive(id, state.heard);
      state.heard = heard;
      return items.map(asNotification);
    },
  };
}
