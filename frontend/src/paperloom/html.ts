// Blocks from HTML-shaped markup: mammoth's output and e-book chapters.

import { tidy } from "./markdown";
import type { Block, ListItem } from "./types";
import { elements, type XmlElement } from "./xml";

const SKIP = new Set(["head", "script", "style", "nav", "template", "title"]);
const BLOCKS = new Set(["p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "table", "blockquote", "section", "article", "body", "main", "header", "footer", "aside", "figure", "figcaption", "pre", "dl", "dt", "dd", "hr", "html"]);

const lower = (e: XmlElement) => e.local.toLowerCase();

/** The text of an element: br is a space, skipped elements give nothing. */
export function textOf(node: XmlElement): string {
  let out = "";
  const todo: (XmlElement | string)[] = [...node.children].reverse();
  while (todo.length) {
    const n = todo.pop()!;
    if (typeof n === "string") out += n;
    else if (lower(n) === "br") out += " ";
    else if (!SKIP.has(lower(n))) for (let i = n.children.length - 1; i >= 0; i--) todo.push(n.children[i]);
  }
  return out;
}

const hasBlockChild = (e: XmlElement) => elements(e).some((c) => BLOCKS.has(lower(c)) || lower(c) === "li");

function listItems(list: XmlElement, depth: number, out: ListItem[]) {
  for (const li of elements(list)) {
    if (lower(li) !== "li") continue;
    const nested = elements(li).filter((c) => lower(c) === "ul" || lower(c) === "ol");
    const own: XmlElement = { ...li, children: li.children.filter((c) => typeof c === "string" || !nested.includes(c)) };
    out.push({ text: textOf(own), depth });
    for (const n of nested) listItems(n, depth + 1, out);
  }
}

function tableRows(table: XmlElement): string[][] {
  const rows: string[][] = [];
  const todo = [table];
  while (todo.length) {
    const e = todo.shift()!;
    for (const c of elements(e)) {
      const name = lower(c);
      if (name === "tr") rows.push(elements(c).filter((d) => lower(d) === "td" || lower(d) === "th").map(textOf));
      else if (name === "thead" || name === "tbody" || name === "tfoot") todo.push(c);
    }
  }
  return rows;
}

/** Blocks in document order; inline runs between blocks become paragraphs. */
export function htmlBlocks(root: XmlElement): Block[] {
  const blocks: Block[] = [];
  const walk = (node: XmlElement, depth: number) => {
    let inline = "";
    const flush = () => {
      if (tidy(inline)) blocks.push({ kind: "paragraph", text: inline });
      inline = "";
    };
    for (const c of node.children) {
      if (typeof c === "string") {
        inline += c;
        continue;
      }
      const name = lower(c);
      if (SKIP.has(name)) continue;
      const heading = /^h([1-6])$/.exec(name);
      if (heading) {
        flush();
        blocks.push({ kind: "heading", level: Number(heading[1]), text: textOf(c) });
      } else if (name === "ul" || name === "ol") {
        flush();
        const items: ListItem[] = [];
        listItems(c, 0, items);
        blocks.push({ kind: "list", ordered: name === "ol", items });
      } else if (name === "table") {
        flush();
        const rows = tableRows(c);
        if (rows.length) blocks.push({ kind: "table", rows });
      } else if (BLOCKS.has(name) || name === "li") {
        flush();
        // Deeply nested markup is read as text rather than walked further.
        if (hasBlockChild(c) && depth < 64) walk(c, depth + 1);
        else if (tidy(textOf(c))) blocks.push({ kind: "paragraph", text: textOf(c) });
      } else if (name === "br") {
        inline += " ";
      } else {
        inline += textOf(c);
      }
    }
    flush();
  };
  walk(root, 0);
  return blocks;
}
