// Reading a cloud-stored conversation back: its stored messages a page at a
// time, the running turn's tail with the text the cloud has not yet put into
// it, and the status the view shows.
import type { CloudClient } from "../../cloud/client";
import type { Part } from "../messages/parts";
import { isPlainObject } from "../messages/text";
import { joinRows, type JoinedMessage, type StoredRow } from "../messages/writes";
import { PUBLISH_LIMITS, TURN_FUNCTIONS } from "./texts";

export interface MessagePage {
  /** Oldest first. */
  messages: JoinedMessage[];
  cursor: string | null;
  done: boolean;
}

/** One page of stored messages, newest first in the cloud, handed back oldest first. */
export async function readMessages(cloud: Pick<CloudClient, "query">, agent: string, cursor: string | null = null): Promise<MessagePage> {
  const got = await cloud.query<unknown>(TURN_FUNCTIONS.messages, { agent, paginationOpts: { numItems: PUBLISH_LIMITS.pageSize, cursor } });
  const page = isPlainObject(got) && Array.isArray(got.page) ? (got.page as StoredRow[]) : [];
  const rows = page.filter((r) => isPlainObject(r) && typeof r.message === "string").reverse();
  return {
    messages: joinRows(rows),
    cursor: isPlainObject(got) && typeof got.continueCursor === "string" ? got.continueCursor : null,
    done: !isPlainObject(got) || got.isDone !== false,
  };
}

export interface CurrentTurn {
  turn: string;
  runner?: unknown;
  state?: string;
  reply?: string;
  tail?: Part[];
  error?: string;
  startedAt?: number;
  wait?: unknown;
  monitors?: unknown;
  seenAt?: number;
  held?: boolean;
  interrupted?: boolean;
  device?: unknown;
}

export function readTurn(cloud: Pick<CloudClient, "query">, agent: string, holder: string): Promise<CurrentTurn | null> {
  return cloud.query<CurrentTurn | null>(TURN_FUNCTIONS.byAgent, { agent, holder });
}

export interface QueuedRow {
  _id: string;
  message: unknown;
  taken?: boolean;
  mine?: boolean;
}

export async function readQueue(cloud: Pick<CloudClient, "query">, agent: string): Promise<QueuedRow[]> {
  const rows = await cloud.query<unknown>(TURN_FUNCTIONS.queues, { agent });
  return Array.isArray(rows) ? (rows as QueuedRow[]) : [];
}

export interface Partial {
  part: number;
  length: number;
  text: string;
}

/**
 * The tail with the cloud's not-yet-written text added, when that text
 * continues exactly where the tail's text part ends; anything else would
 * repeat or skip text.
 */
export function withPartial(tail: readonly Part[], partial: Partial | null | undefined): readonly Part[] {
  if (!partial || typeof partial.text !== "string" || partial.text === "") return tail;
  const p = tail[partial.part];
  if (!p || p.type !== "text" || typeof p.text !== "string" || p.truncated || p.text.length !== partial.length) return tail;
  const out = tail.slice();
  out[partial.part] = { ...p, text: p.text + partial.text };
  return out;
}

export function readPartial(cloud: Pick<CloudClient, "query">, turn: string): Promise<Partial | null> {
  return cloud.query<Partial | null>(TURN_FUNCTIONS.partials, { turn });
}

/** The stored messages with the running reply's tail laid on. */
export function withTail(messages: readonly JoinedMessage[], reply: string | undefined, tail: readonly Part[]): JoinedMessage[] {
  const out = messages.slice();
  if (!reply || tail.length === 0) return out;
  const last = out.at(-1);
  if (last && last.id === reply && last.role === "assistant") out[out.length - 1] = { ...last, parts: [...last.parts, ...tail] };
  else out.push({ id: reply, role: "assistant", parts: [...tail] });
  return out;
}

export type ViewStatus = "error" | "streaming" | "submitted" | "ready";

export function viewStatus(turn: Pick<CurrentTurn, "state" | "held" | "seenAt"> | null | undefined): ViewStatus {
  switch (turn?.state) {
    case "failed":
      return "error";
    case "running":
      return "streaming";
    case "waiting":
      return turn.held || turn.seenAt !== undefined ? "streaming" : "submitted";
    case "pending":
      return "submitted";
    default:
      return "ready";
  }
}
