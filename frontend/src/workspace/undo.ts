// Undo and redo of a database: the stack's one entry each way, what the menu and the
// keys offer, the run queue and what each answer tells the user.
import { createContext, useContext } from "react";
import type { Notifier } from "../notify";

export type Direction = "undo" | "redo";
type Row = Record<string, unknown>;
const isRow = (value: unknown): value is Row => value !== null && typeof value === "object" && !Array.isArray(value);

/** A step older than this is not offered any more. */
export const STEP_LIFETIME_MS = 86_400_000;
/** How long an undo waits after writing unsaved table settings, so they land as their own step first. */
export const SETTLE_BEFORE_UNDO_MS = 2_000;

export interface StackEntry {
  step: string;
  label: string;
  stackedAt: number;
  agent: { id?: string; title?: string } | null;
}

export interface Stack {
  undo: StackEntry | null;
  redo: StackEntry | null;
}

function readEntry(value: unknown): StackEntry | null {
  if (!isRow(value) || typeof value.step !== "string" || value.step === "") return null;
  return {
    step: value.step,
    label: typeof value.label === "string" ? value.label : "",
    stackedAt: typeof value.stackedAt === "number" ? value.stackedAt : 0,
    agent: isRow(value.agent) ? { id: typeof value.agent.id === "string" ? value.agent.id : undefined, title: typeof value.agent.title === "string" ? value.agent.title : undefined } : null,
  };
}

/** The stack as the backend answered it; anything malformed is no entry. */
export function readStack(value: unknown): Stack {
  const row = isRow(value) ? value : {};
  return { undo: readEntry(row.undo), redo: readEntry(row.redo) };
}

export const isOffered = (entry: StackEntry | null, now: number): entry is StackEntry => entry !== null && now - entry.stackedAt <= STEP_LIFETIME_MS;

/** The entries still offered at `now`. */
export function offeredStack(stack: Stack, now: number): Stack {
  return { undo: isOffered(stack.undo, now) ? stack.undo : null, redo: isOffered(stack.redo, now) ? stack.redo : null };
}

/** Milliseconds until the first offered entry expires, so the view reads the clock again then; null with none. */
export function untilExpiry(stack: Stack, now: number): number | null {
  const ends = [stack.undo, stack.redo].filter((e): e is StackEntry => isOffered(e, now)).map((e) => e.stackedAt + STEP_LIFETIME_MS - now + 1);
  return ends.length === 0 ? null : Math.max(0, Math.min(...ends));
}

/** Whether a key went to something the user writes in, which keeps its keys. */
export const isTyping = (target: EventTarget | null): boolean => {
  const element = target as HTMLElement | null;
  return !!element && (element.isContentEditable || element.tagName === "INPUT" || element.tagName === "TEXTAREA" || element.tagName === "SELECT");
};

export const isMacPlatform = (): boolean => typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);

export function shortcutText(direction: Direction, mac: boolean): string {
  if (direction === "undo") return mac ? "⌘Z" : "Ctrl+Z";
  return mac ? "⇧⌘Z" : "Ctrl+Shift+Z";
}

export const menuText = (direction: Direction, entry: StackEntry): string => `${direction === "undo" ? "Undo" : "Redo"} ${entry.label}`;

/** What a key press asks for: mod+Z, mod+shift+Z, and ctrl+Y outside macOS. */
export function keyDirection(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">, mac: boolean): Direction | null {
  const mod = mac ? event.metaKey : event.ctrlKey;
  if (!mod || event.altKey) return null;
  const key = event.key.toLowerCase();
  if (key === "z") return event.shiftKey ? "redo" : "undo";
  if (key === "y" && !mac && !event.shiftKey) return "redo";
  return null;
}

/** What one answer of an undo or redo leads to. */
export type Outcome =
  | { kind: "retire"; title: string }
  | { kind: "silent" }
  | { kind: "refused"; title: string; description?: string }
  | { kind: "done"; title: string; description: string };

