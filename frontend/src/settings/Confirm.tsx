/** A small confirmation over a section: its question, an optional explanation, and the two answers. */
export function Confirm({ title, text, action = "Delete", onConfirm, onCancel }: { title: string; text?: string; action?: string; onConfirm(): void; onCancel(): void }) {
  return (
    <div role="alertdialog" aria-modal="true" aria-label={title} style={{ padding: 16, borderRadius: 10, background: "var(--dialog-background, #1b1b1b)" }}>
      <p style={{ fontWeight: 500 }}>{title}</p>
      {text && <p>{text}</p>}
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
      <button type="button" onClick={onConfirm}>
        {action}
      </button>
    </div>
  );
}

/** The backend's own message when it gave one, else the section's wording. */
export const messageOr = (error: unknown, fallback: string): string => (error instanceof Error && error.message ? error.message : fallback);

/** Names compared for clashes: trimmed, white space collapsed, without case. */
export const sameNameKey = (name: string): string => name.trim().replace(/\s+/g, " ").toLowerCase();
