import { Extension } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

/** Where each part of a chart document sits on the chart's grid: a row per claim element, a column per target. */
export interface ChartPlacement {
  /** Number of target columns of the widest run of columns. */
  targets: number;
  /** Top-level position of a node (or of a column's heading, `heading` set) to its grid cell. */
  cells: { pos: number; row: number; column: number | "all"; heading?: "claim" | "target" }[];
}

const isColumn = (node: PmNode) => node.type.name === "claimColumn" || node.type.name === "mappingColumn";

/**
 * The grid of a chart document. The document keeps its columns one after the other, each holding its
 * cells; on screen a claim element and its findings sit on one row, matched by the element's row id,
 * so a column that lacks a cell or holds its cells in another order still lines up. Free paragraphs
 * between runs of columns span the whole width.
 */
export function placeChart(doc: PmNode): ChartPlacement {
  const cells: ChartPlacement["cells"] = [];
  let row = 1;
  let targets = 0;
  const children: { node: PmNode; pos: number }[] = [];
  doc.forEach((node, offset) => children.push({ node, pos: offset }));
  for (let i = 0; i < children.length; ) {
    const { node, pos } = children[i];
    if (!isColumn(node)) {
      cells.push({ pos, row: row++, column: "all" });
      i++;
      continue;
    }
    // A run of consecutive columns shares its rows.
    const run: { node: PmNode; pos: number }[] = [];
    while (i < children.length && isColumn(children[i].node)) run.push(children[i++]);
    const order: string[] = [];
    const rowOf = (id: unknown) => {
      const key = typeof id === "string" ? id : `\u0000${order.length}`;
      let index = order.indexOf(key);
      if (index < 0) index = order.push(key) - 1;
      return index;
    };
    // Claim elements set the order of the rows; findings follow it.
    for (const column of run) if (column.node.type.name === "claimColumn") column.node.forEach((cell) => void rowOf(cell.attrs.rowId));
    const headingRow = row;
    let column = 1;
    let runTargets = 0;
    for (const c of run) {
      const claim = c.node.type.name === "claimColumn";
      const at = claim ? 1 : ++column;
      if (!claim) runTargets++;
      cells.push({ pos: c.pos, row: headingRow, column: at, heading: claim ? "claim" : "target" });
      c.node.forEach((cell, offset) => cells.push({ pos: c.pos + 1 + offset, row: headingRow + 1 + rowOf(cell.attrs.rowId), column: at }));
    }
    targets = Math.max(targets, runTargets);
    row = headingRow + 1 + order.length;
  }
  return { targets, cells };
}

const STATUS_LABEL: Record<string, string> = { yes: "Yes", "probably-yes": "Probably yes", "probably-no": "Probably no", no: "No", omit: "Omit" };

/** Lays a chart document out on its grid: cells placed by decorations, the column count on the editor. */
export function chartGrid(targetLabel: () => string) {
  return Extension.create({
    name: "chartGrid",
    addProseMirrorPlugins: () => [
      new Plugin({
        props: {
          attributes: (state) => ({ class: "chart-grid", style: `--chart-targets: ${Math.max(1, placeChart(state.doc).targets)}` }),
          decorations: (state) => {
            const decorations: Decoration[] = [];
            for (const cell of placeChart(state.doc).cells) {
              const node = state.doc.nodeAt(cell.pos);
              if (!node) continue;
              const area = cell.column === "all" ? `grid-row: ${cell.row}; grid-column: 1 / -1` : `grid-row: ${cell.row}; grid-column: ${cell.column}`;
              if (cell.heading) {
                const heading = document.createElement("div");
                heading.className = "chart-heading";
                heading.setAttribute("style", area);
                heading.textContent = cell.heading === "claim" ? "Claim element" : targetLabel();
                heading.title = heading.textContent;
                decorations.push(Decoration.widget(cell.pos + 1, heading, { side: -1, key: `heading-${cell.pos}-${heading.textContent}` }));
                continue;
              }
              const status = typeof node.attrs.status === "string" ? node.attrs.status : null;
              decorations.push(Decoration.node(cell.pos, cell.pos + node.nodeSize, { style: area, ...(status && STATUS_LABEL[status] ? { "data-status-label": STATUS_LABEL[status] } : {}) }));
            }
            return DecorationSet.create(state.doc, decorations);
          },
        },
      }),
    ],
  });
}
