import { useCallback } from "react";
export { Facts, Section } from "./layout";
import { create } from "zustand";
import { useQueryCall } from "../local/hooks";
import { useNotifier } from "../notify";
import { useLoaded, type Loaded } from "./loaded";

type Row = Record<string, unknown>;

/** One record fetched by a corpus function on opening, again on `retry`. */
export function useRecord(name: string, id: string): Loaded & { retry(): void } {
  const query = useQueryCall();
  const load = useCallback(() => query(name, { id }).then((value) => (value && typeof value === "object" ? (value as Row) : null)), [query, name, id]);
  return useLoaded(`${name}|${id}`, load, `[record] ${name}`);
}

/** Copies a text; a refused clipboard shows the given error. */
export function useCopy(): (text: string, failure: string) => void {
  const notifier = useNotifier();
  return useCallback(
    (text, failure) =>
      void Promise.resolve()
        .then(() => navigator.clipboard.writeText(text))
        .catch((error) => {
          console.warn("[record] copy failed", error);
          notifier.error({ id: failure, title: failure });
        }),
    [notifier],
  );
}

/** A passage picked on a record page for the next citation in a claim chart or note. */
export type CitationTarget =
  | { type: "paper-abstract"; paper: string; quote: string }
  | { type: "standard-clause"; standard: string; clause: string; heading?: string; quote?: string; pageFrom?: number; pageTo?: number }
  | { type: "product-doc"; product: string; node: string | null; label: string };

export const useCitationTargetStore = create<{ target: CitationTarget | null }>(() => ({ target: null }));

// The record a pick belongs to, by its type.
const PICK_OWNER = { "paper-abstract": "paper", "standard-clause": "standard", "product-doc": "product" } as const;

/** The pick of the given type and record, when there is one; taking it clears it, so a pick is cited once. */
export function takeCitationTarget<T extends CitationTarget["type"]>(type: T, record: string): Extract<CitationTarget, { type: T }> | null {
  const target = useCitationTargetStore.getState().target;
  if (target?.type !== type || (target as Record<string, unknown>)[PICK_OWNER[type]] !== record) return null;
  useCitationTargetStore.setState({ target: null });
  return target as Extract<CitationTarget, { type: T }>;
}

/** Sentences of a text, each with the mark that ends it. */
function sentences(text: string): string[] {
  return text
    .replace(/\s+/g, " ")
    .trim()
    .split(/(?<=[.?!])\s+(?=\S)/)
    .filter((s) => s !== "");
}

/** A text as sentences; while citing, each is a button that picks it. */
export function Sentences({ text, citing, onPick, picked = null }: { text: string; citing: boolean; onPick(sentence: string): void; picked?: string | null }) {
  return sentences(text).map((sentence, i) =>
    citing ? (
      <button key={i} type="button" onClick={() => onPick(sentence)} className="inline cursor-pointer rounded-sm border-0 bg-transparent p-0 text-start [font:inherit] text-inherit underline decoration-link decoration-dotted underline-offset-4 hover:bg-accent">
        {sentence}{" "}
      </button>
    ) : (
      <span key={i} data-cite={sentence === picked ? "picked" : undefined} className={sentence === picked ? "marked" : undefined}>
        {sentence}{" "}
      </span>
    ),
  );
}

export const textOf = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

