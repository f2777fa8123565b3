import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useReducedMotionConfig } from "motion/react";
import { Button } from "../../ui";
import { isPlainObject } from "../messages/text";
import { realClock, type Clock } from "../subagents/scheduler";

export interface Question {
  title: string;
  description?: string;
  options: string[];
  multiple: boolean;
  allowCustom: boolean;
}

export interface Answer {
  question: string;
  selected: string[];
  custom?: string;
}

/** Long enough to see the pick before the next question slides in. */
export const ADVANCE_MS = 160;

export const QUESTION_TEXTS = {
  other: "Something else",
  otherField: "Something else…",
  onlyField: "Add another response…",
  answer: "Answer",
  previous: "Previous question",
} as const;

/** The questions of an `ask` call as the card shows them; anything unreadable is left out. */
export function readQuestions(input: unknown): Question[] {
  const list = isPlainObject(input) && Array.isArray(input.questions) ? input.questions : [];
  return list.flatMap((q): Question[] => {
    if (!isPlainObject(q) || typeof q.title !== "string") return [];
    const options = Array.isArray(q.options) ? q.options.filter((o): o is string => typeof o === "string") : [];
    return [
      {
        title: q.title,
        description: typeof q.description === "string" ? q.description : undefined,
        options,
        multiple: q.multiple === true,
        allowCustom: options.length === 0 || q.allowCustom !== false,
      },
    ];
  });
}

interface Draft {
  selected: string[];
  custom: string;
  other: boolean;
}

const empty = (): Draft => ({ selected: [], custom: "", other: false });

export function QuestionCard({ questions, onAnswer, disabled = false, clock = realClock }: { questions: Question[]; onAnswer(answers: Answer[]): void; disabled?: boolean; clock?: Clock }) {
  const reduced = useReducedMotionConfig() ?? false;
  const [index, setIndex] = useState(0);
  const [drafts, setDrafts] = useState<Draft[]>(() => questions.map(empty));
  const advance = useRef<unknown>(undefined);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => () => clock.clearTimeout(advance.current), [clock]);

  const q = questions[index];
  const draft = drafts[index] ?? empty();
  const count = questions.length;
  const last = index === count - 1;
  const showField = q.options.length === 0 || draft.other;
  const ready = draft.selected.length > 0 || draft.custom.trim() !== "";

  const change = (d: Partial<Draft>) => setDrafts((all) => all.map((x, i) => (i === index ? { ...x, ...d } : x)));

  const moveOn = () => {
    if (last) return;
    clock.clearTimeout(advance.current);
    if (reduced) setIndex(index + 1);
    else advance.current = clock.setTimeout(() => setIndex((i) => Math.min(i + 1, count - 1)), ADVANCE_MS);
  };

  const pick = (n: number) => {
    if (disabled) return;
    if (n === q.options.length && q.allowCustom) {
      change({ other: !draft.other, selected: q.multiple ? draft.selected : [] });
      return;
    }
    const option = q.options[n];
    if (option === undefined) return;
    if (q.multiple) {
      change({ selected: draft.selected.includes(option) ? draft.selected.filter((o) => o !== option) : [...draft.selected, option] });
      return;
    }
    change({ selected: [option], other: false, custom: "" });
    moveOn();
  };

  const submit = () => {
    if (disabled || !ready) return;
    if (!last) {
      clock.clearTimeout(advance.current);
      setIndex(index + 1);
      return;
    }
    onAnswer(
      questions.map((question, i) => {
        const d = drafts[i] ?? empty();
        const custom = d.custom.trim();
        return custom === "" ? { question: question.title, selected: d.selected } : { question: question.title, selected: d.selected, custom };
      }),
    );
  };

  const onKey = (e: KeyboardEvent) => {
    const typing = e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement;
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      submit();
    } else if (!typing && /^[1-9]$/.test(e.key)) {
      e.preventDefault();
      pick(Number(e.key) - 1);
    }
  };

  const entries = q.options.length > 0 && q.allowCustom ? [...q.options, QUESTION_TEXTS.other] : q.options;
  return (
    <section role="group" aria-label={q.title} tabIndex={-1} onKeyDown={onKey} data-question-card className="flex flex-col gap-2 rounded-lg border border-border-strong bg-surface-raised p-3 shadow-sm">
      {count > 1 && (
        <header className="flex items-center justify-between text-xs text-muted-foreground">
          <span>
            Question {index + 1} of {count}
          </span>
          <span aria-hidden="true">
            {index + 1}/{count}
          </span>
        </header>
      )}
      <h3 className="m-0 text-sm font-semibold" dir="auto">{q.title}</h3>
      {q.description && <p className="m-0 text-sm text-muted-foreground" dir="auto">{q.description}</p>}
      {entries.length > 0 && (
        <ol className="m-0 flex list-none flex-col gap-1 p-0">
          {entries.map((label, i) => {
            const on = i === q.options.length ? draft.other : draft.selected.includes(label);
            return (
              <li key={`${i}:${label}`}>
                <button
                  type="button"
                  aria-pressed={on}
                  disabled={disabled}
                  onClick={() => pick(i)}
                  className="flex min-h-8 w-full items-center gap-2 rounded-md border border-border bg-background px-2 py-1 text-left text-sm hover:bg-accent disabled:opacity-50 aria-pressed:border-primary aria-pressed:bg-selected aria-pressed:text-selected-foreground"
                >
                  <span aria-hidden="true" className="inline-flex size-5 shrink-0 items-center justify-center rounded-sm bg-muted text-xs font-medium text-muted-foreground">{i + 1}</span>
                  {label}
                </button>
              </li>
            );
          })}
        </ol>
      )}
      {showField && (
        <input
          ref={field}
          autoFocus={draft.other}
          aria-label={q.options.length === 0 ? QUESTION_TEXTS.onlyField : QUESTION_TEXTS.otherField}
          placeholder={q.options.length === 0 ? QUESTION_TEXTS.onlyField : QUESTION_TEXTS.otherField}
          value={draft.custom}
          disabled={disabled}
          onChange={(e) => change({ custom: e.target.value, selected: q.multiple ? draft.selected : [] })}
          dir="auto"
          className="h-8 w-full rounded-md border border-input bg-background px-2.5 text-sm placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-2 focus-visible:ring-ring/30 focus-visible:outline-none disabled:opacity-50"
        />
      )}
      <footer className="flex items-center justify-end gap-2 pt-1">
        {index > 0 && (
          <Button variant="ghost" size="sm" onClick={() => setIndex(index - 1)}>
            {QUESTION_TEXTS.previous}
          </Button>
        )}
        <Button variant="primary" size="sm" disabled={disabled || !ready} onClick={submit}>
          {QUESTION_TEXTS.answer}
        </Button>
      </footer>
    </section>
  );
}
