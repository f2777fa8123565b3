// Claim pieces: how agents read the words of one claim element. A piece is a
// plain string, a term with its interpretation, or words that refer to other
// claims.
import { childrenOf, type PmMark, type PmNode, type Row } from "./types";

export type InterpretationPart = string | Row;
export type Piece = string | { text: string; interpretation: InterpretationPart[] } | { text: string; claims: number[] };

const PIECE_MARKS = new Set(["interpretation", "claimReference"]);
const q = (value: unknown) => JSON.stringify(value);

const pieceKey = (node: PmNode): string => {
  const interpretation = node.marks?.find((m) => m.type === "interpretation");
  if (interpretation) return `i${q(interpretation.attrs?.parts ?? [])}`;
  const reference = node.marks?.find((m) => m.type === "claimReference");
  return reference ? `c${q(reference.attrs?.claims ?? [])}` : "";
};

/** The element's words as pieces: runs with the same interpretation or claims are one piece. */
export function readPieces(element: PmNode): Piece[] {
  const runs: { key: string; text: string; mark?: PmMark }[] = [];
  for (const node of childrenOf(element)) {
    if (node.type !== "text" || !node.text) continue;
    const key = pieceKey(node);
    const last = runs[runs.length - 1];
    if (last && last.key === key) last.text += node.text;
    else runs.push({ key, text: node.text, mark: node.marks?.find((m) => PIECE_MARKS.has(m.type)) });
  }
  return runs.map(({ text, mark }) => {
    if (!mark) return text;
    const list = mark.type === "interpretation" ? mark.attrs?.parts : mark.attrs?.claims;
    const items = Array.isArray(list) ? structuredClone(list) : [];
    return mark.type === "interpretation" ? { text, interpretation: items } : { text, claims: items };
  });
}
