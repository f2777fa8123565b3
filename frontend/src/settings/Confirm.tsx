import { useEffect, useRef } from "react";
import { ConfirmAnswers } from "../ui";

/** A small confirmation over a section: its question, an optional explanation, and the two answers. */
export function Confirm({ title, text, action = "Delete", onConfirm, onCancel }: { title: string; text?: string; action?: string; onConfirm(): void; onCancel(): void }) {
  const box = useRef<HTMLDivElement>(null);
  // It opens where the question was asked, which may be below the fold of a long section.
  useEffect(() => box.current?.scrollIntoView?.({ block: "nearest" }), []);
  return (
    <div ref={box} role="alertdialog" aria-modal="true" aria-label={title} className="my-2 rounded-lg border border-border bg-surface-raised p-4 shadow-md">
      <p className="m-0 font-medium">{title}</p>
      {text && <p className="mt-1 mb-0 text-sm text-muted-foreground">{text}</p>}
      <div className="mt-3">
        <ConfirmAnswers action={action} onConfirm={onConfirm} onCancel={onCancel} />
      </div>
    </div>
  );
}

/** The backend's own message when it gave one, else the section's wording. */
export const messageOr = (error: unknown, fallback: string): string => (error instanceof Error && error.message ? error.message : fallback);

/** Names compared for clashes: trimmed, white space collapsed, without case. */
export const sameNameKey = (name: string): string => name.trim().replace(/\s+/g, " ").toLowerCase();
