import type { Block, PaperDocument } from "./types";

/** Collapses runs of white space inside a block's text, as rendering would. */
export const tidy = (text: string) => text.replace(/[\s\u00a0]+/g, " ").trim();

const cell = (text: string) => tidy(text).replace(/\\/g, "\\\\").replace(/\|/g, "\\|");

function table(rows: string[][]): string {
  const width = Math.max(...rows.map((r) => r.length));
  const line = (r: string[]) => `| ${Array.from({ length: width }, (_, i) => cell(r[i] ?? "")).join(" | ")} |`;
  return [line(rows[0]), `| ${Array.from({ length: width }, () => "---").join(" | ")} |`, ...rows.slice(1).map(line)].join("\n");
}

function block(b: Block): string | null {
  switch (b.kind) {
    case "heading": {
      const text = tidy(b.text);
      return text ? `${"#".repeat(Math.min(6, Math.max(1, b.level)))} ${text}` : null;
    }
    case "paragraph": {
      const text = tidy(b.text);
      return text || null;
    }
    case "list": {
      let n = 0;
      const items = b.items.filter((i) => tidy(i.text)).map((i) => `${"  ".repeat(Math.max(0, i.depth))}${b.ordered ? `${++n}.` : "-"} ${tidy(i.text)}`);
      return items.length ? items.join("\n") : null;
    }
    case "table": {
      const rows = b.rows.filter((r) => r.some((c) => tidy(c)));
      return rows.length ? table(rows) : null;
    }
  }
}

/** Markdown of the document: blocks separated by blank lines. */
export function toMarkdown(doc: PaperDocument): string {
  const parts = doc.blocks.map(block).filter((p): p is string => p !== null);
  return parts.length ? `${parts.join("\n\n")}\n` : "";
}
