import type { Part } from "../messages/parts";

/** A stored conversation message, in the UI message form. */
export interface ChatMessage {
  id: string;
  role: "user" | "assistant" | "system";
  parts: Part[];
  metadata?: unknown;
}

export interface Notification {
  id: string;
  from: string;
  title?: string;
  kind?: string;
  text: string;
  sentAt?: number;
  /** The sending agent's member, when it belongs to another member. */
  member?: string;
  clipped?: boolean;
}

/** The data parts this engine writes into a reply. */
export const DATA = {
  prefix: "data-prefix",
  context: "data-context",
  injected: "data-injected",
  notification: "data-notification",
  notice: "data-notice",
  summary: "data-summary",
  todos: "data-todos",
  subagents: "data-subagents",
  waiting: "data-waiting",
} as const;

export const NOTICES = {
  compacting: "Compacting context",
  compacted: "Compacted context",
  compactFailed: "Could not compact context",
  cutOff: "Reply cut off at the output limit",
  refused: "Reply stopped by a refusal",
} as const;

/** What the engine gives a `wait` call beside the tool's own options, under this key. */
export const WAIT_EXTRAS = "zentrovaWait";
export interface WaitExtras {
  /** Resolves once every other call of the step has settled. */
  settle(): Promise<void>;
  /** Writes the rows of the work waited on into the reply. */
  emit(rows: unknown): void;
}
