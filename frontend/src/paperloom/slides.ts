// Slides of both presentation families become one heading per slide (its title) followed by its text and tables.

import { tidy } from "./markdown";
import type { Block, ListItem } from "./types";

export interface SlideParagraph {
  text: string;
  bullet: boolean;
  depth: number;
}

export type SlideItem = { kind: "text"; title: boolean; paragraphs: SlideParagraph[] } | { kind: "table"; rows: string[][] };

export function slideBlocks(items: SlideItem[]): Block[] {
  const texts = items.filter((i): i is Extract<SlideItem, { kind: "text" }> => i.kind === "text" && i.paragraphs.some((p) => tidy(p.text)));
  // Slides made without a title placeholder usually still open with their title: a shape of one short line.
  let title = texts.find((t) => t.title) ?? null;
  if (!title && texts[0]) {
    const lines = texts[0].paragraphs.filter((p) => tidy(p.text));
    if (lines.length === 1 && tidy(lines[0].text).length <= 120) title = texts[0];
  }
  const blocks: Block[] = [];
  if (title) blocks.push({ kind: "heading", level: 2, text: title.paragraphs.map((p) => p.text).join(" ") });
  for (const item of items) {
    if (item === title) continue;
    if (item.kind === "table") {
      blocks.push({ kind: "table", rows: item.rows });
      continue;
    }
    let list: ListItem[] | null = null;
    for (const p of item.paragraphs) {
      if (!tidy(p.text)) continue;
      if (p.bullet) {
        if (!list) blocks.push({ kind: "list", ordered: false, items: (list = []) });
        list.push({ text: p.text, depth: p.depth });
      } else {
        list = null;
        blocks.push({ kind: "paragraph", text: p.text });
      }
    }
  }
  return blocks;
}
