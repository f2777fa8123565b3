import { isPlainObject } from "../messages/text";
import type { Run } from "../subagents/scheduler";

const SECOND = 1_000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** A running row's time so far: "42s", "3m 5s", "1h 2m". */
export function elapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / SECOND));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

const plural = (n: number, unit: string) => `${n} ${unit}${n === 1 ? "" : "s"}`;

/** Time until something: "5 min", "2 hours", "3 days". */
export function duration(ms: number): string {
  if (ms < HOUR) return `${Math.max(1, Math.round(ms / MINUTE))} min`;
  if (ms < DAY) return plural(Math.floor(ms / HOUR), "hour");
  return plural(Math.floor(ms / DAY), "day");
}

/** Time since something, at least a minute: "3m ago", "3h ago", "2d ago". */
export function age(ms: number): string {
  if (ms < HOUR) return `${Math.max(1, Math.floor(ms / MINUTE))}m ago`;
  if (ms < DAY) return `${Math.floor(ms / HOUR)}h ago`;
  return `${Math.floor(ms / DAY)}d ago`;
}

// ---- subagents ----

export type SubagentStatus = "pending" | "running" | "completed" | "failed";

export const SUBAGENT_LABELS: Record<SubagentStatus, string> = { pending: "Pending", running: "In progress", completed: "Completed", failed: "Failed" };

export const SUBAGENT_TEXTS = {
  empty: "No agents started yet.",
  subagents: "Subagents",
  workflow: "Workflow agents",
  waiting: "Waiting for your answer",
  /** A run resting in a wait, or waiting for its place back. */
  resting: "Waiting",
  showLess: "Show less",
  more: (n: number) => `+ ${n} more to-do${n === 1 ? "" : "s"}`,
} as const;

export interface SubagentRow {
  id: string;
  name: string;
  status: SubagentStatus;
  error?: string;
  startedAt?: number;
  endedAt?: number;
  workflow: boolean;
  /** A cloud child waiting on the user. */
  asking: boolean;
  /** Under way but not working now: in a wait or a question. */
  waiting: boolean;
}

function readStatus(v: unknown): SubagentStatus {
  switch (v) {
    case "completed":
    case "done":
    case "finished":
      return "completed";
    case "failed":
    case "error":
    case "aborted":
    case "stopped":
      return "failed";
    case "running":
    case "active":
    case "waiting":
    case "queued":
    case "idle":
    case "in_progress":
    case "working":
      return "running";
    default:
      return "pending";
  }
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const str = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);

function readRow(v: unknown, index: number): SubagentRow | null {
  if (!isPlainObject(v)) return null;
  const id = str(v.id) ?? str(v._id) ?? str(v.agent) ?? `row-${index}`;
  return {
    id,
    name: str(v.title) ?? str(v.name) ?? "Agent",
    status: readStatus(v.status ?? v.state),
    error: str(v.error),
    startedAt: num(v.startedAt),
    endedAt: num(v.endedAt),
    workflow: v.workflow === true || typeof v.workflow === "string" || v.kind === "workflow",
    asking: v.waitingOnUser === true || (Array.isArray(v.questions) && v.questions.length > 0),
    waiting: (v.status ?? v.state) === "waiting" || (v.status ?? v.state) === "idle",
  };
}

const fromRun = (r: Run): SubagentRow => ({
  id: r.id,
  name: r.title || "Agent",
  // Queued and waiting runs count as under way: they hold their place in the run.
  status: r.status === "done" ? "completed" : r.status === "error" ? "failed" : "running",
  error: r.error,
  startedAt: r.startedAt ?? r.queuedAt,
  endedAt: r.endedAt,
  workflow: r.group !== undefined,
  asking: false,
  waiting: r.status === "waiting",
});

