import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../bridge";
import { LocalStoreClient } from "../local/storeClient";
import { databaseEntry, installFakeMedia, installFakeStore, lid, type FakeMediaFile, type FakeStore } from "../test/fakeStore";
import { batchProgress, batchSummary } from "../files/reading";
import { ExtractionBoard, PENDING_KEY, type LiveReading } from "./extractionBoard";
import { EXTRACTION_ABORTED, ExtractionError, READING_CANCELLED, ExtractionQueue, FILE_DATA_NOT_FOUND, FILE_EMPTY, IMAGE_NOT_DECODED, STALL_MS, stalledReading, type ExtractDeps, type PdfDocument } from "./localExtract";
import { forgetOcrProbe, NO_TEXT_RECOGNITION, probeOcr, type DrawCanvas } from "./ocr";
import { layoutKey, markdownKey, type FailedLayoutPage, type LayoutSidecar, type MarkdownSidecar, type TextSpan } from "./types";

const DB = lid("db1");

/** How a stand-in page behaves: its text layer (none: a scanned page) and how many reads of it fail first. */
interface PageSpec {
  text?: string;
  fails?: number;
}

const textPages = (count: number, fails: Record<number, number> = {}): PageSpec[] =>
  Array.from({ length: count }, (_, i) => ({ text: `Page ${i + 1} text`, fails: fails[i + 1] ?? 0 }));

function fakeCanvas(width: number, height: number): DrawCanvas {
  return { width, height, getContext: () => ({ fillStyle: "", fillRect() {}, drawImage() {} }) };
}

let store: FakeStore;
let files: Map<string, FakeMediaFile>;
let documents: Map<string, PageSpec[]>;
let warnings: string[];

beforeEach(() => {
  forgetOcrProbe();
  store = installFakeStore();
  store.databases.push(databaseEntry(DB));
  files = installFakeMedia(store);
  documents = new Map();
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((message: unknown) => void warnings.push(String(message)));
  store.bridge.answers.local_ocr_probe = () => ({ engine: "none", languages: [], maxDimension: null });
  store.bridge.answers.local_pdf_pages_markdown = (args) => {
    const { key } = args as { key: string };
    const pages = documents.get(new TextDecoder().decode(files.get(`${DB} ${key}`)!.bytes))!;
    return { pages: pages.map((p, i) => ({ page: i + 1, markdown: p.text ? `# ${p.text}` : "", needsOcr: !p.text })) };
  };
});
afterEach(() => vi.restoreAllMocks());

/** A stored PDF whose bytes name its stand-in document. */
function storePdf(pages: PageSpec[], name = "a.pdf"): string {
  const id = `%PDF-${documents.size + 1}`;
  documents.set(id, pages.map((p) => ({ ...p })));
  const key = lid(`f${files.size + 1}`);
  files.set(`${DB} ${key}`, { name, mime: "application/pdf", bytes: new TextEncoder().encode(id) });
  return key;
}

function standIns(overrides: Partial<ExtractDeps> = {}) {
  const opened: string[] = [];
  const closed: string[] = [];
  const rendered: number[] = [];
  const pdf: ExtractDeps["pdf"] = {
    openPdf: async (bytes) => {
      const id = new TextDecoder().decode(bytes);
      opened.push(id);
      const pages = documents.get(id)!;
      return {
        id,
        numPages: pages.length,
        getPage: async (n: number) => {
          const spec = pages[n - 1];
          if (spec.fails && spec.fails-- > 0) throw new Error(`page ${n} is damaged`);
          return { n, spec };
        },
      } as PdfDocument;
    },
    closePdf: (doc) => void closed.push((doc as unknown as { id: string }).id),
    pageSize: (page: { n: number }) => ({ pageNumber: page.n, width: 612, height: 792 }),
    textLayerSpans: async (page: { spec: PageSpec }) =>
      page.spec.text ? [{ text: page.spec.text, x: 72, y: 72, width: 200, height: 12, fontHeight: 12, angle: 0, kind: "run" }] : [],
    classifyPage: (spans) => (spans.length > 0 ? "text" : "raster"),
    pageRaster: (page: { n: number }, dpi) => {
      rendered.push(page.n);
      return { width: 2550, height: 3300, dpi, drawRows: async (_top, height) => fakeCanvas(2550, height) };
    },
  };
  const deps: ExtractDeps = {
    media: new LocalStoreClient(),
    call: (command, args) => invoke(command, args),
    pdf,
    buildParagraphs: (spans: TextSpan[], page) =>
      spans.length === 0
        ? []
        : [
            {
              text: spans.map((s) => s.text).join(" "),
              position: { pageNumber: page.pageNumber, boundingRect: { pageNumber: page.pageNumber, width: page.width, height: page.height, x1: spans[0].x, y1: spans[0].y, x2: spans[0].x + spans[0].width, y2: spans[0].y + spans[0].height }, rects: [] },
            },
          ],
    planner: {
      ocrStripHeight: () => 4096,
      stripPlan: (height) => [{ top: 0, bottom: height, ownFrom: -Infinity, ownTo: Infinity }],
      keepOwnedSpans: (_strip, spans) => spans,
      ocrImageSize: (width, height) => (Math.min(width, height) < 64 ? null : { width: width * 2, height: height * 2, scale: 2 }),
      ocrLanguages: () => ["en-US", "de-DE"],
    },
    office: {
      officeFormatOf: (name) => (name.endsWith(".docx") ? "docx" : null),
      convertOffice: async () => null,
      officeSidecars: () => ({ layout: { pages: [], paragraphs: [] }, markdown: { pages: [] } }),
      textSidecars: () => ({ layout: { pages: [], paragraphs: [] }, markdown: { pages: [] } }),
    },
    canvas: { create: fakeCanvas, png: async () => new Uint8Array([137, 80, 78, 71]) },
    decodeImage: async () => ({ image: {}, width: 800, height: 600 }),
    probe: () => probeOcr((command, args) => invoke(command, args)),
    uiLanguage: () => "en",
    board: new ExtractionBoard(),
    ...overrides,
  };
  return { deps, opened, closed, rendered };
}

