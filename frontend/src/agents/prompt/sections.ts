import { collapseSpace } from "../messages/text";
import { stablePrompt, type PromptKind } from "./stable";
import { placeOf, quoted, type CurrentView } from "./view";

export const SECTION_KEYS = [
  "signedIn",
  "date",
  "skills",
  "memories",
  "decisions",
  "research",
  "ids",
  "schedule",
  "monitor",
  "models",
  "view",
] as const;
export type SectionKey = (typeof SECTION_KEYS)[number];
export type Sections = Partial<Record<SectionKey, string>>;

export const HEADINGS: Record<SectionKey, string> = {
  signedIn: "# Signed in",
  date: "# Date",
  skills: "# Skills",
  memories: "# Memories",
  decisions: "# Decisions",
  research: "# Active database",
  ids: "# Agent ids",
  schedule: "# Scheduled run",
  monitor: "# Monitor run",
  models: "# Models and cost",
  view: "# Current view",
};

const EMPTY: Record<SectionKey, string> = {
  signedIn: "No account is signed in now.",
  date: "The date is not known now.",
  skills: "No skills are requested now.",
  memories: "No memories are written down now.",
  decisions: "No decisions are recorded now.",
  research: "This conversation no longer runs inside a database.",
  ids: "No agent ids are known now.",
  schedule: "This turn was not started by a schedule: the user sent it and may be watching.",
  monitor: "This turn was not started by a monitor: the user sent it and may be watching.",
  models: "No model list is available now.",
  view: "No view of the app came with the latest message, so what the user has open now is not known.",
};

/** The text sent once when a section goes away, so the model forgets the old one. */
export function emptySection(key: SectionKey): string {
  return `${HEADINGS[key]}\n${EMPTY[key]}`;
}

export const CONTEXT_INTRO = "Context for this conversation. Each section below replaces any earlier section with the same heading.";

const MEMORY_BUDGET = 4_000;
const DECISION_BUDGET = 4_096;
const MODELS_LISTED = 40;

export interface Clock {
  zone: string;
  /** Milliseconds since the epoch. */
  now: number;
}

export interface PromptInput {
  kind?: PromptKind;
  workflows?: boolean;
  apps?: boolean;
  user?: { name?: string; email?: string };
  clock?: Clock;
  skills?: string[];
  memories?: string[];
  decisions?: string[];
  database?: string;
  /** The database's title; empty when it has none. */
  name?: string;
  agent?: string;
  parent?: string;
  group?: string;
  schedule?: {
    id: string;
    title: string;
    cadence: string;
    zone?: string;
    run: number;
    started: number;
    previous?: number;
    notify?: boolean;
  };
  monitor?: {
    id: string;
    title: string;
    watching: string;
    reported: number;
    zone?: string;
    started: number;
    previous?: number;
    notify?: boolean;
  };
  models?: Array<{ id: string; label: string }>;
  subagentModel?: string;
  spend?: { kind: "subscription"; label: string };
  constrained?: boolean;
  view?: CurrentView;
}

export interface Prompt {
  stable: string;
  sections: Sections;
}

const section = (key: SectionKey, lines: string[]) => [HEADINGS[key], ...lines].join("\n");

function zoneParts(ms: number, zone: string): { zone: string; parts: Record<string, string> } | undefined {
  if (!Number.isFinite(ms)) return undefined;
  const format = (timeZone: string) =>
    new Intl.DateTimeFormat("en-GB", {
      timeZone,
      weekday: "long",
      day: "numeric",
      month: "long",
      year: "numeric",
      hour: "2-digit",
      minute: "2-digit",
      hourCycle: "h23",
    }).formatToParts(new Date(ms));
  let parts: Intl.DateTimeFormatPart[];
  let used = zone;
  try {
    parts = format(zone);
  } catch {
    // An unknown zone name still gives a date, in UTC and said so.
    used = "UTC";
    parts = format(used);
  }
  return { zone: used, parts: Object.fromEntries(parts.map((p) => [p.type, p.value])) };
}

/** "Tuesday 15 December 2026" in the zone, with "at HH:MM" when `time` is set. */
export function formatDay(ms: number, zone: string, time = false): string | undefined {
  const z = zoneParts(ms, zone);
  if (z === undefined) return undefined;
  const { weekday, day, month, year, hour, minute } = z.parts;
  const date = `${weekday} ${day} ${month} ${year}`;
  return time ? `${date} at ${hour}:${minute}` : date;
}