/** The rows of the last data part of `type` among the messages. */
export function lastData(messages: readonly { parts: readonly unknown[] }[], type: string): unknown {
  for (let i = messages.length - 1; i >= 0; i--) {
    const parts = messages[i].parts;
    for (let j = parts.length - 1; j >= 0; j--) {
      const p = parts[j];
      if (isPlainObject(p) && p.type === type) return p.data;
    }
  }
  return undefined;
}

/** This computer's runs of the conversation, else what the reply reported, else the cloud's children. */
export function subagentRows(source: { parent: string; runs: readonly Run[]; reported?: unknown; children?: unknown }): SubagentRow[] {
  const mine = source.runs.filter((r) => r.parent === source.parent);
  if (mine.length > 0) return mine.map(fromRun);
  const reported = Array.isArray(source.reported) ? source.reported : isPlainObject(source.reported) && Array.isArray(source.reported.agents) ? source.reported.agents : null;
  const list = reported && reported.length > 0 ? reported : Array.isArray(source.children) ? source.children : [];
  return list.flatMap((v, i) => readRow(v, i) ?? []);
}

export interface Todo {
  text: string;
  done: boolean;
}

export function readTodos(data: unknown): Todo[] {
  const items = isPlainObject(data) && Array.isArray(data.items) ? data.items : Array.isArray(data) ? data : [];
  return items.flatMap((t): Todo[] => {
    if (!isPlainObject(t)) return [];
    const text = str(t.content) ?? str(t.text) ?? str(t.title);
    return text ? [{ text, done: t.status === "completed" || t.done === true }] : [];
  });
}

// ---- activity ----

/** One agent as the overview of a user's agents sees it. */
export interface Activity {
  state?: string;
  scheduled?: { starting?: boolean; nextRunAt?: number };
  attention?: boolean;
  questions?: number;
  /** In a `wait`; `until` for a timed one. */
  wait?: { until?: number };
  startedAt?: number;
  lastMessageAt?: number;
}

export function readActivity(v: Record<string, unknown>): Activity {
  const schedule = isPlainObject(v.schedule) ? v.schedule : isPlainObject(v.scheduled) ? v.scheduled : null;
  const wait = isPlainObject(v.wait) ? v.wait : v.waiting === true ? {} : null;
  return {
    state: str(v.state) ?? str(v.status),
    scheduled: schedule ? { starting: schedule.starting === true, nextRunAt: num(schedule.nextRunAt) } : undefined,
    attention: v.needsAttention === true || v.attention === true,
    questions: Array.isArray(v.questions) ? v.questions.length : num(v.questions),
    wait: wait ? { until: num(wait.until) } : undefined,
    startedAt: num(v.startedAt),
    lastMessageAt: num(v.lastMessageAt) ?? num(v.lastMessageTime) ?? num(v.updatedAt),
  };
}

/** The first status that applies to the agent. */
export function activityLine(a: Activity, now: number): string {
  if (a.scheduled && !a.attention) {
    const next = a.scheduled.nextRunAt;
    if (a.scheduled.starting || (next !== undefined && next - now < MINUTE)) return "Starting now";
    if (next !== undefined) return `Next run in ${duration(next - now)}`;
  }
  if ((a.questions ?? 0) > 0) return "Waiting for an answer";
  if (a.attention) return "Needs attention";
  if (a.wait) return a.wait.until !== undefined && a.wait.until - now >= MINUTE ? `Continues in ${duration(a.wait.until - now)}` : "Waiting";
  switch (a.state) {
    case "running":
    case "working":
      return a.startedAt !== undefined ? elapsed(now - a.startedAt) : "Working";
    case "queued":
      return "Queued";
    case "monitoring":
      return "Monitoring";
  }
  const since = age(now - (a.lastMessageAt ?? now));
  if (a.state === "failed") return `Failed ${since}`;
  if (a.state === "stopped" || a.state === "aborted") return `Stopped ${since}`;
  return `Finished ${since}`;
}

