import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { databaseEntry, installFakeMedia, installFakeStore, lid, type FakeMediaFile } from "../test/fakeStore";
import { bodyLines, makePdf } from "../test/pdfFixtures";
import { browserExtractDeps } from "./localDefaults";
import { ExtractionQueue } from "./localExtract";
import { forgetOcrProbe, NO_TEXT_RECOGNITION } from "./ocr";
import { layoutKey, markdownKey, type FailedLayoutPage, type LayoutSidecar, type MarkdownSidecar } from "./types";

const DB = lid("db1");
let files: Map<string, FakeMediaFile>;

beforeEach(() => {
  forgetOcrProbe();
  const store = installFakeStore();
  store.databases.push(databaseEntry(DB));
  files = installFakeMedia(store);
  store.bridge.answers.local_ocr_probe = () => ({ engine: "none", languages: [], maxDimension: null });
  store.bridge.answers.local_pdf_pages_markdown = () => ({
    pages: [1, 2, 3, 4, 5].map((page) => ({ page, markdown: page === 3 ? "" : `Page ${page} from the back end`, needsOcr: page === 3 })),
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

function put(name: string, mime: string, bytes: Uint8Array): string {
  const key = lid(`f${files.size + 1}`);
  files.set(`${DB} ${key}`, { name, mime, bytes });
  return key;
}

function read<T>(key: string): T {
  return JSON.parse(new TextDecoder().decode(files.get(`${DB} ${key}`)!.bytes)) as T;
}

describe("local extraction over pdf.js", () => {
  it("finalises a five-page PDF whose third page is one picture, that page unread without an engine", async () => {
    const text = { texts: bodyLines(10) };
    const key = put("a.pdf", "application/pdf", await makePdf([text, text, { images: [[0, 0, 612, 792]] }, text, text]));
    await new ExtractionQueue(browserExtractDeps()).enqueue({ db: DB, key, name: "a.pdf", type: "application/pdf" });
    const layout = read<LayoutSidecar>(layoutKey(key));
    const markdown = read<MarkdownSidecar>(markdownKey(key));
    expect(layout.extractor).toEqual({ name: "desktop", version: 1, engine: "pdfjs-text" });
    expect(layout.pages).toHaveLength(5);
    expect((layout.pages[2] as FailedLayoutPage).error).toBe(NO_TEXT_RECOGNITION);
    expect([...new Set(layout.paragraphs.map((p) => p.position.pageNumber))]).toEqual([1, 2, 4, 5]);
    const first = layout.paragraphs.find((p) => p.position.pageNumber === 1)!;
    expect(first.text).toContain("The quick brown fox jumps over the lazy dog");
    // The first line's baseline is 600 pt up a 792 pt page: about 192 pt down, in the page's own points.
    expect(first.position.rects[0].y2).toBeGreaterThan(185);
    expect(first.position.rects[0].y2).toBeLessThan(197);
    expect(markdown.pages).toEqual([1, 2, 4, 5].map((page) => ({ page, markdown: `Page ${page} from the back end` })));
  });

  it("gives a text file its paragraphs with the engine \"text\"", async () => {
    const key = put("notes.md", "text/markdown", new TextEncoder().encode("# Notes\n\nFirst finding.\n\nSecond finding."));
    await new ExtractionQueue(browserExtractDeps()).enqueue({ db: DB, key, name: "notes.md", type: "text/markdown" });
    const layout = read<LayoutSidecar>(layoutKey(key));
    expect(layout.extractor).toEqual({ name: "desktop", version: 1, engine: "text" });
    expect(layout.source).toBe("text");
    expect(layout.paragraphs.map((p) => p.text)).toEqual(["# Notes", "First finding.", "Second finding."]);
    expect(read<MarkdownSidecar>(markdownKey(key)).extractor).toEqual(layout.extractor);
  });
});