function sidecars(key: string): { layout: LayoutSidecar | null; markdown: MarkdownSidecar | null } {
  const read = (k: string) => {
    const file = files.get(`${DB} ${k}`);
    return file ? JSON.parse(new TextDecoder().decode(file.bytes)) : null;
  };
  return { layout: read(layoutKey(key)), markdown: read(markdownKey(key)) };
}

const request = (key: string, name = "a.pdf", type = "application/pdf") => ({ db: DB, key, name, type });
const failure = (promise: Promise<unknown>) => promise.then(() => null, (error: unknown) => error as Error);

describe("local PDF extraction", () => {
  it.each([
    { failing: [3, 7], finalised: true },
    { failing: [2, 5, 9], finalised: false },
  ])("with pages $failing failing twice of 10: finalised $finalised", async ({ failing, finalised }) => {
    // Page 4 fails once only: read again, it counts as extracted.
    const key = storePdf(textPages(10, { ...Object.fromEntries(failing.map((n) => [n, 2])), 4: 1 }));
    const { deps } = standIns();
    const error = await failure(new ExtractionQueue(deps).enqueue(request(key)));
    const { layout, markdown } = sidecars(key);
    const read = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10].filter((n) => !failing.includes(n));
    expect(layout!.pages.map((p) => p.pageNumber)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(layout!.paragraphs.map((p) => p.text)).toEqual(read.map((n) => `Page ${n} text`));
    expect(markdown!.pages.map((p) => p.page)).toEqual(read);
    for (const n of failing) expect((layout!.pages[n - 1] as FailedLayoutPage).error).toBe(`page ${n} is damaged`);
    if (finalised) {
      expect(error).toBeNull();
      expect(layout!.extractor).toEqual({ name: "desktop", version: 1, engine: "pdfjs-text" });
      expect(markdown!.extractor).toEqual(layout!.extractor);
      expect(layout).not.toHaveProperty("pageErrors");
      expect(layout).not.toHaveProperty("engines");
    } else {
      expect(error).toBeInstanceOf(ExtractionError);
      expect(error!.message).toBe("Extraction failed for 3 of 10 pages");
      expect(layout!.extractor).toBeUndefined();
      expect(layout!.pageErrors).toEqual(failing);
      expect(layout!.engines).toEqual(["pdfjs-text"]);
      expect(warnings).toContain("[local-extract] a.pdf failed");
    }
  });

  it("writes both sidecars as pages are read, further apart as they grow, and once more when done", async () => {
    const key = storePdf(textPages(24));
    const { deps } = standIns();
    const written: { key: string; pages: number[]; done: boolean }[] = [];
    const put = deps.media.mediaPutKeyed;
    deps.media.mediaPutKeyed = (db, k, bytes) => {
      const value = JSON.parse(new TextDecoder().decode(bytes)) as { pages: ({ pageNumber: number } | { page: number })[]; extractor?: unknown };
      written.push({ key: k, pages: value.pages.map((p) => ("page" in p ? p.page : p.pageNumber)), done: value.extractor !== undefined });
      return put(db, k, bytes);
    };
    await new ExtractionQueue(deps).enqueue(request(key));
    const layouts = written.filter((w) => w.key === layoutKey(key));
    // Every page until 15, then every second one: never more than an eighth of the pages unwritten.
    expect(layouts.map((w) => w.pages.length)).toEqual([...Array.from({ length: 15 }, (_, i) => i + 1), 17, 19, 21, 23, 24]);
    expect(layouts.map((w) => w.done)).toEqual([...Array(19).fill(false), true]);
    expect(layouts.at(-1)!.pages).toEqual(Array.from({ length: 24 }, (_, i) => i + 1));
    const markdowns = written.filter((w) => w.key === markdownKey(key));
    expect(markdowns).toHaveLength(20);
    expect(markdowns.at(-1)).toEqual({ key: markdownKey(key), pages: Array.from({ length: 24 }, (_, i) => i + 1), done: true });
  });

  it("keeps pages read before a job-stopping failure", async () => {
    const key = storePdf(textPages(30));
    const { deps } = standIns();
    const spans = deps.pdf.textLayerSpans;
    deps.pdf.textLayerSpans = async (page: { n: number }) => {
      // Past page 15 the writes are two pages apart: page 18 is read but not yet written when this stops the job.
      if (page.n === 19) throw new ExtractionError("Extraction was aborted");
      return spans(page as never);
    };
    expect((await failure(new ExtractionQueue(deps).enqueue(request(key))))?.message).toBe("Extraction was aborted");
    expect(sidecars(key).layout!.pages.map((p) => p.pageNumber)).toEqual(Array.from({ length: 18 }, (_, i) => i + 1));
  });

  it("asks the back end once per document for the markdown; pages needing OCR get none, and a failure only leaves it out", async () => {
    const pages = [{ text: "Intro" }, { text: "Claims" }];
    const key = storePdf(pages);
    const { deps } = standIns();
    store.bridge.answers.local_pdf_pages_markdown = () => ({ pages: [{ page: 1, markdown: "# Intro", needsOcr: false }, { page: 2, markdown: "garbled", needsOcr: true }] });
    await new ExtractionQueue(deps).enqueue(request(key));
    expect(store.bridge.namesCalled("local_pdf_pages_markdown")).toEqual([{ db: DB, key }]);
    expect(sidecars(key).markdown!.pages).toEqual([{ page: 1, markdown: "# Intro" }, { page: 2, markdown: "" }]);

    const other = storePdf(pages, "b.pdf");
    store.bridge.answers.local_pdf_pages_markdown = () => {
      throw { kind: "io", message: "pdf-kestrel: broken xref" };
    };
    await new ExtractionQueue(deps).enqueue(request(other, "b.pdf"));
    expect(warnings).toEqual(["[local-extract] pdf markdown failed: b.pdf"]);
    const { layout, markdown } = sidecars(other);
    expect(layout!.extractor).toEqual({ name: "desktop", version: 1, engine: "pdfjs-text" });
    expect(layout!.paragraphs).toHaveLength(2);
    expect(markdown).toEqual({ pages: [], extractor: layout!.extractor });
  });

  it("without a recognition engine records a scanned page as failed without trying it again, and the text pages still count", async () => {
    const pages: PageSpec[] = [{ text: "One" }, { text: "Two" }, {}, { text: "Four" }, { text: "Five" }];
    const key = storePdf(pages);
    const { deps, rendered } = standIns();
    const spans = deps.pdf.textLayerSpans;
    const reads: number[] = [];
    deps.pdf.textLayerSpans = (page: { n: number }) => (reads.push(page.n), spans(page as never));
    await new ExtractionQueue(deps).enqueue(request(key));
    const { layout, markdown } = sidecars(key);
    expect(layout!.extractor).toEqual({ name: "desktop", version: 1, engine: "pdfjs-text" });
    expect(layout!.pages[2]).toEqual({ pageNumber: 3, width: 612, height: 792, error: NO_TEXT_RECOGNITION });
    expect(markdown!.pages.map((p) => p.page)).toEqual([1, 2, 4, 5]);
    expect(rendered).toEqual([]);
    expect(reads).toEqual([1, 2, 3, 4, 5]);
    expect(store.bridge.namesCalled("local_ocr_probe")).toHaveLength(1);
  });

  it("reads a scanned page in strips at 300 dpi, its spans scaled to points, its markdown from those spans", async () => {
    store.bridge.answers.local_ocr_probe = () => ({ engine: "windows-ocr", languages: ["en-US"], maxDimension: 10_000 });
    store.bridge.answers.local_ocr_image = () => ({
      engine: "windows-ocr",
      lines: [{ text: "Scanned claim", confidence: 0.9, quad: [300, 600, 900, 600, 900, 650, 300, 650], words: [{ text: "Scanned", x: 300, y: 600, w: 350, h: 50 }, { text: "claim", x: 700, y: 600, w: 200, h: 50 }] }],
    });
    store.bridge.answers.local_markdown_from_spans = () => "Scanned claim";
    const key = storePdf([{ text: "Cover" }, {}]);
    // The page comes back at 150 dpi, as a page too large for 300 would.
    const pageRaster = vi.fn((_page: unknown, _dpi: number, _maxSide: number) => ({ width: 2550, height: 3300, dpi: 150, drawRows: async (_top: number, height: number) => fakeCanvas(2550, height) }));
    const { deps } = standIns();
    deps.pdf.pageRaster = pageRaster as ExtractDeps["pdf"]["pageRaster"];
    await new ExtractionQueue(deps).enqueue(request(key));

    expect(pageRaster.mock.calls.map((c) => c.slice(1))).toEqual([[300, 10_000]]);
    expect(store.bridge.namesCalled("local_ocr_image")).toEqual([{ imageBase64: "iVBORw==", languages: ["en-US", "de-DE"], width: 2550, height: 3300 }]);
    // A pixel is 72/150 of a point.
    const [spansCall] = store.bridge.namesCalled("local_markdown_from_spans") as { pageHeight: number; spans: TextSpan[] }[];
    expect(spansCall.pageHeight).toBe(792);
    expect(spansCall.spans.map((s) => [s.text, s.x, s.y, s.width, s.height, s.kind])).toEqual([
      ["Scanned", 144, 288, 168, 24, "word"],
      ["claim", 336, 288, 96, 24, "word"],
    ]);
    const { layout, markdown } = sidecars(key);
    expect(layout!.extractor).toEqual({ name: "desktop", version: 1, engine: "mixed" });
    expect(layout!.paragraphs.map((p) => p.text)).toEqual(["Cover", "Scanned claim"]);
    expect(markdown!.pages).toEqual([{ page: 1, markdown: "# Cover" }, { page: 2, markdown: "Scanned claim" }]);
  });

  it("resumes a started sidecar: finished pages are kept unread, failed ones are read again", async () => {
    const key = storePdf(textPages(4));
    const started: LayoutSidecar = {
      pages: [1, 2, 3].map((n) => ({ pageNumber: n, width: 612, height: 792 })),
      paragraphs: [1, 2].map((n) => ({ text: `kept ${n}`, position: { pageNumber: n, boundingRect: { pageNumber: n, width: 612, height: 792, x1: 0, y1: 0, x2: 1, y2: 1 }, rects: [] } })),
      engines: ["pdfjs-text"],
      pageErrors: [3],
    };
    await invoke("local_media_put_keyed", new TextEncoder().encode(JSON.stringify(started)), { headers: { db: DB, key: layoutKey(key) } });
    await invoke("local_media_put_keyed", new TextEncoder().encode(JSON.stringify({ pages: [{ page: 1, markdown: "m1" }, { page: 2, markdown: "m2" }] })), { headers: { db: DB, key: markdownKey(key) } });
    const { deps } = standIns();
    const pagesRead: number[] = [];
    deps.pdf.textLayerSpans = async (page: { n: number; spec: PageSpec }) => {
      pagesRead.push(page.n);
      return [{ text: page.spec.text!, x: 0, y: 0, width: 1, height: 1, fontHeight: 1, angle: 0, kind: "run" }];
    };
    await new ExtractionQueue(deps).enqueue(request(key));
    expect(pagesRead).toEqual([3, 4]);
    const { layout, markdown } = sidecars(key);
    expect(layout!.paragraphs.map((p) => p.text)).toEqual(["kept 1", "kept 2", "Page 3 text", "Page 4 text"]);
    expect(markdown!.pages.map((p) => p.markdown)).toEqual(["m1", "m2", "# Page 3 text", "# Page 4 text"]);
    expect(layout!.extractor).toEqual({ name: "desktop", version: 1, engine: "pdfjs-text" });
  });
});

