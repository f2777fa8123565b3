// The claim chart as the editor stores it: ProseMirror JSON with the chart's
// own node and mark names. Everything here reads and writes that JSON.

export interface PmMark {
  type: string;
  attrs?: Record<string, unknown>;
}

export interface PmNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: PmNode[];
  marks?: PmMark[];
  text?: string;
}

export type RowStatus = "yes" | "probably-yes" | "probably-no" | "no" | "omit";
export const ROW_STATUSES: readonly RowStatus[] = ["yes", "probably-yes", "probably-no", "no", "omit"];

/** The per-claim summary of one chart, kept as the value of the chart's claim row. */
export interface MappingValue {
  kind: string;
  claim: number;
  matched?: number;
  total?: number;
  references?: number[][];
  score?: number;
  dependsOn?: number[];
  [key: string]: unknown;
}

export type Row = Record<string, unknown>;

export const isRow = (value: unknown): value is Row => typeof value === "object" && value !== null && !Array.isArray(value);

/** A node as an object of the chart, or null when it is not one. */
export const asNode = (value: unknown): PmNode | null => (isRow(value) && typeof value.type === "string" ? (value as unknown as PmNode) : null);

export const childrenOf = (node: PmNode | null | undefined): PmNode[] =>
  Array.isArray(node?.content) ? (node!.content as unknown[]).map(asNode).filter((n): n is PmNode => n !== null) : [];

/** A document given as its object or its JSON text; null when it is neither. */
export function readDocument(content: unknown): PmNode | null {
  if (typeof content === "string") {
    try {
      return asNode(JSON.parse(content));
    } catch {
      return null;
    }
  }
  return asNode(content);
}