/** The note above an agent row's question card. */
export function questionNote(q: { asker?: string; waiting: number }): string {
  const parts: string[] = [];
  if (q.asker) parts.push(`${q.asker} needs a decision`);
  if (q.waiting > 0) parts.push(`${q.waiting} more ${q.waiting === 1 ? "question" : "questions"} waiting`);
  return parts.join(" · ");
}

// ---- schedules ----

export interface Schedule {
  deleted?: boolean;
  monitor?: boolean;
  ended?: boolean;
  reports?: number;
  paused?: boolean;
  pausedReason?: string;
  /** Runs on a computer: its name when known. */
  device?: { name?: string };
  /** The state of the last run. */
  lastRun?: string;
  nextRunAt?: number;
  due?: boolean;
  cadence?: string;
}

export function readSchedule(v: Record<string, unknown>): Schedule {
  const device = isPlainObject(v.device) ? v.device : typeof v.device === "string" ? {} : null;
  const last = isPlainObject(v.lastRun) ? v.lastRun : null;
  return {
    deleted: v.deleted === true || num(v.deletedAt) !== undefined,
    monitor: v.kind === "monitor" || v.monitor === true,
    ended: v.ended === true || v.status === "ended",
    reports: num(v.reports) ?? (Array.isArray(v.reports) ? v.reports.length : undefined),
    paused: v.paused === true,
    pausedReason: str(v.pausedReason) ?? str(v.pauseReason),
    device: device ? { name: str(device.name) ?? str(v.deviceName) } : undefined,
    lastRun: str(last?.status) ?? str(v.lastRunStatus),
    nextRunAt: num(v.nextRunAt),
    due: v.due === true,
    cadence: str(v.cadence) ?? str(v.cadenceText),
  };
}

/** A schedule's state line; `date` writes a next run in the user's locale. */
export function scheduleLine(s: Schedule, date: (ms: number) => string = nextRunDate): string {
  if (s.deleted) return "This schedule was deleted.";
  if (s.monitor && s.ended) return "This monitor has ended.";
  if (s.monitor && s.reports === 0) return "No changes yet";
  if (s.paused) return s.pausedReason ? `Paused. ${s.pausedReason}` : "Paused";
  if (s.device && s.lastRun === "waiting") return `Waiting for ${s.device.name ?? "your computer"}`;
  if (s.lastRun === "started" || s.lastRun === "running") return "Running";
  if (!s.due) return s.nextRunAt !== undefined ? `Next run ${date(s.nextRunAt)}` : (s.cadence ?? "");
  return "Starting when the conversation is free";
}

export const nextRunDate = (ms: number, locale?: string) =>
  new Date(ms).toLocaleString(locale, { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });

// ---- previous agents ----

export interface PreviousAgent {
  _id: string;
  _creationTime: number;
  title?: string;
  order?: number;
  state?: string;
  lastMessageAt?: number;
}

const rank = (a: PreviousAgent) => a.order ?? -a._creationTime;

/** By order (minus the creation time when none), ties newest first. */
export function orderAgents<T extends PreviousAgent>(agents: readonly T[]): T[] {
  return [...agents].sort((a, b) => rank(a) - rank(b) || b._creationTime - a._creationTime);
}

export function filterAgents<T extends PreviousAgent>(agents: readonly T[], search: string): T[] {
  const q = search.trim().toLowerCase();
  return q === "" ? [...agents] : agents.filter((a) => (a.title ?? "").toLowerCase().includes(q));
}

export const ORDER_STEP = 1_024;

/** The order a row gets when dropped at `to` of the ordered list (without it): midway, or a step past either end. */
export function droppedOrder(list: readonly PreviousAgent[], moved: string, to: number): number {
  const rest = list.filter((a) => a._id !== moved);
  if (rest.length === 0) return 0;
  const at = Math.max(0, Math.min(to, rest.length));
  if (at === 0) return rank(rest[0]) - ORDER_STEP;
  if (at === rest.length) return rank(rest[rest.length - 1]) + ORDER_STEP;
  return (rank(rest[at - 1]) + rank(rest[at])) / 2;
}