describe("the extraction queue", () => {
  it("runs two jobs at a time in arrival order and gives a second request for a file the running job", async () => {
    const keys = ["a", "b", "c", "d"].map((n) => storePdf(textPages(1), `${n}.pdf`));
    const gates = new Map<string, () => void>();
    const { deps, opened } = standIns();
    const open = deps.pdf.openPdf;
    deps.pdf.openPdf = async (bytes) => {
      await new Promise<void>((resolve) => gates.set(new TextDecoder().decode(bytes), resolve));
      return open(bytes);
    };
    const started = () => [...gates.keys()];
    const queue = new ExtractionQueue(deps);
    const jobs = keys.map((key, i) => queue.enqueue(request(key, `${"abcd"[i]}.pdf`)));
    expect(queue.enqueue(request(keys[0]))).toBe(jobs[0]);
    await vi.waitFor(() => expect(started()).toEqual(["%PDF-1", "%PDF-2"]));
    gates.get("%PDF-2")!();
    await jobs[1];
    await vi.waitFor(() => expect(started()).toEqual(["%PDF-1", "%PDF-2", "%PDF-3"]));
    gates.get("%PDF-1")!();
    await jobs[0];
    await vi.waitFor(() => expect(started()).toHaveLength(4));
    gates.get("%PDF-3")!();
    gates.get("%PDF-4")!();
    await Promise.all(jobs);
    expect(opened).toEqual(["%PDF-2", "%PDF-1", "%PDF-3", "%PDF-4"]);
    // A finished file asks nothing more, and other kinds of file are not read at all.
    const reads = store.bridge.namesCalled("local_media_get_bytes").length;
    await queue.enqueue(request(keys[0]));
    await queue.enqueue(request(lid("zip"), "a.zip", "application/zip"));
    expect(store.bridge.namesCalled("local_media_get_bytes")).toHaveLength(reads + 1);
    expect(opened).toHaveLength(4);
  });

  it("keeps the two most recent documents open, so a failed file read again is not parsed again", async () => {
    const broken = storePdf(textPages(4, { 1: 4, 2: 4 }), "broken.pdf");
    const others = [storePdf(textPages(1), "b.pdf"), storePdf(textPages(1), "c.pdf")];
    const { deps, opened, closed } = standIns();
    const queue = new ExtractionQueue(deps);
    expect((await failure(queue.enqueue(request(broken, "broken.pdf"))))?.message).toBe("Extraction failed for 2 of 4 pages");
    await queue.enqueue(request(others[0], "b.pdf"));
    expect((await failure(queue.enqueue(request(broken, "broken.pdf"))))?.message).toBe("Extraction failed for 2 of 4 pages");
    expect(opened).toEqual(["%PDF-1", "%PDF-2"]);
    await queue.enqueue(request(others[1], "c.pdf"));
    expect(closed).toEqual(["%PDF-2"]);
  });
});

