import { chartRows } from "./rows";
import { childrenOf, type PmNode } from "./types";

export interface ChartCounts {
  /** Absent when the chart has no row with content yet. */
  matched?: number;
  total?: number;
  /** Per element that leans on other claims, the claim numbers it names, sorted. */
  references: number[][];
}

/** The claims an element's words refer to, from its claim-reference marks. */
export function referencedClaims(element: PmNode): number[] {
  const claims = new Set<number>();
  for (const node of childrenOf(element))
    for (const mark of node.marks ?? [])
      if (mark.type === "claimReference" && Array.isArray(mark.attrs?.claims))
        for (const claim of mark.attrs.claims as unknown[]) if (typeof claim === "number" && Number.isInteger(claim)) claims.add(claim);
  return [...claims].sort((a, b) => a - b);
}

const hasWords = (node: PmNode): boolean =>
  node.type === "text" ? (node.text ?? "").trim() !== "" : node.type !== "hardBreak" && (node.type !== "paragraph" || childrenOf(node).some(hasWords));

export function countChart(doc: PmNode | null | undefined): ChartCounts {
  const references: number[][] = [];
  let matched = 0;
  let total = 0;
  let content = false;
  for (const row of chartRows(doc)) {
    const claims = referencedClaims(row.element);
    if (claims.length > 0) {
      references.push(claims);
      continue;
    }
    const filled = row.cells.some((cell) => cell.content.some((node) => node.type === "paragraph" && hasWords(node)));
    if (row.status === null && !filled) continue;
    content = true;
    if (row.status === "omit") continue;
    total += 1;
    if (row.status === "yes" || row.status === "probably-yes") matched += 1;
  }
  return content ? { matched, total, references } : { references };
}