const uniqueSorted = (list: readonly unknown[] | undefined) =>
  [...new Set((list ?? []).filter((s): s is string => typeof s === "string").map(collapseSpace).filter((s) => s !== ""))].sort();

/** List lines while the budget lasts; each counts its length plus 3. */
function withinBudget(items: string[], budget: number): string[] {
  const kept: string[] = [];
  let spent = 0;
  for (const item of items) {
    if (spent + item.length + 3 > budget) break;
    spent += item.length + 3;
    kept.push(item);
  }
  return kept;
}

/** The system prompt's stable part and this turn's context sections. */
export function buildPrompt(input: PromptInput): Prompt {
  const kind: PromptKind = input.kind ?? "app";
  const subagent = kind === "subagent";
  const sections: Sections = {};

  const email = typeof input.user?.email === "string" ? quoted(input.user.email) : "";
  if (email !== "") {
    const name = typeof input.user?.name === "string" ? quoted(input.user.name) : "";
    const who = name === "" ? email : `${name}, ${email},`;
    sections.signedIn = section("signedIn", [
      subagent
        ? `${who} is the account this run belongs to, and the person notify reaches with to: 'me'.`
        : `${who} is the signed-in user you are talking to, and the person notify reaches with to: 'me'.`,
    ]);
  }

  if (input.clock !== undefined) {
    const z = zoneParts(input.clock.now, input.clock.zone);
    const day = formatDay(input.clock.now, input.clock.zone);
    if (z !== undefined && day !== undefined) {
      sections.date = section("date", [`Today is ${day} in the user's time zone, ${quoted(z.zone)}.`]);
    }
  }

  const skills = uniqueSorted(input.skills).map(quoted);
  if (skills.length > 0) {
    sections.skills = section("skills", [
      subagent ? `Your task runs these skills: ${skills.join(", ")}.` : `The user wants you to use these skills: ${skills.join(", ")}.`,
      "Load each one with learn({ topic }) before you start, and again whenever its contents are no longer in your context.",
    ]);
  }

  const memories = uniqueSorted(input.memories);
  if (memories.length > 0) {
    const listed = withinBudget(memories, MEMORY_BUDGET);
    const lines = ["Read the ones that bear on the work in front of you with memorize({ name }) before you start.", ...listed.map((m) => `- ${m}`)];
    const more = memories.length - listed.length;
    if (more > 0) lines.push(`${more} more are not listed here. Call memorize with no arguments for the full list.`);
    sections.memories = section("memories", lines);
  }

  const decisions = (input.decisions ?? []).filter((d): d is string => typeof d === "string").map(collapseSpace).filter((d) => d !== "");
  if (decisions.length > 0) {
    const listed = withinBudget(decisions, DECISION_BUDGET);
    const lines = [
      "These questions were already put to the user and answered. The answers are settled and binding, for you and for every agent working beside you: work to them, and never ask them again.",
      ...listed.map((d) => `- ${d}`),
    ];
    const older = decisions.length - listed.length;
    if (older > 0) lines.push(`${older} older decisions are not listed.`);
    sections.decisions = section("decisions", lines);
  }

  const database = typeof input.database === "string" ? quoted(input.database) : "";
  if (database !== "") {
    const lines = [
      kind === "app"
        ? `The user has database ${database} open in front of them, and this conversation runs inside it.`
        : `This run works inside database ${database}.`,
      "Do not call createDatabase. Pass this id verbatim wherever a database is asked for.",
    ];
    const title = typeof input.name === "string" ? quoted(input.name) : "";
    if (title !== "") lines.push(`It is titled "${title}".`);
    else if (kind === "app") {
      lines.push("It has no title yet. Name it first with updateDatabase: a short, specific title and one emoji. Then tell the user what you named it.");
    }
    sections.research = section("research", lines);
  }

  const agent = typeof input.agent === "string" ? quoted(input.agent) : "";
  const parent = typeof input.parent === "string" ? quoted(input.parent) : "";
  if (subagent && agent !== "" && parent !== "") {
    const lines = [`Your agent id is ${agent}. The agent that started you is ${parent}.`];
    const group = typeof input.group === "string" ? quoted(input.group) : "";
    if (group !== "") {
      lines.push(`You share group ${group} with the agents started beside you: list them with the agents tool, and reach them all with notify to 'siblings'.`);
    }
    lines.push(`Messages sent to you arrive with your results; read them all with getNotifications({ agent: "${agent}" }) in execute.`);
    sections.ids = section("ids", lines);
  }

  const s = input.schedule;
  if (!subagent && s !== undefined) {
    const zone = s.zone ?? input.clock?.zone ?? "UTC";
    const started = formatDay(s.started, zone, true);
    const lines = [
      `This turn was started by schedule ${quoted(s.id)}, "${quoted(s.title)}", which runs ${quoted(s.cadence)} in the time zone ${quoted(zone)}.`,
      `This is run ${s.run}, started ${started ?? "just now"}.`,
      s.previous !== undefined && formatDay(s.previous, zone, true) !== undefined
        ? `The previous run started ${formatDay(s.previous, zone, true)}, so "what changed" means since ${formatDay(s.previous, zone)}.`
        : "There was no earlier run.",
      "Nobody is watching this run.",
      s.notify === true
        ? "When you are done, e-mail the result with notify to 'me'."
        : "When you are done, end with a short account of what you found and did.",
      `To pause or delete this schedule, call schedule with id ${quoted(s.id)}. A scheduled run cannot create or change schedules.`,
    ];
    sections.schedule = section("schedule", lines);
  }

  const m = input.monitor;
  if (!subagent && m !== undefined) {
    const zone = m.zone ?? input.clock?.zone ?? "UTC";
    const changes = m.reported === 1 ? "1 change" : `${m.reported} changes`;
    const lines = [
      `This turn was started by monitor ${quoted(m.id)}, "${quoted(m.title)}", which follows ${quoted(m.watching)} and has reported ${changes} so far.`,
      `This turn started ${formatDay(m.started, zone, true) ?? "just now"}.`,
      m.previous !== undefined && formatDay(m.previous, zone, true) !== undefined
        ? `The previous turn started ${formatDay(m.previous, zone, true)}, so "what changed" means since then.`
        : "There was no earlier turn.",
      "Nobody is watching this run.",
      m.notify === true
        ? "When you are done, e-mail the result with notify to 'me'."
        : "When you are done, end with a short account of what changed.",
      `To remove this monitor, call monitor with id ${quoted(m.id)} and remove true. A run a monitor started cannot create monitors.`,
    ];
    sections.monitor = section("monitor", lines);
  }

  const models = (input.models ?? []).filter((x) => typeof x?.id === "string" && x.id !== "");
  if (!subagent && models.length > 0) {
    const lines = [
      typeof input.subagentModel === "string" && input.subagentModel !== ""
        ? `Subagents run on ${quoted(input.subagentModel)} unless you name another model when you start them.`
        : "Subagents run on this conversation's model unless you name another model when you start them.",
      "Strongest first.",
      ...models.slice(0, MODELS_LISTED).map((x) => `- ${quoted(x.id)} (${quoted(typeof x.label === "string" ? x.label : x.id)})`),
      "Match the model to the risk of the block: a strong model where a mistake is costly, a cheaper one for mechanical work.",
    ];
    if (input.spend?.kind === "subscription" && typeof input.spend.label === "string") {
      lines.push(`This conversation runs on ${quoted(input.spend.label)}, and every subagent it starts draws on the same subscription.`);
    }
    if (input.constrained === true) {
      lines.push("The subscription's limits are tight: save by moving mechanical blocks to a cheaper model, never by narrowing the fan-out.");
    }
    sections.models = section("models", lines);
  }

  if (!subagent && input.view !== undefined) {
    const place = placeOf(input.view);
    if (place !== undefined) {
      sections.view = section("view", [
        `The user sent their latest message from ${place}.`,
        `"This", "here" and "these" in that message refer to it. It is a snapshot taken when the message was sent: the user may have moved on since.`,
      ]);
    }
  }

  return { stable: stablePrompt({ kind, workflows: input.workflows, apps: input.apps }), sections };
}

/**
 * The sections to send now, in their fixed order: those that changed since
 * the ones last sent, and the empty form of each that went away. A section's
 * empty form, once sent, counts as the section being absent, so it goes once.
 */
export function sectionChanges(lastSent: Sections, next: Sections): Array<[SectionKey, string]> {
  const changes: Array<[SectionKey, string]> = [];
  for (const key of SECTION_KEYS) {
    const before = lastSent[key] === emptySection(key) ? undefined : lastSent[key] || undefined;
    const now = next[key] || undefined;
    if (before === now) continue;
    changes.push([key, now ?? emptySection(key)]);
  }
  return changes;
}

/** The text the model reads for a set of changed sections. */
export function contextText(changes: ReadonlyArray<[SectionKey, string]>): string {
  return [CONTEXT_INTRO, ...changes.map(([, text]) => text)].join("\n\n");
}