describe("documents shared between jobs", () => {
  it("never closes a document a running job reads, however many files finish beside it, and shows its pages as they go", async () => {
    const long = storePdf(textPages(20), "long.pdf");
    const shorts = ["b", "c", "d", "e"].map((n) => storePdf(textPages(1), `${n}.pdf`));
    const board = new ExtractionBoard();
    const { deps, closed } = standIns({ board });
    const open = deps.pdf.openPdf;
    // As pdf.js does: a closed document answers no more pages.
    const shut = new Set<string>();
    deps.pdf.openPdf = async (bytes) => {
      const doc = await open(bytes);
      const getPage = doc.getPage.bind(doc);
      const id = new TextDecoder().decode(bytes);
      doc.getPage = async (n) => {
        if (shut.has(id)) throw new TypeError("null is not an object (evaluating 'this.messageHandler.sendWithPromise')");
        return getPage(n);
      };
      return doc;
    };
    deps.pdf.closePdf = (doc) => {
      const id = (doc as unknown as { id: string }).id;
      shut.add(id);
      closed.push(id);
    };
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const spans = deps.pdf.textLayerSpans;
    deps.pdf.textLayerSpans = async (page: { n: number; spec: PageSpec }) => {
      if (documents.get("%PDF-1")![page.n - 1] === page.spec && page.n === 3) await held;
      return spans(page as never);
    };
    const queue = new ExtractionQueue(deps);
    const longJob = queue.enqueue(request(long, "long.pdf"));
    await Promise.all(shorts.map((key, i) => queue.enqueue(request(key, `${"bcde"[i]}.pdf`))));
    expect(board.get(DB, long)).toEqual({ state: "reading", page: 2, pages: 20 });
    release();
    await longJob;
    expect(sidecars(long).layout!.pageErrors ?? []).toEqual([]);
    expect(sidecars(long).layout!.extractor).toEqual({ name: "desktop", version: 1, engine: "pdfjs-text" });
    expect(closed).not.toContain("%PDF-1");
    // Once no job reads them, only the two most recent stay open.
    expect(closed).toEqual(["%PDF-2", "%PDF-3", "%PDF-4"]);
  });

  it("cancels a waiting file before it starts and a reading one at once", async () => {
    const keys = ["a", "b", "c"].map((n) => storePdf(textPages(3), `${n}.pdf`));
    const board = new ExtractionBoard();
    const { deps, opened } = standIns({ board });
    const open = deps.pdf.openPdf;
    // The first file's document never opens: only the cancel ends its job.
    deps.pdf.openPdf = (bytes) => (new TextDecoder().decode(bytes) === "%PDF-1" ? (opened.push("%PDF-1"), new Promise(() => {})) : open(bytes));
    const queue = new ExtractionQueue(deps);
    const jobs = keys.map((key, i) => failure(queue.enqueue(request(key, `${"abc"[i]}.pdf`))));
    queue.cancel(DB, keys[2]);
    await vi.waitFor(() => expect(opened).toContain("%PDF-1"));
    queue.cancel(DB, keys[0]);
    const [first, second, third] = await Promise.all(jobs);
    expect([first?.message, second, third?.message]).toEqual([READING_CANCELLED, null, READING_CANCELLED]);
    expect(opened).not.toContain("%PDF-3");
    expect([keys[0], keys[2]].map((key) => board.get(DB, key))).toEqual([{ state: "cancelled" }, { state: "cancelled" }]);
    expect(queue.has(DB, keys[0])).toBe(false);
  });
});

