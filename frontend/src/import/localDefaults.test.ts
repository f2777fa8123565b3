import { createCanvas } from "@napi-rs/canvas";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { databaseEntry, installFakeMedia, installFakeStore, lid, type FakeMediaFile, type FakeStore } from "../test/fakeStore";
import { bodyLines, makePdf } from "../test/pdfFixtures";
import { browserExtractDeps } from "./localDefaults";
import { ExtractionQueue } from "./localExtract";
import { forgetOcrProbe, NO_TEXT_RECOGNITION, type DrawCanvas } from "./ocr";
import { encodePng, pageRaster } from "./render";
import { layoutKey, markdownKey, type FailedLayoutPage, type LayoutSidecar, type MarkdownSidecar, type TextSpan } from "./types";

const DB = lid("db1");
let files: Map<string, FakeMediaFile>;
let store: FakeStore;

beforeEach(() => {
  forgetOcrProbe();
  store = installFakeStore();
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

  it("draws a scanned page at 300 dpi for the engine and lays its words out in points", async () => {
    store.bridge.answers.local_ocr_probe = () => ({ engine: "windows-ocr", languages: ["en-US"], maxDimension: null });
    store.bridge.answers.local_ocr_image = () => ({
      engine: "windows-ocr",
      lines: [{ text: "Fig. 2", confidence: 0.9, quad: [0, 0, 0, 0, 0, 0, 0, 0], words: [{ text: "Fig.", x: 1250, y: 1650, w: 100, h: 50 }, { text: "2", x: 1375, y: 1650, w: 25, h: 50 }] }],
    });
    store.bridge.answers.local_markdown_from_spans = () => "Fig. 2";
    const key = put("scan.pdf", "application/pdf", await makePdf([{ images: [[0, 0, 612, 792]] }]));
    const napi = (width: number, height: number) => createCanvas(width, height) as unknown as DrawCanvas;
    const deps = browserExtractDeps();
    deps.pdf.pageRaster = (page, dpi, maxSide) => pageRaster(page, dpi, maxSide, napi);
    deps.canvas = { create: napi, png: encodePng };
    await new ExtractionQueue(deps).enqueue({ db: DB, key, name: "scan.pdf", type: "application/pdf" });

    const [image] = store.bridge.namesCalled("local_ocr_image") as { imageBase64: string; width: number; height: number }[];
    expect([image.width, image.height]).toEqual([2550, 3300]);
    expect(image.imageBase64.startsWith("iVBORw0KGgo")).toBe(true);
    const [{ spans }] = store.bridge.namesCalled("local_markdown_from_spans") as { spans: TextSpan[] }[];
    expect(spans.map((s) => [s.text, s.x, s.y, s.height])).toEqual([["Fig.", 300, 396, 12], ["2", 330, 396, 12]]);
    const layout = read<LayoutSidecar>(layoutKey(key));
    expect(layout.extractor).toEqual({ name: "desktop", version: 1, engine: "windows-ocr" });
    expect(layout.paragraphs.map((p) => p.text)).toEqual(["Fig. 2"]);
    expect(read<MarkdownSidecar>(markdownKey(key)).pages).toEqual([{ page: 1, markdown: "Fig. 2" }]);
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
