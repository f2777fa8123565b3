import { collapseSpace, cutChars, isPlainObject } from "../messages/text";

export const QUESTION_LIMITS = { questions: 4, title: 200, description: 600, options: 8, key: 1_024 } as const;
export const NO_QUESTIONS = "Give at least one question with a title.";

export interface AskQuestion {
  title: string;
  description?: string;
  options: string[];
  multiple: boolean;
  allowCustom: boolean;
}

export interface AskAnswer {
  question: string;
  selected: string[];
  custom?: string;
}

/** The questions of an `ask` call as the card shows them, or the error the model sees. */
export function normalizeQuestions(input: unknown): { questions: AskQuestion[] } | { error: string } {
  const raw = isPlainObject(input) && Array.isArray(input.questions) ? input.questions : [];
  const questions: AskQuestion[] = [];
  for (const q of raw) {
    if (questions.length >= QUESTION_LIMITS.questions) break;
    if (!isPlainObject(q) || typeof q.title !== "string") continue;
    const title = cutChars(collapseSpace(q.title), QUESTION_LIMITS.title);
    if (title === "") continue;
    const options: string[] = [];
    for (const o of Array.isArray(q.options) ? q.options : []) {
      if (options.length >= QUESTION_LIMITS.options) break;
      const option = typeof o === "string" ? o.trim() : "";
      if (option !== "" && !options.includes(option)) options.push(option);
    }
    const question: AskQuestion = {
      title,
      options,
      multiple: q.multiple === true,
      allowCustom: options.length === 0 || q.allowCustom !== false,
    };
    const description = typeof q.description === "string" ? cutChars(q.description.trim(), QUESTION_LIMITS.description) : "";
    if (description !== "") question.description = description;
    questions.push(question);
  }
  return questions.length === 0 ? { error: NO_QUESTIONS } : { questions };
}

const keyPart = (s: string) => collapseSpace(s.toLowerCase()).replace(/[\p{P}\s]+$/u, "");

/** Recognises a set of questions asked again in the same run, whatever its spacing and case. */
export function questionKey(questions: readonly AskQuestion[]): string {
  const key = questions.map((q) => [q.title, ...q.options].map(keyPart).join(" / ")).join(" | ");
  return cutChars(key, QUESTION_LIMITS.key);
}

/** The user's answers from the card, one per question, in the order asked. */
export function readAnswers(raw: unknown, questions: readonly AskQuestion[]): AskAnswer[] {
  const given = isPlainObject(raw) && Array.isArray(raw.answers) ? raw.answers : Array.isArray(raw) ? raw : [];
  return questions.map((q, i) => {
    const a: unknown = given.find((g: unknown) => isPlainObject(g) && g.question === q.title) ?? given[i];
    const selected = isPlainObject(a) && Array.isArray(a.selected) ? a.selected.filter((s): s is string => typeof s === "string") : [];
    const answer: AskAnswer = { question: q.title, selected };
    const custom = isPlainObject(a) && typeof a.custom === "string" ? a.custom.trim() : "";
    if (custom !== "") answer.custom = custom;
    return answer;
  });
}

/** How an answer reads among the run's decisions. */
export function answerDecision(answer: AskAnswer): string {
  const chosen = [...answer.selected, ...(answer.custom === undefined ? [] : [answer.custom])];
  return `${answer.question}: ${chosen.length > 0 ? chosen.join("; ") : "no answer"}`;
}

export interface AskRun {
  /** Answers already given in this run, by question key. */
  answered: Map<string, AskAnswer[]>;
  /** Shows the card and resolves with what the user chose. */
  show: (questions: AskQuestion[]) => Promise<unknown>;
  /** Records a decision of the run. */
  decide: (text: string) => void;
}

/**
 * Runs an `ask` call: a question set answered before in the run gets its
 * recorded answer without a card; new answers are recorded as decisions.
 */
export async function ask(input: unknown, run: AskRun): Promise<{ answers: AskAnswer[] } | { error: string }> {
  const normalized = normalizeQuestions(input);
  if ("error" in normalized) return normalized;
  const key = questionKey(normalized.questions);
  const known = run.answered.get(key);
  if (known !== undefined) return { answers: known };
  const answers = readAnswers(await run.show(normalized.questions), normalized.questions);
  run.answered.set(key, answers);
  for (const answer of answers) run.decide(answerDecision(answer));
  return { answers };
}