describe("job-stopping failures", () => {
  it.each<{ name: string; type?: string; expected: string; setUp(deps: ExtractDeps): string }>([
    { name: "missing.pdf", expected: FILE_DATA_NOT_FOUND, setUp: () => lid("gone") },
    { name: "zero.pdf", expected: FILE_EMPTY, setUp: () => storeFile("zero.pdf", new Uint8Array(), "application/pdf") },
    { name: "blank.pdf", expected: "Could not read blank.pdf. It has no pages.", setUp: () => storePdf([], "blank.pdf") },
    // What the reader says is its own; the reason given is what the bytes show.
    ...[
      { name: "cut.pdf", bytes: "%PDF-1.7\n1 0 obj <<", thrown: { name: "InvalidPDFException" }, reason: "It is damaged or incomplete." },
      { name: "garbage.pdf", bytes: "\x93\x11 random", thrown: { name: "InvalidPDFException" }, reason: "It is not a PDF file." },
      { name: "locked.pdf", bytes: "%PDF-1.7 encrypted", thrown: { name: "PasswordException" }, reason: "It is protected by a password." },
    ].map(({ name, bytes, thrown, reason }) => ({
      name,
      expected: `Could not read ${name}. ${reason}`,
      setUp: (deps: ExtractDeps) => {
        deps.pdf.openPdf = async () => {
          throw Object.assign(new Error("Invalid PDF structure."), thrown);
        };
        return storeFile(name, new TextEncoder().encode(bytes), "application/pdf");
      },
    })),
    {
      name: "a.docx",
      type: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      expected: "Could not convert a.docx.",
      setUp: () => storeFile("a.docx", new Uint8Array([0x50, 0x4b, 3, 4])),
    },
    {
      name: "scan.png",
      type: "image/png",
      expected: IMAGE_NOT_DECODED,
      setUp: (deps: ExtractDeps) => {
        deps.decodeImage = async () => {
          throw new Error("bad header");
        };
        return storeFile("scan.png", new Uint8Array([0x89, 0x50, 0x4e, 0x47]));
      },
    },
    { name: "photo.png", type: "image/png", expected: NO_TEXT_RECOGNITION, setUp: () => storeFile("photo.png", new Uint8Array([0x89, 0x50, 0x4e, 0x47])) },
  ])("$name: $expected", async ({ name, type, expected, setUp }) => {
    const { deps } = standIns();
    const key = setUp(deps);
    const error = await failure(new ExtractionQueue(deps).enqueue(request(key, name, type ?? "application/pdf")));
    expect(error).toBeInstanceOf(ExtractionError);
    expect(error!.message).toBe(expected);
    expect(warnings).toEqual([`[local-extract] ${name} failed`]);
    // The reason stays with the file.
    await vi.waitFor(() => expect(sidecars(key).layout).toEqual({ pages: [], paragraphs: [], failure: expected }));
  });

  it("ends at once when cancelled, stops reading at the next page and keeps the pages done", async () => {
    const key = storePdf(textPages(3));
    const controller = new AbortController();
    const { deps } = standIns();
    const spans = deps.pdf.textLayerSpans;
    deps.pdf.textLayerSpans = async (page: never) => {
      controller.abort();
      return spans(page);
    };
    const board = deps.board!;
    const error = await failure(new ExtractionQueue(deps).enqueue({ ...request(key), signal: controller.signal }));
    expect(error).toBeInstanceOf(ExtractionError);
    expect(error!.message).toBe(READING_CANCELLED);
    expect(board.get(DB, key)).toEqual({ state: "cancelled" });
    await vi.waitFor(() => expect(sidecars(key).layout!.pages.map((p) => p.pageNumber)).toEqual([1]));
    // A cancel is no failure: nothing is kept to say the file could not be read.
    expect(sidecars(key).layout!.failure).toBeUndefined();
  });
});

