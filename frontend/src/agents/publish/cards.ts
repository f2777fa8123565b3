// The question cards shown on this computer. A published turn's question is
// asked here and in the cloud at once; whichever is answered first wins, and
// an answer here is forwarded to the cloud's row when it has one.
import type { CloudClient } from "../../cloud/client";
import { isPlainObject } from "../messages/text";
import { normalizeQuestions, questionKey } from "../prompt/questions";
import type { Clock } from "../subagents/scheduler";
import { backendText, FailureRun, failureText, retryDelay } from "./failures";
import { PUBLISH_LIMITS, PUBLISH_TEXTS, TURN_FUNCTIONS } from "./texts";
import type { AskResult, QueueEntry } from "./turn";

export interface Card {
  /** Changes when a refused answer shows the card again, so the view starts it afresh. */
  id: string;
  window: string;
  /** The asking subagent's title, when a subagent asked. */
  name?: string;
  questions: unknown;
  key: string;
  entry: QueueEntry;
  patience: number;
}

export interface BoardEnv {
  cloud: Pick<CloudClient, "mutation">;
  clock: Clock;
  log: (text: string, error: unknown) => void;
}

/** Too many answers, or too much text, for one answer to carry. */
export function answersTooLong(answers: readonly unknown[]): boolean {
  if (answers.length > PUBLISH_LIMITS.answers) return true;
  try {
    return (JSON.stringify(answers) ?? "").length > PUBLISH_LIMITS.answerChars;
  } catch {
    return true;
  }
}

function readAnswers(raw: unknown): unknown[] {
  if (Array.isArray(raw)) return raw;
  const answers = (raw as { answers?: unknown } | null)?.answers;
  return Array.isArray(answers) ? answers : [];
}

export function keyOf(questions: unknown): string {
  const n = normalizeQuestions({ questions });
  return "questions" in n ? questionKey(n.questions) : "";
}

/** The questions of an `ask` call's input. */
export const questionsOf = (input: unknown): unknown => (isPlainObject(input) ? input.questions : input);

/** The card of a conversation's `ask` call: by its call id, else the card of the same questions asked here. */
export function cardFor(board: QuestionBoard, agent: string, toolCallId: string, input: unknown): Card | undefined {
  const cards = board.cards(agent);
  const key = keyOf(questionsOf(input));
  return cards.find((c) => c.entry.toolCallId === toolCallId) ?? cards.find((c) => c.entry.toolCallId === "" && c.key === key);
}

export class QuestionBoard {
  readonly #cards = new Map<string, Card>();
  readonly #listeners = new Set<() => void>();
  #next = 0;

