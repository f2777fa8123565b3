import { isMacPlatform } from "../../workspace/undo";
import { windowStore, type WindowScope } from "./store";

/** Where a prefilled prompt leaves the user to say what they want. */
export const PROMPT_ENDING = "I want you to ";

// A prompt names what was selected, it does not carry it: the agent reads the records itself.
export const PROMPT_LIMITS = { named: 50, value: 120, passage: 2_000 } as const;

const collapsed = (text: string) => text.replace(/\s+/g, " ").trim();
const cut = (text: string, max: number) => (text.length > max ? `${text.slice(0, max - 1)}…` : text);

export interface SelectedCell {
  /** How the cell's record is named (its id, or a product's name and id). */
  record: string;
  column: string;
  value: string;
}

export interface TableSelection {
  table: string;
  /** The record kind's plural, as in "the selected patents". */
  plural: string;
  records: readonly string[];
  cells: readonly SelectedCell[];
}

const more = (shown: number, all: number) => (all > shown ? ` and ${all - shown} more` : "");

/** A selection of a table's records and cells as the start of a prompt. */
export function selectionPrompt({ table, plural, records, cells }: TableSelection): string {
  const lines: string[] = [];
  const where = `In the table "${cut(collapsed(table), PROMPT_LIMITS.value)}"`;
  if (records.length > 0) {
    const named = records.slice(0, PROMPT_LIMITS.named);
    lines.push(`${where}, the selected ${plural}: ${named.join(", ")}${more(named.length, records.length)}.`);
  }
  if (cells.length > 0) {
    const named = cells.slice(0, PROMPT_LIMITS.named);
    lines.push(`${records.length > 0 ? "And" : where + ","} the selected cells:`);
    for (const c of named) {
      const value = cut(collapsed(c.value), PROMPT_LIMITS.value);
      lines.push(`- ${c.record} · ${c.column}: ${value === "" ? "(empty)" : value}`);
    }
    if (named.length < cells.length) lines.push(`- …${more(named.length, cells.length)}`);
  }
  return `${lines.join("\n")}\n\n${PROMPT_ENDING}`;
}

/** A passage of a note or document, quoted, as the start of a prompt. */
export function passagePrompt(passage: string): string {
  const text = cut(passage.trim(), PROMPT_LIMITS.passage);
  const quoted = text
    .split("\n")
    .map((line) => (line.trim() === "" ? ">" : `> ${line}`))
    .join("\n");
  return `${quoted}\n\n${PROMPT_ENDING}`;
}

/** Opens a window in the scope with the prompt to finish (a blank one with the same prompt is focused instead). */
export const openPrompted = (scope: WindowScope, prompt?: string): string => windowStore.getState().open(scope, prompt === undefined ? {} : { prompt });

/** mod+J opens a blank window on a database's pages. */
export function isSpawnKey(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">, mac = isMacPlatform()): boolean {
  const mod = mac ? event.metaKey : event.ctrlKey;
  const other = mac ? event.ctrlKey : event.metaKey;
  return mod && !other && !event.shiftKey && !event.altKey && event.key.toLowerCase() === "j";
}

export const spawnShortcutText = (mac = isMacPlatform()): string => (mac ? "⌘J" : "Ctrl+J");