function storeFile(name: string, bytes: Uint8Array, mime = ""): string {
  const key = lid(`f${files.size + 1}`);
  files.set(`${DB} ${key}`, { name, mime, bytes });
  return key;
}

describe("images", () => {
  it("gives an image under 64 pixels on a side an empty page, and reads others scaled, spans back in the image's pixels", async () => {
    const { deps } = standIns();
    const small = storeFile("icon.png", new Uint8Array([0x89, 0x50, 0x4e, 0x47]));
    deps.decodeImage = async () => ({ image: {}, width: 300, height: 40 });
    await new ExtractionQueue(deps).enqueue(request(small, "icon.png", "image/png"));
    expect(sidecars(small)).toEqual({
      layout: { pages: [{ pageNumber: 1, width: 300, height: 40 }], paragraphs: [], extractor: { name: "desktop", version: 1, engine: "empty" } },
      markdown: { pages: [{ page: 1, markdown: "" }], extractor: { name: "desktop", version: 1, engine: "empty" } },
    });

    forgetOcrProbe();
    store.bridge.answers.local_ocr_probe = () => ({ engine: "apple-vision", languages: ["en-US"], maxDimension: null });
    store.bridge.answers.local_ocr_image = () => ({ lines: [{ text: "Fig. 1", confidence: 0.5, quad: [100, 40, 300, 40, 300, 80, 100, 80], words: [] }] });
    store.bridge.answers.local_markdown_from_spans = () => "Fig. 1";
    const photo = storeFile("photo.jpg", new Uint8Array([0xff, 0xd8, 0xff]));
    deps.decodeImage = async () => ({ image: {}, width: 800, height: 600 });
    await new ExtractionQueue(deps).enqueue(request(photo, "photo.jpg", "image/jpeg"));
    expect(store.bridge.namesCalled("local_ocr_image")).toMatchObject([{ width: 1600, height: 1200 }]);
    const [spansCall] = store.bridge.namesCalled("local_markdown_from_spans") as { pageHeight: number; spans: TextSpan[] }[];
    expect(spansCall).toEqual({ pageHeight: 600, spans: [{ text: "Fig. 1", x: 50, y: 20, width: 100, height: 20, fontHeight: 20, angle: 0, eol: true, kind: "line", confidence: 0.5 }] });
    const { layout, markdown } = sidecars(photo);
    expect(layout!.pages).toEqual([{ pageNumber: 1, width: 800, height: 600 }]);
    expect(layout!.extractor).toEqual({ name: "desktop", version: 1, engine: "apple-vision" });
    expect(markdown!.pages).toEqual([{ page: 1, markdown: "Fig. 1" }]);
  });
});

