import { childrenOf, ROW_STATUSES, type PmNode, type RowStatus } from "./types";

export interface ChartCell {
  status: RowStatus | null;
  content: PmNode[];
}

export interface ChartRow {
  rowId: string;
  /** The claim element: the claim's words for this row. */
  element: PmNode;
  /** One cell per mapping column, in column order; an empty one where a column lacks the row. */
  cells: ChartCell[];
  status: RowStatus | null;
}

// The strongest statement any cell makes decides the row.
const PRECEDENCE: RowStatus[] = ["yes", "probably-yes", "omit", "probably-no", "no"];

export function rowStatus(statuses: readonly (RowStatus | null | undefined)[]): RowStatus | null {
  return PRECEDENCE.find((status) => statuses.includes(status)) ?? null;
}

const statusOf = (value: unknown): RowStatus | null => (ROW_STATUSES as readonly unknown[]).includes(value) ? (value as RowStatus) : null;
const rowIdOf = (node: PmNode): string | null => {
  const id = node.attrs?.rowId;
  return typeof id === "string" && id !== "" ? id : null;
};

/** The rows of a chart: each claim element that has a cell in at least one mapping column. */
export function chartRows(doc: PmNode | null | undefined): ChartRow[] {
  const top = childrenOf(doc);
  const elements = top.filter((n) => n.type === "claimColumn").flatMap(childrenOf).filter((n) => n.type === "claimElement");
  const columns = top
    .filter((n) => n.type === "mappingColumn")
    .map((column) => {
      const cells = new Map<string, ChartCell>();
      for (const cell of childrenOf(column)) {
        const id = cell.type === "mappingElement" ? rowIdOf(cell) : null;
        if (id !== null && !cells.has(id)) cells.set(id, { status: statusOf(cell.attrs?.status), content: childrenOf(cell) });
      }
      return cells;
    });
  const rows: ChartRow[] = [];
  for (const element of elements) {
    const rowId = rowIdOf(element);
    if (rowId === null || !columns.some((c) => c.has(rowId))) continue;
    const cells = columns.map((c) => c.get(rowId) ?? { status: null, content: [] });
    rows.push({ rowId, element, cells, status: rowStatus(cells.map((c) => c.status)) });
  }
  return rows;
}
