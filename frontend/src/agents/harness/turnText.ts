import { textHash } from "../engine/mark";
import { notificationText } from "../engine/texts";
import type { ChatMessage, Notification } from "../engine/types";
import { contextText, emptySection, SECTION_KEYS, sectionChanges, type Sections } from "../prompt/sections";
import { collectFiles, prepareAttachments, savedFilesText, type LoadPlaces } from "./attachments";
import type { StoredSession } from "./sessions";
import { LIMITS } from "./texts";
import { missedMessages, transcriptBlock } from "./transcript";

/** The sections to send, given the hashes of those last sent, and the hashes to store after sending them. */
export function changedSections(sentHashes: Record<string, string>, next: Sections): { text?: string; hashes: Record<string, string> } {
  const lastSent: Sections = {};
  const hashes: Record<string, string> = {};
  for (const key of SECTION_KEYS) {
    const sent = sentHashes[key];
    const now = next[key] || undefined;
    if (now) hashes[key] = textHash(now);
    if (sent === undefined) continue;
    const empty = emptySection(key);
    if (sent === textHash(empty)) lastSent[key] = empty;
    else lastSent[key] = now !== undefined && textHash(now) === sent ? now : "\u0000";
    if (!now) hashes[key] = textHash(empty);
  }
  const changes = sectionChanges(lastSent, next);
  return { ...(changes.length > 0 ? { text: contextText(changes) } : {}), hashes };
}

export interface TurnInput {
  messages: readonly ChatMessage[];
  stored: StoredSession | undefined;
  /** The program starts without its own earlier session. */
  fresh: boolean;
  context: Sections;
  mode: "inline" | "files";
  workspace: string;
  places: LoadPlaces;
  receive?: () => Notification[] | Promise<Notification[]>;
  onNotifications?: (list: Notification[]) => void;
  /** A cloud conversation in a database lists 40 saved files by name. */
  listing?: { database: string; cloud: boolean };
  budget?: number;
  log?: (tag: string, text: string) => void;
}

export interface ComposedTurn {
  text: string;
  inline: Array<{ mediaType: string; data: string }>;
  localImages: string[];
  seen?: string;
  hashes: Record<string, string>;
}

const textOf = (m: ChatMessage | undefined) =>
  (m?.parts ?? [])
    .filter((p) => p.type === "text" && typeof p.text === "string")
    .map((p) => p.text as string)
    .join("\n");

/** The one user message the program reads for a turn, and what to store once it is sent. */
export async function composeTurn(input: TurnInput): Promise<ComposedTurn> {
  const last = input.messages[input.messages.length - 1];
  const seen = input.stored?.seen;
  const transcript = transcriptBlock(missedMessages(input.messages, seen, input.fresh), input.fresh, input.budget);
  const files = collectFiles(input.messages, input.fresh ? undefined : seen);
  const attached = await prepareAttachments(files, input.mode, input.workspace, input.places, input.log);
  let notifications: Notification[] = [];
  try {
    notifications = (await input.receive?.()) ?? [];
  } catch (error) {
    input.log?.("harness.receive", String((error as Error)?.message ?? error));
  }
  if (notifications.length > 0) input.onNotifications?.(notifications);
  const shown = input.listing?.cloud && input.listing.database ? LIMITS.listedFiles : undefined;
  const listing = savedFilesText(attached.listed, shown, input.listing && last ? { database: input.listing.database, message: last.id } : undefined);
  const sections = changedSections(input.fresh ? {} : (input.stored?.context ?? {}), input.context);
  const text = [transcript, textOf(last), ...attached.errors, listing, ...notifications.map(notificationText), sections.text]
    .filter((t): t is string => typeof t === "string" && t !== "")
    .join("\n\n");
  const lastUser = [...input.messages].reverse().find((m) => m.role === "user");
  return { text, inline: attached.inline, localImages: attached.localImages, ...(lastUser ? { seen: lastUser.id } : {}), hashes: sections.hashes };
}
