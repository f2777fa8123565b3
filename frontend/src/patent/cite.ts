// The `cite` address parameter of record pages: one place to scroll to and highlight.

export type Cite =
  | { kind: "paragraph"; paragraph: string }
  | { kind: "claim"; claim: number }
  | { kind: "figure"; figure: string }
  | { kind: "node"; node: string }
  | { kind: "file"; file: string };

/** The place a `cite` value names, or null for anything else (which the page ignores). */
export function parseCite(value: string | null | undefined): Cite | null {
  if (typeof value !== "string") return null;
  const colon = value.indexOf(":");
  if (colon <= 0) return null;
  const kind = value.slice(0, colon);
  const rest = value.slice(colon + 1).trim();
  if (rest === "") return null;
  switch (kind) {
    case "paragraph":
      return /^\d+$/.test(rest) ? { kind, paragraph: String(Number(rest)) } : null;
    case "claim":
      return /^\d+$/.test(rest) && Number(rest) > 0 ? { kind, claim: Number(rest) } : null;
    case "figure":
      return { kind, figure: rest };
    case "node":
      return { kind, node: rest };
    case "file":
      return { kind, file: rest };
    default:
      return null;
  }
}

/** The key a page marks its citable places with (`data-cite`). */
export function citeKey(cite: Cite): string {
  switch (cite.kind) {
    case "paragraph":
      return `paragraph:${cite.paragraph}`;
    case "claim":
      return `claim:${cite.claim}`;
    case "figure":
      return `figure:${cite.figure}`;
    case "node":
      return `node:${cite.node}`;
    case "file":
      return `file:${cite.file}`;
  }
}

/** How an agent is told where the page is open: "claim 2", "paragraph 12", "figure f1". */
export function citeContext(cite: Cite | null): string | undefined {
  if (cite === null) return undefined;
  if (cite.kind === "claim") return `claim ${cite.claim}`;
  if (cite.kind === "paragraph") return `paragraph ${cite.paragraph}`;
  if (cite.kind === "figure") return `figure ${cite.figure}`;
  return undefined;
}
