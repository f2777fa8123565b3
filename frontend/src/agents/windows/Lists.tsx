import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { ChevronRight, Circle, Users } from "lucide-react";
import { useCloudQuery, useMutationCall } from "../../local/hooks";
import { Badge, Button } from "../../ui";
import { DATA } from "../engine/types";
import { realClock, scheduler as pageScheduler, type Clock, type Run, type Scheduler } from "../subagents/scheduler";
import { Avatar } from "./Avatar";
import {
  activityLine,
  age,
  droppedOrder,
  elapsed,
  filterAgents,
  lastData,
  orderAgents,
  readActivity,
  readSchedule,
  readTodos,
  scheduleLine,
  SUBAGENT_LABELS,
  SUBAGENT_TEXTS,
  subagentRows,
  type PreviousAgent,
  type SubagentRow,
} from "./lists";

interface Message {
  role: string;
  parts: readonly unknown[];
}

/** The clock's time, read afresh every `every` ms while `on`. */
export function useNow(clock: Clock, every: number, on = true): number {
  const [now, setNow] = useState(() => clock.now());
  useEffect(() => {
    if (!on) return;
    let handle: unknown;
    const tick = () => {
      setNow(clock.now());
      handle = clock.setTimeout(tick, every);
    };
    handle = clock.setTimeout(tick, every);
    return () => clock.clearTimeout(handle);
  }, [clock, every, on]);
  return on ? now : clock.now();
}

const NO_RUNS: Run[] = [];

function useRuns(s: Scheduler | null): readonly Run[] {
  const snapshot = useMemo(() => {
    let last: Run[] = NO_RUNS;
    let version = -1;
    let seen = 0;
    return {
      subscribe: (l: () => void) => (s ? s.subscribe(() => (seen++, l())) : () => {}),
      get: () => {
        if (!s) return NO_RUNS;
        if (version !== seen) {
          version = seen;
          last = s.snapshot();
        }
        return last;
      },
    };
  }, [s]);
  return useSyncExternalStore(snapshot.subscribe, snapshot.get);
}

const STATUS_BADGE: Record<SubagentRow["status"], "neutral" | "primary" | "success" | "destructive"> = { pending: "neutral", running: "primary", completed: "success", failed: "destructive" };

function SubagentLine({ row, now }: { row: SubagentRow; now: number }) {
  const label = row.asking ? SUBAGENT_TEXTS.waiting : row.waiting ? SUBAGENT_TEXTS.resting : SUBAGENT_LABELS[row.status];
  return (
    <li title={row.status === "failed" && row.error ? `${row.name}: ${row.error}` : undefined} data-status={row.status} className="flex h-8 min-w-0 items-center gap-2 px-3 text-sm">
      <span dir="auto" className="min-w-0 flex-1 truncate">{row.name}</span>
      {row.status === "running" && row.startedAt !== undefined && <span className="shrink-0 text-xs text-muted-foreground tabular-nums">{elapsed(now - row.startedAt)}</span>}
      <Badge variant={row.asking ? "warning" : STATUS_BADGE[row.status]}>{label}</Badge>
    </li>
  );
}

// A fold's heading row: the chevron turns with the fold, the count says how much is inside.
const FOLD = "group/fold rounded-lg border border-border bg-surface";
const FOLD_SUMMARY = "flex h-9 cursor-pointer list-none items-center gap-2 rounded-lg px-3 select-none hover:bg-accent [&::-webkit-details-marker]:hidden";
const FOLD_CHEVRON = "size-3.5 shrink-0 text-muted-foreground transition-transform group-open/fold:rotate-90";

