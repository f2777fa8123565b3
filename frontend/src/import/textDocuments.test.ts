// @vitest-environment node
import { describe, expect, it } from "vitest";
import { MAX_LAYOUT_PAGES, MAX_MARKDOWN_PAGES, officeSidecars, PAGE_CHARS, splitParagraphs, textSidecars } from "./textDocuments";

describe("splitParagraphs", () => {
  it.each([
    ["blank lines, CRLF and white-space lines separate", "# Title\r\n\r\nOne\ntwo\n \t\nThree\n\n\n\n", ["# Title", "One\ntwo", "Three"]],
    ["nothing but blanks gives nothing", " \n\n\t\n", []],
    ["a single line break keeps a paragraph", "a\nb", ["a\nb"]],
  ])("%s", (_name, text, expected) => {
    expect(splitParagraphs(text)).toEqual(expected);
  });
});

describe("officeSidecars", () => {
  const web = { name: "web", version: 1 } as const;

  it("places each paragraph on its text page with an empty box and marks the layout as pageless", () => {
    const { layout, markdown } = officeSidecars("# Report\n\nFirst paragraph.\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\n", web);
    expect(layout.source).toBe("text");
    expect(layout.extractor).toEqual({ name: "web", version: 1, engine: "paperloom" });
    expect(markdown.extractor).toEqual(layout.extractor);
    expect(layout.pages).toEqual([{ pageNumber: 1, width: 0, height: 0 }]);
    expect(layout.paragraphs.map((p) => p.text)).toEqual(["# Report", "First paragraph.", "| a | b |\n| --- | --- |\n| 1 | 2 |"]);
    expect(layout.paragraphs[1].position).toEqual({
      pageNumber: 1,
      boundingRect: { pageNumber: 1, width: 0, height: 0, x1: 0, y1: 0, x2: 0, y2: 0 },
      rects: [],
    });
    expect(markdown.pages).toEqual([{ page: 1, markdown: "# Report\n\nFirst paragraph.\n\n| a | b |\n| --- | --- |\n| 1 | 2 |" }]);
  });

  it("starts a new page once a page holds 3,000 characters, never cutting a paragraph", () => {
    const para = (c: string) => c.repeat(1_000);
    // 1,000 + 1,999 stays under the mark; the third paragraph crosses it and closes page 1.
    const text = [para("a"), "b".repeat(1_999), para("c"), para("d"), "é".repeat(PAGE_CHARS)].join("\n\n");
    const { layout, markdown } = officeSidecars(text, web);
    expect(markdown.pages.map((p) => splitParagraphs(p.markdown).map((q) => q[0]))).toEqual([["a", "b", "c"], ["d", "é"]]);
    expect(layout.paragraphs.map((p) => p.position.pageNumber)).toEqual([1, 1, 1, 2, 2]);
  });

  it("keeps at most 500 markdown pages and 20 layout pages", () => {
    const text = Array.from({ length: MAX_MARKDOWN_PAGES + 3 }, (_, i) => `${i}`.padEnd(PAGE_CHARS, "x")).join("\n\n");
    const { layout, markdown } = officeSidecars(text, web);
    expect(markdown.pages).toHaveLength(MAX_MARKDOWN_PAGES);
    expect(markdown.pages.at(-1)!.markdown.startsWith(`${MAX_MARKDOWN_PAGES - 1}x`)).toBe(true);
    expect(layout.pages).toHaveLength(MAX_LAYOUT_PAGES);
    expect(layout.paragraphs).toHaveLength(MAX_LAYOUT_PAGES);
    expect(layout.paragraphs.at(-1)!.position.pageNumber).toBe(MAX_LAYOUT_PAGES);
  });

  it("gives an empty but valid pair for an empty document", () => {
    const { layout, markdown } = officeSidecars("\n\n", web);
    expect(layout).toEqual({ pages: [], paragraphs: [], extractor: { ...web, engine: "paperloom" }, source: "text" });
    expect(markdown.pages).toEqual([]);
  });
});

describe("textSidecars", () => {
  it("uses the engine text and the same paragraphs and pages", () => {
    const { layout, markdown } = textSidecars("Line one\r\n\r\nLine two", { name: "desktop", version: 1, engine: "paperloom" });
    expect(layout.extractor).toEqual({ name: "desktop", version: 1, engine: "text" });
    expect(layout.source).toBe("text");
    expect(layout.paragraphs.map((p) => p.text)).toEqual(["Line one", "Line two"]);
    expect(markdown.pages).toEqual([{ page: 1, markdown: "Line one\n\nLine two" }]);
  });
});