describe("a job that stops answering", () => {
  afterEach(() => vi.useRealTimers());

  it("fails at its deadline with its reason kept, and the files after it are all read", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const keys = Array.from({ length: 30 }, (_, i) => storePdf(textPages(3), `f${i + 1}.pdf`));
    const board = new ExtractionBoard();
    const { deps } = standIns({ board });
    const open = deps.pdf.openPdf;
    // The 2nd file opens and never answers; the 5th answers its first page and then hangs on the second.
    deps.pdf.openPdf = (bytes) => (new TextDecoder().decode(bytes) === "%PDF-2" ? new Promise(() => {}) : open(bytes));
    const spans = deps.pdf.textLayerSpans;
    deps.pdf.textLayerSpans = (page: { n: number; spec: PageSpec }) => (page.spec.text === "Page 2 text" && documents.get("%PDF-5")![1] === page.spec ? new Promise(() => {}) : spans(page as never));
    const queue = new ExtractionQueue(deps);
    const outcomes = keys.map((key, i) => failure(queue.enqueue(request(key, `f${i + 1}.pdf`))));
    const settled = Promise.all(outcomes);
    await vi.advanceTimersByTimeAsync(STALL_MS - 1);
    expect(board.get(DB, keys[1])).toEqual({ state: "reading" });
    await vi.advanceTimersByTimeAsync(2 * STALL_MS);
    const errors = await settled;

    expect(errors.map((e, i) => (e ? i + 1 : null)).filter((n) => n !== null)).toEqual([2, 5]);
    expect(errors[1]!.message).toBe(stalledReading("f2.pdf"));
    for (const [i, key] of keys.entries()) {
      const { layout } = sidecars(key);
      if (i === 1) expect(layout).toEqual({ pages: [], paragraphs: [], failure: stalledReading("f2.pdf") });
      else if (i === 4) expect(layout).toMatchObject({ failure: stalledReading("f5.pdf") });
      else expect(layout!.extractor).toEqual({ name: "desktop", version: 1, engine: "pdfjs-text" });
      expect(board.get(DB, key)).toEqual<LiveReading>(i === 1 || i === 4 ? { state: "failed", error: stalledReading(`f${i + 1}.pdf`) } : { state: "read" });
    }
    expect(warnings.filter((w) => w.endsWith("failed"))).toEqual(["[local-extract] f2.pdf failed", "[local-extract] f5.pdf failed"]);
  });

  it("leaves no hung document behind: the file read again opens afresh and is read, and the hung one is closed once it answers", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const key = storePdf(textPages(2), "hung.pdf");
    const { deps, opened, closed } = standIns();
    const open = deps.pdf.openPdf;
    let answer: (() => void) | null = null;
    deps.pdf.openPdf = (bytes) =>
      opened.length === 0 && answer === null ? new Promise((resolve) => (answer = () => void open(bytes).then(resolve))) : open(bytes);
    const queue = new ExtractionQueue(deps);
    const first = failure(queue.enqueue(request(key, "hung.pdf")));
    await vi.advanceTimersByTimeAsync(STALL_MS);
    expect((await first)?.message).toBe(stalledReading("hung.pdf"));

    expect(await failure(queue.enqueue(request(key, "hung.pdf")))).toBeNull();
    expect(sidecars(key).layout!.extractor).toEqual({ name: "desktop", version: 1, engine: "pdfjs-text" });
    answer!();
    await vi.waitFor(() => expect(closed).toEqual(["%PDF-1"]));
    expect(opened).toEqual(["%PDF-1", "%PDF-1"]);
  });

  it("gives up on the markdown, not the file, when the back end never answers it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const key = storePdf(textPages(2));
    store.bridge.answers.local_pdf_pages_markdown = () => new Promise(() => {});
    const { deps } = standIns();
    const job = failure(new ExtractionQueue(deps).enqueue(request(key)));
    await vi.advanceTimersByTimeAsync(STALL_MS);
    expect(await job).toBeNull();
    const { layout, markdown } = sidecars(key);
    expect(layout!.paragraphs).toHaveLength(2);
    expect(markdown).toEqual({ pages: [], extractor: layout!.extractor });
    expect(warnings).toEqual(["[local-extract] pdf markdown failed: a.pdf"]);
  });
});