  constructor(private readonly env: BoardEnv) {}

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => void this.#listeners.delete(listener);
  }

  #changed(): void {
    for (const l of [...this.#listeners]) l();
  }

  show(window: string, entry: QueueEntry, patience: number, name?: string): Card {
    const card: Card = { id: `card-${++this.#next}`, window, questions: entry.questions, key: entry.key, entry, patience, ...(name ? { name } : {}) };
    this.#cards.set(card.id, card);
    this.#changed();
    return card;
  }

  /**
   * A question with no published turn behind it: answered on its card alone. Nothing else closes such a card
   * when its turn stops, so the turn's signal refuses it.
   */
  local(window: string, questions: unknown, patience: number, name?: string, signal?: AbortSignal): Promise<AskResult> {
    return new Promise((resolve) => {
      const stopped = () => entry.settle({ error: PUBLISH_TEXTS.stoppedBeforeAnswer });
      const entry: QueueEntry = {
        toolCallId: "",
        questions,
        key: keyOf(questions),
        done: false,
        settle: (result) => {
          if (entry.done) return;
          entry.done = true;
          signal?.removeEventListener("abort", stopped);
          this.close(entry);
          resolve(result);
        },
      };
      if (signal?.aborted) return resolve({ error: PUBLISH_TEXTS.stoppedBeforeAnswer });
      signal?.addEventListener("abort", stopped, { once: true });
      this.show(window, entry, patience, name);
    });
  }

  close(entry: QueueEntry): void {
    let removed = false;
    for (const [id, card] of this.#cards) if (card.entry === entry) removed = this.#cards.delete(id) || removed;
    if (removed) this.#changed();
  }

  /** The window's cards; cards that repeat the same questions show once. */
  cards(window: string): Card[] {
    const seen = new Set<string>();
    const out: Card[] = [];
    for (const card of this.#cards.values()) {
      if (card.window !== window || seen.has(card.key)) continue;
      seen.add(card.key);
      out.push(card);
    }
    return out;
  }

  /** Answers a card; the notice to show, or undefined when the answer was taken. */
  answer(cardId: string, raw: unknown): string | undefined {
    const card = this.#cards.get(cardId);
    if (!card || card.entry.done) return PUBLISH_TEXTS.noLongerWaiting;
    const answers = readAnswers(raw);
    if (answersTooLong(answers)) {
      this.#cards.delete(cardId);
      const again = { ...card, id: `card-${++this.#next}` };
      this.#cards.set(again.id, again);
      this.#changed();
      return PUBLISH_TEXTS.tooLong;
    }
    const same = [...this.#cards.values()].filter((c) => c.window === card.window && c.key === card.key && c.entry !== card.entry);
    const row = card.entry.row;
    card.entry.settle({ answers });
    for (const other of same) {
      const otherRow = other.entry.row;
      other.entry.settle({ answers });
      if (otherRow) void this.forward(otherRow, answers, other.patience);
    }
    if (row) void this.forward(row, answers, card.patience);
    return undefined;
  }

  /** Sends an answer given here to the cloud's row, trying again as a write would. */
  async forward(question: string, answers: unknown[], patience: number): Promise<void> {
    const tries = new FailureRun(patience, () => this.env.clock.now());
    for (;;) {
      try {
        await this.env.cloud.mutation(TURN_FUNCTIONS.answer, { question, answers });
        return;
      } catch (error) {
        if (failureText(error) === PUBLISH_TEXTS.noLongerWaiting) return;
        const giveUp = tries.failedCall(error);
        if (giveUp) {
          this.env.log(PUBLISH_TEXTS.forwardLog, error);
          return;
        }
        await new Promise<void>((resolve) => this.env.clock.setTimeout(resolve, retryDelay(tries.failures)));
      }
    }
  }
}

/** Answers one of the cloud's open question rows from its card; the notice to show, if any. */
export async function answerRow(cloud: Pick<CloudClient, "mutation">, question: string | undefined, answers: unknown[]): Promise<string | undefined> {
  if (!question) return PUBLISH_TEXTS.noLongerWaiting;
  if (answersTooLong(answers)) return PUBLISH_TEXTS.tooLong;
  try {
    await cloud.mutation(TURN_FUNCTIONS.answer, { question, answers });
    return undefined;
  } catch (error) {
    return backendText(error) ?? PUBLISH_TEXTS.couldNotSend;
  }
}

/** One of the cloud's open questions of a conversation (`questions.getManyOpen`). */
export interface OpenQuestion {
  _id: string;
  questions: unknown;
  /** The asking run's name, for another member's or a subagent's run. */
  name?: string;
  /** Asked by a subagent run. */
  subagent?: boolean;
}

export interface ShownQuestions {
  cards: Card[];
  /** Open questions to show, each with the name it is shown under, if any. */
  rows: (OpenQuestion & { label?: string })[];
  /** Open questions that a card here already shows. */
  hidden: OpenQuestion[];
}

/**
 * A window's questions: its cards, and the cloud's open questions that no
 * card is linked to and that ask something no card asks.
 */
export function shownQuestions(cards: readonly Card[], open: readonly OpenQuestion[]): ShownQuestions {
  const rows = new Set(cards.map((c) => c.entry.row).filter((r): r is string => r !== undefined));
  const keys = new Set(cards.map((c) => c.key));
  const shown: ShownQuestions = { cards: [...cards], rows: [], hidden: [] };
  const seenKeys = new Set<string>();
  for (const row of open) {
    const key = keyOf(row.questions);
    if (rows.has(row._id) || keys.has(key) || seenKeys.has(key)) {
      shown.hidden.push(row);
      continue;
    }
    seenKeys.add(key);
    const label = row.name ?? (row.subagent ? "A subagent" : undefined);
    shown.rows.push(label === undefined ? { ...row } : { ...row, label });
  }
  return shown;
}

/** Marks shown and hidden rows seen, each once. */
export function markSeen(cloud: Pick<CloudClient, "mutation">, shown: ShownQuestions, marked: Set<string>): void {
  for (const row of [...shown.rows, ...shown.hidden]) {
    if (marked.has(row._id)) continue;
    marked.add(row._id);
    cloud.mutation(TURN_FUNCTIONS.seen, { question: row._id }).catch((error: unknown) => {
      marked.delete(row._id);
      console.warn("[publish] could not mark the question seen", error);
    });
  }
}
