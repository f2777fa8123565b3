import { isPlainObject } from "../messages/text";
import { databasePageUrl } from "../../navigation/urls";
import { KINDS, type RecordKind } from "../../records";

/** Where an `open` call takes the user. */
export interface OpenTarget {
  kind: string;
  db: string;
  page?: string;
  chart?: string;
  patent?: string;
  target?: string;
  claim?: number;
  /** A record: its kind and id. */
  object?: string;
  id?: string;
}

export interface OpenCall {
  /** The tool call's id, what the window remembers once followed. */
  id: string;
  target: OpenTarget;
  view: string;
  summary?: string;
}

interface Message {
  role: string;
  parts: readonly unknown[];
}

const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);

function readTarget(v: unknown): OpenTarget | null {
  if (!isPlainObject(v) || typeof v.kind !== "string" || typeof v.db !== "string" || v.db === "") return null;
  const t: OpenTarget = { kind: v.kind, db: v.db };
  for (const k of ["page", "chart", "patent", "target", "object", "id"] as const) if (text(v[k])) t[k] = v[k] as string;
  if (typeof v.claim === "number") t.claim = v.claim;
  const named = t.kind === "mapping" ? t.patent && t.target : t.kind === "record" ? t.object && t.id : t.page;
  return named ? t : null;
}

/** The newest successful `open` call of the reply after the user's last message. */
export function latestOpen(messages: readonly Message[]): OpenCall | null {
  let start = 0;
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i].role === "user") {
      start = i + 1;
      break;
    }
  }
  for (let i = messages.length - 1; i >= start; i--) {
    const parts = messages[i].parts;
    for (let j = parts.length - 1; j >= 0; j--) {
      const p = parts[j];
      if (!isPlainObject(p) || p.type !== "tool-open" || p.state !== "output-available" || !isPlainObject(p.output)) continue;
      const target = readTarget(p.output.open);
      const view = text(p.output.view) ?? (isPlainObject(p.input) ? text(p.input.view) : undefined) ?? target?.kind;
      if (!target || !view || typeof p.toolCallId !== "string") continue;
      return { id: p.toolCallId, target, view, summary: text(p.output.summary) };
    }
  }
  return null;
}

const recordPageKey = (t: OpenTarget) => `${t.object}:${t.id}`;

/** The address an `open` target is shown at. */
export function openAddress(t: OpenTarget): string {
  if (t.kind === "mapping") return databasePageUrl(t.db, { mapping: t.patent!, target: t.target! }, { claim: t.claim === undefined ? undefined : String(t.claim) });
  if (t.kind === "record" && t.object && t.object in KINDS) return databasePageUrl(t.db, { record: t.object as RecordKind, id: t.id! });
  return databasePageUrl(t.db, { page: t.page! }, { chart: t.kind === "chart" ? t.chart : undefined });
}

/** What the page shows now: its database, its page key ("p" of the address) and the whole address. */
export interface Screen {
  database?: string;
  page?: string;
  address: string;
}

export function onScreen(t: OpenTarget, screen: Screen): boolean {
  if (t.kind === "page" || t.kind === "chart") return screen.database === t.db && screen.page === t.page;
  if (t.kind === "record") return screen.database === t.db && screen.page === recordPageKey(t);
  return screen.address === openAddress(t);
}

/** The call the card offers: not followed yet and not already on screen. */
export function pendingOpen(messages: readonly Message[], opened: string | undefined, screen: Screen): OpenCall | null {
  const call = latestOpen(messages);
  if (!call || call.id === opened || onScreen(call.target, screen)) return null;
  return call;
}