export function outcomeOf(direction: Direction, entry: StackEntry | null, result: unknown): Outcome {
  const cant = direction === "undo" ? "Can't undo" : "Can't redo";
  if (!isRow(result)) return { kind: "retire", title: cant };
  if (result.status === "gone") return { kind: "silent" };
  if (result.status === "refused") return { kind: "refused", title: cant, description: typeof result.message === "string" && result.message !== "" ? result.message : undefined };
  const label = typeof result.label === "string" && result.label !== "" ? result.label : (entry?.label ?? "");
  const agent = entry?.agent ? `${entry.agent.title && entry.agent.title.trim() !== "" ? entry.agent.title : "Untitled agent"}: ` : "";
  const names = (Array.isArray(result.renamed) ? result.renamed : [])
    .map((r) => (isRow(r) && typeof r.to === "string" ? r.to : null))
    .filter((n): n is string => n !== null);
  const restored = names.length > 0 ? `. Restored as ${names.map((n) => `"${n}"`).join(", ")}.` : "";
  return { kind: "done", title: direction === "undo" ? "Undone" : "Redone", description: `${agent}${label}${restored}` };
}

type Call = (name: string, args: Row) => Promise<unknown>;

export interface UndoRunnerOptions {
  database: string;
  query: Call;
  mutate: Call;
  notifier: Notifier;
  /** Writes what views hold unsaved; true when something was written. */
  flush?: () => Promise<boolean>;
  wait?: (ms: number) => Promise<void>;
}

let noticeCounter = 0;

/** Runs undos and redos one after another, each reading the stack afresh. */
export class UndoRunner {
  #queue: Promise<void> = Promise.resolve();
  readonly #options: UndoRunnerOptions;
  #flushers = new Set<() => Promise<boolean>>();

  constructor(options: UndoRunnerOptions) {
    this.#options = options;
  }

  /** A view's unsaved changes, written before any undo or redo; answers the function that removes it. */
  addFlusher(flush: () => Promise<boolean>): () => void {
    this.#flushers.add(flush);
    return () => void this.#flushers.delete(flush);
  }

  /** Queues an undo or redo of the stack's entry, or of `step` when given. */
  run(direction: Direction, step?: string): Promise<void> {
    const next = this.#queue.then(() => this.#runOne(direction, step));
    this.#queue = next.catch(() => {});
    return next;
  }

  async #flush(): Promise<void> {
    const { flush, wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms)) } = this.#options;
    const written = await Promise.all([...(flush ? [flush()] : []), ...[...this.#flushers].map((f) => f())]);
    if (written.some(Boolean)) await wait(SETTLE_BEFORE_UNDO_MS);
  }

  async #runOne(direction: Direction, given?: string): Promise<void> {
    const { database, query, mutate, notifier } = this.#options;
    const cant = direction === "undo" ? "Can't undo" : "Can't redo";
    const id = () => `${direction}-${++noticeCounter}`;
    try {
      await this.#flush();
      const stack = readStack(await query("operations:getStack", { database }));
      const entry = stack[direction];
      const step = given ?? entry?.step;
      if (step === undefined) return;
      const result = await mutate(`operations:${direction}`, { database, expected: step });
      const outcome = outcomeOf(direction, entry && entry.step === step ? entry : null, result);
      if (outcome.kind === "silent") return;
      if (outcome.kind === "retire") {
        notifier.error({ id: id(), title: outcome.title });
        await mutate("operations:retire", { database, step, expected: step }).catch((error) => console.warn("[workspace] retiring a step failed", error));
      } else if (outcome.kind === "refused") notifier.error({ id: id(), title: outcome.title, description: outcome.description });
      else notifier.show({ id: id(), title: outcome.title, description: outcome.description, duration: 4_000 });
    } catch (error) {
      notifier.error({ id: id(), title: cant, description: error instanceof Error && error.message ? error.message : undefined });
    }
  }
}

const UndoContext = createContext<UndoRunner | null>(null);
export const UndoRunnerProvider = UndoContext.Provider;
/**
 * The open database's undo queue: views register unsaved work to be written before an undo,
 * and may run an undo of their own step through the same queue.
 */
export const useUndoRunner = (): UndoRunner | null => useContext(UndoContext);
