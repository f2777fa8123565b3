import { LOCAL_STORAGE } from "../../settings/keys";
import { isPlainObject } from "../messages/text";
import type { HarnessKind } from "./setup/harness";

/** What survives a restart so that the next start resumes the program's own session. */
export interface StoredSession {
  workspace: string;
  resume?: string;
  account?: string;
  seen?: string;
  context?: Record<string, string>;
}

function readAll(): Record<string, StoredSession> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(LOCAL_STORAGE.harnessSessions) ?? "{}");
    return isPlainObject(parsed) ? (parsed as Record<string, StoredSession>) : {};
  } catch {
    return {};
  }
}

const keyOf = (kind: HarnessKind, agent: string) => `${kind}:${agent}`;

export function readSession(kind: HarnessKind, agent: string): StoredSession | undefined {
  const entry = readAll()[keyOf(kind, agent)];
  return isPlainObject(entry) && typeof entry.workspace === "string" ? entry : undefined;
}

/** Rewrites the entry only when something in it changed. */
export function writeSession(kind: HarnessKind, agent: string, session: StoredSession): void {
  const all = readAll();
  const key = keyOf(kind, agent);
  if (JSON.stringify(all[key]) === JSON.stringify(session)) return;
  all[key] = session;
  try {
    localStorage.setItem(LOCAL_STORAGE.harnessSessions, JSON.stringify(all));
  } catch {
    // A full or blocked storage only loses the resume.
  }
}

export function clearSession(kind: HarnessKind, agent: string): void {
  const all = readAll();
  const key = keyOf(kind, agent);
  if (!(key in all)) return;
  delete all[key];
  try {
    localStorage.setItem(LOCAL_STORAGE.harnessSessions, JSON.stringify(all));
  } catch {
    // as above
  }
}
