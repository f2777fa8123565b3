// Sidecars of documents without pages (office documents and plain text): their text is cut into paragraphs at
// blank lines and into text pages of about PAGE_CHARS characters, so agents and citations can still name a page.

import type { Extractor, LayoutParagraph, LayoutSidecar, MarkdownSidecar, PageRect } from "./types";

export const PAGE_CHARS = 3_000;
export const MAX_MARKDOWN_PAGES = 500;
export const MAX_LAYOUT_PAGES = 20;

export interface TextSidecars {
  layout: LayoutSidecar;
  markdown: MarkdownSidecar;
}

/** Paragraphs at blank lines (a line of white space counts as blank), trimmed, empty ones dropped. */
export function splitParagraphs(text: string): string[] {
  return text
    .replace(/\r\n?/g, "\n")
    .split(/\n[ \t\f\v\u00a0]*\n/)
    .map((p) => p.trim())
    .filter((p) => p.length > 0);
}

/**
 * Groups paragraphs into pages: a page closes once it holds PAGE_CHARS characters, so no paragraph is cut.
 * Text past the last allowed page is left out; the sidecar stays bounded whatever the document.
 */
export function textPages(paragraphs: string[]): string[][] {
  const pages: string[][] = [];
  let page: string[] = [];
  let chars = 0;
  for (const paragraph of paragraphs) {
    page.push(paragraph);
    chars += [...paragraph].length;
    if (chars >= PAGE_CHARS) {
      pages.push(page);
      if (pages.length === MAX_MARKDOWN_PAGES) return pages;
      page = [];
      chars = 0;
    }
  }
  if (page.length > 0) pages.push(page);
  return pages;
}

// Text pages have no geometry: a paragraph is placed on its text page with an empty box, which readers of the
// layout take as "the whole page" rather than a spot on it.
const noBox = (pageNumber: number): PageRect => ({ pageNumber, width: 0, height: 0, x1: 0, y1: 0, x2: 0, y2: 0 });

function sidecars(text: string, extractor: Extractor): TextSidecars {
  const pages = textPages(splitParagraphs(text));
  const paragraphs: LayoutParagraph[] = [];
  pages.slice(0, MAX_LAYOUT_PAGES).forEach((page, index) => {
    for (const paragraph of page) paragraphs.push({ text: paragraph, position: { pageNumber: index + 1, boundingRect: noBox(index + 1), rects: [] } });
  });
  return {
    layout: {
      pages: pages.slice(0, MAX_LAYOUT_PAGES).map((_, index) => ({ pageNumber: index + 1, width: 0, height: 0 })),
      paragraphs,
      extractor,
      source: "text",
    },
    markdown: { pages: pages.map((page, index) => ({ page: index + 1, markdown: page.join("\n\n") })), extractor },
  };
}

/** The sidecars of an office document converted to markdown; the extractor's engine is "paperloom" unless given. */
export function officeSidecars(markdown: string, extractor: Extractor): TextSidecars {
  return sidecars(markdown, { ...extractor, engine: extractor.engine ?? "paperloom" });
}

/** The sidecars of a plain-text or markdown file, with the engine "text". */
export function textSidecars(text: string, extractor: Extractor): TextSidecars {
  return sidecars(text, { ...extractor, engine: "text" });
}