describe("a file that failed before", () => {
  it("is read again when asked, and its reading leaves no failure behind", async () => {
    const key = storePdf(textPages(2));
    await invoke("local_media_put_keyed", new TextEncoder().encode(JSON.stringify({ pages: [], paragraphs: [], failure: "Could not read a.pdf." })), { headers: { db: DB, key: layoutKey(key) } });
    const { deps } = standIns();
    await new ExtractionQueue(deps).enqueue(request(key));
    const { layout } = sidecars(key);
    expect(layout!.extractor).toEqual({ name: "desktop", version: 1, engine: "pdfjs-text" });
    expect(layout).not.toHaveProperty("failure");
  });
});

describe("the extraction board", () => {
  it("keeps the files not yet settled in its storage, so that a board of the next page lists them", () => {
    const saved = new Map<string, string>();
    const storage = { getItem: (k: string) => saved.get(k) ?? null, setItem: (k: string, v: string) => void saved.set(k, v) };
    const board = new ExtractionBoard(storage);
    const file = (key: string) => ({ db: DB, key, name: `${key}.pdf`, type: "application/pdf" });
    const seen: (LiveReading | undefined)[] = [];
    board.subscribe(() => seen.push(board.get(DB, "a")));
    board.set(file("a"), { state: "waiting" });
    board.set(file("b"), { state: "waiting" });
    board.set(file("a"), { state: "reading" });
    board.set(file("b"), { state: "failed", error: "Could not read b.pdf." });
    expect(JSON.parse(saved.get(PENDING_KEY)!)).toEqual([file("a")]);
    expect(new ExtractionBoard(storage).pending()).toEqual([file("a")]);
    board.set(file("a"), { state: "read" });
    expect(seen).toEqual([{ state: "waiting" }, { state: "waiting" }, { state: "reading" }, { state: "reading" }, { state: "read" }]);
    expect(new ExtractionBoard(storage).pending()).toEqual([]);
    // What another build left there, or nothing readable, lists nothing.
    saved.set(PENDING_KEY, "[{\"db\":1}]");
    expect(new ExtractionBoard(storage).pending()).toEqual([]);
    saved.set(PENDING_KEY, "{");
    expect(new ExtractionBoard(storage).pending()).toEqual([]);
  });
});

describe("a batch of files", () => {
  it("is counted from the first file queued while none was under way to the last one settled, and then summed up in one line", () => {
    const board = new ExtractionBoard();
    const file = (key: string, db = DB) => ({ db, key, name: `${key}.pdf`, type: "application/pdf" });
    for (const key of ["a", "b", "c", "d"]) board.set(file(key), { state: "waiting" });
    board.set(file("x", lid("other")), { state: "waiting" });
    board.set(file("a"), { state: "reading", page: 11, pages: 113 });
    board.set(file("b"), { state: "read" });
    expect(batchProgress(board.batch(DB))).toEqual({ done: 1, total: 4, current: "a.pdf, page 12 of 113" });
    expect(board.batch(DB).active).toBe(true);
    board.set(file("a"), { state: "read" });
    board.set(file("c"), { state: "failed", error: "Could not read c.pdf. It is damaged or incomplete." });
    board.set(file("d"), { state: "cancelled" });
    board.set(file("x", lid("other")), { state: "read" });
    const done = board.batch(DB);
    expect(done.active).toBe(false);
    expect(batchSummary(done)).toBe("Read 2 of 4 files. Could not read c.pdf. 1 cancelled.");
    // The next file starts a batch of its own; reading a file of the last one again counts it anew.
    board.set(file("c"), { state: "waiting" });
    expect(board.batch(DB).files.map((f) => f.file.key)).toEqual(["c"]);
    board.set(file("c"), { state: "reading" });
    board.set(file("c"), { state: "read" });
    expect(batchSummary(board.batch(DB))).toBe("Read 1 file.");
  });
});
