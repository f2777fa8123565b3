// OpenDocument text and presentations: content.xml read as a tree. Workbooks go through the sheet reader.

import type { AssetSink } from "./assets";
import type { InflateBudget } from "./budget";
import { slideBlocks, type SlideItem, type SlideParagraph } from "./slides";
import { Refusal, type Block, type ListItem } from "./types";
import { attr, descendants, elements, parseXml, type XmlElement } from "./xml";
import { openZip, type ZipArchive } from "./zip";

const SKIPPED = new Set(["note", "annotation", "tracked-changes", "sequence-decls", "frame", "bookmark-ref"]);

/** The text of an ODF paragraph-like element; footnotes, comments and embedded frames are left out. */
export function odfText(node: XmlElement): string {
  let out = "";
  for (const c of node.children) {
    if (typeof c === "string") out += c;
    else if (c.local === "s") out += " ".repeat(Math.min(Number(attr(c, "c") ?? 1) || 1, 64));
    else if (c.local === "tab" || c.local === "line-break") out += " ";
    else if (!SKIPPED.has(c.local)) out += odfText(c);
  }
  return out;
}

function tableRows(table: XmlElement): string[][] {
  return descendants(table, "table-row").map((row) =>
    elements(row).flatMap((cell) => {
      if (cell.local !== "table-cell" && cell.local !== "covered-table-cell") return [];
      const text = elements(cell).map(odfText).join(" ");
      // Repeats only matter for filled cells; empty repeats run to the sheet's edge.
      const repeat = text.trim() ? Math.min(Number(attr(cell, "number-columns-repeated") ?? 1) || 1, 32) : 1;
      return Array.from({ length: repeat }, () => text);
    }),
  );
}

function addImages(node: XmlElement, zip: ZipArchive, sink: AssetSink) {
  for (const image of descendants(node, "image")) {
    if (sink.full) return;
    const href = attr(image, "href");
    const data = href && !/^[a-z]+:/i.test(href) ? zip.read(href.replace(/^\.\//, "")) : null;
    if (data) sink.add(data);
  }
}

function listItems(list: XmlElement, depth: number, out: ListItem[]) {
  for (const item of elements(list)) {
    if (item.local !== "list-item" && item.local !== "list-header") continue;
    const text = elements(item).filter((c) => c.local === "p" || c.local === "h").map(odfText).join(" ");
    if (text.trim()) out.push({ text, depth });
    for (const nested of elements(item)) if (nested.local === "list") listItems(nested, depth + 1, out);
  }
}

function textBlocks(body: XmlElement, zip: ZipArchive, sink: AssetSink): Block[] {
  const blocks: Block[] = [];
  const walk = (node: XmlElement, depth: number) => {
    for (const c of elements(node)) {
      switch (c.local) {
        case "h":
          blocks.push({ kind: "heading", level: Number(attr(c, "outline-level") ?? 1) || 1, text: odfText(c) });
          addImages(c, zip, sink);
          break;
        case "p":
          blocks.push({ kind: "paragraph", text: odfText(c) });
          addImages(c, zip, sink);
          for (const box of descendants(c, "text-box")) if (depth < 32) walk(box, depth + 1);
          break;
        case "list": {
          const items: ListItem[] = [];
          listItems(c, 0, items);
          blocks.push({ kind: "list", ordered: false, items });
          addImages(c, zip, sink);
          break;
        }
        case "table":
          blocks.push({ kind: "table", rows: tableRows(c) });
          break;
        case "tracked-changes":
        case "sequence-decls":
        case "forms":
          break;
        default:
          if (depth < 32) walk(c, depth + 1);
      }
    }
  };
  walk(body, 0);
  return blocks;
}

function boxParagraphs(box: XmlElement): SlideParagraph[] {
  const out: SlideParagraph[] = [];
  const walk = (node: XmlElement, depth: number, bullet: boolean) => {
    for (const c of elements(node)) {
      if (c.local === "p" || c.local === "h") out.push({ text: odfText(c), bullet, depth });
      else if (c.local === "list") walk(c, bullet ? depth + 1 : 0, true);
      else if ((c.local === "list-item" || c.local === "list-header") && depth < 16) walk(c, depth, bullet);
    }
  };
  walk(box, 0, false);
  return out;
}

function slideItems(node: XmlElement, zip: ZipArchive, sink: AssetSink, out: SlideItem[], depth = 0) {
  for (const shape of elements(node)) {
    if (shape.local === "notes") continue;
    if (shape.local === "g" && depth < 16) {
      slideItems(shape, zip, sink, out, depth + 1);
      continue;
    }
    const cls = attr(shape, "class") ?? "";
    const table = descendants(shape, "table")[0];
    if (table) out.push({ kind: "table", rows: tableRows(table) });
    else {
      const boxes = shape.local === "frame" ? descendants(shape, "text-box") : [shape];
      const paragraphs = boxes.flatMap(boxParagraphs);
      if (paragraphs.length) out.push({ kind: "text", title: cls === "title", paragraphs });
    }
    addImages(shape, zip, sink);
  }
}

export function readOpenDocument(bytes: Uint8Array, budget: InflateBudget, sink: AssetSink): Block[] {
  const zip = openZip(bytes, budget);
  const content = zip.text("content.xml");
  if (content === null) throw new Refusal("unreadable");
  const root = parseXml(content);
  const body = descendants(root, "body")[0];
  if (!body) throw new Refusal("unreadable");
  const presentation = descendants(body, "presentation")[0];
  if (!presentation) return textBlocks(descendants(body, "text")[0] ?? body, zip, sink);
  return descendants(presentation, "page").flatMap((page) => {
    const items: SlideItem[] = [];
    slideItems(page, zip, sink, items);
    return slideBlocks(items);
  });
}