/** The conversation's subagents: this computer's runs, else the reply's report, else the cloud's children. */
export function SubagentsPanel({ agent, messages, scheduler = pageScheduler, clock = realClock }: { agent: string; messages: readonly Message[]; scheduler?: Scheduler | null; clock?: Clock }) {
  const runs = useRuns(scheduler);
  const reported = lastData(messages, DATA.subagents);
  const local = subagentRows({ parent: agent, runs, reported });
  const children = useCloudQuery<unknown[] | null>("agents:getChildren", local.length === 0 ? { agent } : "skip");
  const rows = local.length > 0 ? local : subagentRows({ parent: agent, runs: [], children });
  const now = useNow(clock, 1_000, rows.some((r) => r.status === "running"));
  const plain = rows.filter((r) => !r.workflow);
  const workflow = rows.filter((r) => r.workflow);
  if (rows.length === 0)
    // Headed even when empty, so its empty line reads as about subagents, not about the conversation.
    return (
      <section aria-label={SUBAGENT_TEXTS.subagents} className="flex h-9 min-w-0 items-center gap-2 rounded-lg border border-dashed border-border px-3">
        <Users aria-hidden className="size-3.5 shrink-0 text-muted-foreground" />
        <h4 className="m-0 text-sm font-medium">{SUBAGENT_TEXTS.subagents}</h4>
        <p className="m-0 min-w-0 flex-1 truncate text-right text-xs text-muted-foreground">{SUBAGENT_TEXTS.empty}</p>
      </section>
    );
  const title = plain.length > 0 ? SUBAGENT_TEXTS.subagents : SUBAGENT_TEXTS.workflow;
  return (
    <section aria-label={SUBAGENT_TEXTS.subagents}>
      <details open className={FOLD}>
        <summary className={FOLD_SUMMARY}>
          <ChevronRight aria-hidden className={FOLD_CHEVRON} />
          <Users aria-hidden className="size-3.5 shrink-0 text-muted-foreground" />
          <h4 className="m-0 min-w-0 flex-1 truncate text-sm font-medium">{title}</h4>
          <Badge>{rows.length}</Badge>
        </summary>
        <div className="border-t border-border py-1">
          {plain.length > 0 && <ul className="m-0 list-none p-0">{plain.map((r) => <SubagentLine key={r.id} row={r} now={now} />)}</ul>}
          {workflow.length > 0 && (
            <>
              {plain.length > 0 && <h4 className="m-0 px-3 pt-2 pb-1 text-xs font-medium text-muted-foreground">{SUBAGENT_TEXTS.workflow}</h4>}
              <ul className="m-0 list-none p-0">{workflow.map((r) => <SubagentLine key={r.id} row={r} now={now} />)}</ul>
            </>
          )}
        </div>
      </details>
    </section>
  );
}

/** Open to-dos shown before the rest fold away. */
export const TODOS_SHOWN = 5;

export function TodoList({ messages }: { messages: readonly Message[] }) {
  const [all, setAll] = useState(false);
  const open = readTodos(lastData(messages, DATA.todos)).filter((t) => !t.done);
  if (open.length === 0) return null;
  const shown = all ? open : open.slice(0, TODOS_SHOWN);
  const hidden = open.length - shown.length;
  return (
    <section aria-label="To-dos" className="rounded-lg border border-border bg-surface px-3 py-2">
      <ul className="m-0 flex list-none flex-col gap-1 p-0 text-sm">
        {shown.map((t, i) => (
          <li key={`${i}:${t.text}`} className="flex min-w-0 items-start gap-2">
            <Circle aria-hidden className="mt-1 size-3 shrink-0 text-muted-foreground" />
            <span dir="auto" className="min-w-0 break-words">{t.text}</span>
          </li>
        ))}
      </ul>
      {hidden > 0 && (
        <Button variant="link" size="sm" className="mt-1" onClick={() => setAll(true)}>
          {SUBAGENT_TEXTS.more(hidden)}
        </Button>
      )}
      {all && open.length > TODOS_SHOWN && (
        <Button variant="link" size="sm" className="mt-1" onClick={() => setAll(false)}>
          {SUBAGENT_TEXTS.showLess}
        </Button>
      )}
    </section>
  );
}

export function ActivityRow({ agent, now, onOpen }: { agent: Record<string, unknown> & { _id: string; title?: string }; now: number; onOpen?(id: string): void }) {
  return (
    <li>
      <button type="button" onClick={() => onOpen?.(agent._id)}>
        <Avatar seed={agent._id} size={20} />
        <span>{agent.title || "New agent"}</span>
      </button>
      <span>{activityLine(readActivity(agent), now)}</span>
    </li>
  );
}

export function ScheduleRow({ schedule }: { schedule: Record<string, unknown> & { _id: string; title?: string; name?: string } }) {
  return (
    <li>
      <span>{schedule.title ?? schedule.name ?? ""}</span> <span>{scheduleLine(readSchedule(schedule))}</span>
    </li>
  );
}

/** The schedules of a database. */
export function ScheduleList({ database }: { database: string }) {
  const schedules = useCloudQuery<(Record<string, unknown> & { _id: string })[] | null>("schedules:getMany", { database });
  if (!Array.isArray(schedules) || schedules.length === 0) return null;
  return <ul aria-label="Schedules">{schedules.map((s) => <ScheduleRow key={s._id} schedule={s} />)}</ul>;
}

export const PREVIOUS_TEXTS = { empty: "No previous agents yet.", noMatches: "No matches", search: "Search agents" } as const;

type Listed = PreviousAgent & { lastMessageAt?: number };

/** A database's earlier agents, in the order the user dragged them into. */
export function PreviousAgents({ database, onOpen, clock = realClock }: { database: string; onOpen?(agent: string): void; clock?: Clock }) {
  const agents = useCloudQuery<Listed[] | null>("agents:getManyByDatabase", { database, limit: 100 });
  const mutate = useMutationCall();
  const [search, setSearch] = useState("");
  const [moved, setMoved] = useState<Record<string, number>>({});
  const [dragging, setDragging] = useState<string | null>(null);
  const now = clock.now();
  const ordered = orderAgents((Array.isArray(agents) ? agents : []).map((a) => (a._id in moved ? { ...a, order: moved[a._id] } : a)));
  const shown = filterAgents(ordered, search);

  const drop = (to: number) => {
    const id = dragging;
    setDragging(null);
    if (!id) return;
    const order = droppedOrder(ordered, id, to);
    setMoved((m) => ({ ...m, [id]: order }));
    void mutate("agents:updateOrder", { agent: id, order }).catch((error) => console.warn("[agent] could not save the order of agents", error));
  };

  if (agents === undefined) return <div aria-busy="true" />;
  return (
    <section aria-label="Previous agents">
      <input type="search" aria-label={PREVIOUS_TEXTS.search} placeholder={PREVIOUS_TEXTS.search} value={search} onChange={(e) => setSearch(e.target.value)} />
      {ordered.length === 0 ? (
        <p>{PREVIOUS_TEXTS.empty}</p>
      ) : shown.length === 0 ? (
        <p>{PREVIOUS_TEXTS.noMatches}</p>
      ) : (
        <ul>
          {shown.map((a) => {
            const index = ordered.findIndex((x) => x._id === a._id);
            const troubled = a.state === "failed" || a.state === "stopped";
            return (
              <li
                key={a._id}
                draggable
                data-agent={a._id}
                onDragStart={() => setDragging(a._id)}
                onDragOver={(e) => e.preventDefault()}
                onDrop={(e) => {
                  e.preventDefault();
                  // The dragged row takes the place of the row it is dropped on, whichever way it moved.
                  drop(index);
                }}
              >
                <button type="button" onClick={() => onOpen?.(a._id)}>
                  <Avatar seed={a._id} size={20} />
                  <span>{a.title || "New agent"}</span>
                  {troubled && <span aria-label={a.state === "failed" ? "Failed" : "Stopped"}> !</span>}
                </button>
                {a.lastMessageAt !== undefined && <time>{age(now - a.lastMessageAt)}</time>}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
