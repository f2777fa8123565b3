import { describe, expect, it } from "vitest";
import type { WorkerScope } from "../graph/workerScope";
import { bodyLines, makePdf } from "../test/pdfFixtures";
import { portWorker } from "../test/workerPorts";
import {
  extractInBrowser,
  pdfKestrelWorker,
  readPdfPages,
  readTextLayer,
  UnreadableFileError,
  type BrowserExtractDeps,
  type BrowserSidecars,
  type PageRange,
  type PageText,
  type PdfWorkerReport,
} from "./browserExtract";
import type { TextSpan } from "./types";

// Pages are written as letters: "T" a text page with a paragraph, "E" a text page without one, "R" a page that
// reads as raster whatever the worker says (a scan, or garbled text). A flagged page is raster too.
const span = (page: string): TextSpan => ({ text: page, x: 72, y: 72, width: 100, height: 12, fontHeight: 12, angle: 0, kind: "run" });
const textLayer = (pages: string): PageText[] =>
  [...pages].map((p, i) => ({ size: { pageNumber: i + 1, width: 612, height: 792 }, spans: [span(p)] }));

interface Seen {
  flags: (boolean | undefined)[];
  coverage: (number | undefined)[];
}

function standIns(pages: string, worker: PdfWorkerReport | null, texts: PageText[] | null = textLayer(pages)): { deps: BrowserExtractDeps; seen: Seen } {
  const seen: Seen = { flags: [], coverage: [] };
  const deps: BrowserExtractDeps = {
    pdfWorker: async () => worker,
    textLayer: async () => texts,
    classifyPage: (spans, _size, opts) => {
      seen.flags.push(opts?.flagged);
      seen.coverage.push(opts?.coverage);
      return spans[0].text === "R" || opts?.flagged === true ? "raster" : "text";
    },
    buildParagraphs: (spans, page) =>
      spans[0].text === "T"
        ? [{ text: `page ${page.pageNumber}`, position: { pageNumber: page.pageNumber, boundingRect: { pageNumber: page.pageNumber, width: 612, height: 792, x1: 72, y1: 72, x2: 172, y2: 84 }, rects: [] } }]
        : [],
  };
  return { deps, seen };
}

const report = (pageCount: number, extra: Partial<PdfWorkerReport> = {}): PdfWorkerReport => ({
  version: "0.9.1",
  pageCount,
  pagesNeedingOcr: [],
  hasEncodingIssues: false,
  pdfType: "TextBased",
  markdown: Array.from({ length: pageCount }, (_, i) => `<!-- Page ${i + 1} -->\n\nText of page ${i + 1}.\n`).join("\n"),
  ...extra,
});

/** The result in short: the ranges given layouts (and the pages each holds), the markdown pages, the fallback's ranges. */
function summary(result: BrowserSidecars | null) {
  if (!result) return null;
  const ranges = (list: { range: PageRange; layout: { pages: { pageNumber: number }[] } }[] | null | undefined) =>
    list ? list.map(({ range, layout }) => `${range.from}-${range.to}:${layout.pages.map((p) => p.pageNumber).join(",")}`) : null;
  return {
    layouts: ranges(result.layouts),
    markdown: result.markdown ? result.markdown.pages.map((p) => p.page) : null,
    fallback: ranges(result.fallback?.layouts),
  };
}

const whole = (n: number) => [{ from: 1, to: n }];

describe("extractInBrowser", () => {
  it.each<[string, { pages: string; worker?: PdfWorkerReport | null; texts?: PageText[] | null; ranges?: PageRange[]; bytes?: number }, ReturnType<typeof summary> | "unreadable", (boolean | undefined)[]?]>([
    ["no pages: unreadable", { pages: "", worker: report(0) }, "unreadable"],
    ["sound text pages: layout and markdown", { pages: "TT", worker: report(2) }, { layouts: ["1-2:1,2"], markdown: [1, 2], fallback: null }, [false, false]],
    ["no worker result: layouts alone, pages unflagged", { pages: "TT", worker: null }, { layouts: ["1-2:1,2"], markdown: null, fallback: null }, [undefined, undefined]],
    ["a worker counting other pages is not heard", { pages: "TT", worker: report(3) }, { layouts: ["1-2:1,2"], markdown: null, fallback: null }, [undefined, undefined]],
    ["a page the worker lists for OCR is flagged", { pages: "TT", worker: report(2, { pagesNeedingOcr: [2] }) }, { layouts: null, markdown: [1, 2], fallback: null }, [false, true]],
    ["encoding issues without pages flag every page", { pages: "TT", worker: report(2, { hasEncodingIssues: true }) }, { layouts: null, markdown: [1, 2], fallback: null }, [true, true]],
    ["encoding issues with pages flag only those", { pages: "TT", worker: report(2, { hasEncodingIssues: true, pagesNeedingOcr: [1] }) }, { layouts: null, markdown: [1, 2], fallback: null }, [true, false]],
    ["a raster page leaves the document without layout", { pages: "TR", worker: report(2) }, { layouts: null, markdown: [1, 2], fallback: null }],
    ["one paragraph anywhere is enough for the document", { pages: "TE", worker: report(2) }, { layouts: ["1-2:1,2"], markdown: [1, 2], fallback: null }],
    ["no paragraph at all gives no layout", { pages: "EE", worker: report(2) }, { layouts: null, markdown: [1, 2], fallback: null }],
    ["each range of the grant its own layout", { pages: "TTT", worker: report(3), ranges: [{ from: 1, to: 2 }, { from: 3, to: 3 }] }, { layouts: ["1-2:1,2", "3-3:3"], markdown: [1, 2, 3], fallback: null }],
    ["a range without a paragraph: the clean text PDF keeps a fallback", { pages: "TTE", worker: report(3), ranges: [{ from: 1, to: 2 }, { from: 3, to: 3 }] }, { layouts: null, markdown: [1, 2, 3], fallback: ["1-2:1,2", "3-3:3"] }],
    ["no fallback for a PDF the worker does not call text-based", { pages: "TTE", worker: report(3, { pdfType: "Mixed" }), ranges: [{ from: 1, to: 2 }, { from: 3, to: 3 }] }, { layouts: null, markdown: [1, 2, 3], fallback: null }],
    ["no fallback without the worker's markdown", { pages: "TTE", worker: null, ranges: [{ from: 1, to: 2 }, { from: 3, to: 3 }] }, { layouts: null, markdown: null, fallback: null }],
    ["no fallback past a raster page", { pages: "TRE", worker: report(3), ranges: [{ from: 1, to: 2 }, { from: 3, to: 3 }] }, { layouts: null, markdown: [1, 2, 3], fallback: null }],
    ["no text layer: nothing", { pages: "TT", worker: report(2), texts: null }, null],
    ["a text layer of other pages: nothing", { pages: "TT", worker: report(2), texts: textLayer("TTT") }, null],
    ["past 500 pages: left to the backend", { pages: "T".repeat(501), worker: report(501) }, null],
    ["past 52,428,800 bytes: left to the backend", { pages: "T", worker: report(1), bytes: 52_428_801 }, null],
  ])("%s", async (_, c, expected, flags) => {
    const { deps, seen } = standIns(c.pages, c.worker ?? null, c.texts === undefined ? textLayer(c.pages) : c.texts);
    const coverage = [...c.pages].map((_, i) => i / 10);
    const input = { name: "a.pdf", bytes: new Uint8Array(c.bytes ?? 8), pages: c.pages.length, coverage, ranges: c.ranges ?? whole(c.pages.length) };
    if (expected === "unreadable") return void (await expect(extractInBrowser(input, deps)).rejects.toThrow(new UnreadableFileError("a.pdf")));
    const result = await extractInBrowser(input, deps);
    expect(summary(result)).toEqual(expected);
    if (flags) expect(seen.flags).toEqual(flags);
    if (result) expect(seen.coverage).toEqual(coverage);
  });

  it("splits the worker's markdown at its page markers and names the worker's version", async () => {
    const markdown = "front matter\n<!-- Page 1 -->\n\n# Title\n\nFirst.\n\n<!-- Page 2 -->\n\n- item\n  <!-- Page 2 --> inside a line\n";
    const { deps } = standIns("TT", report(2, { markdown }));
    const result = await extractInBrowser({ name: "a.pdf", bytes: new Uint8Array(8), pages: 2 }, deps);
    expect(result?.markdown).toEqual({
      pages: [
        { page: 1, markdown: "# Title\n\nFirst." },
        { page: 2, markdown: "- item\n  <!-- Page 2 --> inside a line" },
      ],
      extractor: { name: "pdf-kestrel-wasm", version: "0.9.1" },
    });
    expect(result?.layouts?.[0].layout.extractor).toEqual({ name: "web", version: 1, engine: "pdfjs-text" });
    expect(result?.layouts?.[0].layout.paragraphs.map((p) => p.text)).toEqual(["page 1", "page 2"]);
  });
});

describe("one opening of the PDF before the upload", () => {
  it("takes the page count, each page's coverage and its text layer, which the reading then uses as it is", async () => {
    const bytes = await makePdf([{ texts: bodyLines(3) }, { images: [[0, 0, 612, 792]] }]);
    const read = await readPdfPages(bytes, 500);
    expect(read.pages).toBe(2);
    expect(read.coverage?.[1]).toBeGreaterThan(0.9);
    expect(read.texts).toEqual(await readTextLayer(bytes));
    expect(read.texts?.[0].spans.length).toBeGreaterThan(0);

    const { deps } = standIns("TT", report(2));
    let textReads = 0;
    const given = textLayer("TE");
    const result = await extractInBrowser({ name: "a.pdf", bytes, pages: 2, texts: given }, { ...deps, textLayer: async () => (textReads++, textLayer("EE")) });
    expect(textReads).toBe(0);
    expect(summary(result)).toEqual({ layouts: ["1-2:1,2"], markdown: [1, 2], fallback: null });
    // A text layer that could not be read is not tried again.
    expect(await extractInBrowser({ name: "a.pdf", bytes, pages: 2, texts: null }, deps)).toBeNull();
  });

  it("past the page limit counts the pages alone", async () => {
    expect(await readPdfPages(await makePdf([{}, {}, {}]), 2)).toEqual({ pages: 3 });
  });
});

describe("the PDF worker", () => {
  const RESULT = { pageCount: 2, pagesNeedingOcr: [2], hasEncodingIssues: false, pdfType: "TextBased", markdown: "<!-- Page 1 -->\n\nOne" };

  it.each([
    ["a result", { ok: true, result: RESULT, version: "0.9.1" }, { ...RESULT, version: "0.9.1" }],
    ["a failure", { ok: false, error: "Invalid xref table" }, null],
    ["a result of the wrong shape", { ok: true, result: { ...RESULT, pageCount: "2" }, version: "0.9.1" }, null],
  ])("answering %s", async (_, reply, expected) => {
    const posted: unknown[] = [];
    const worker = portWorker((scope: WorkerScope) =>
      scope.addEventListener("message", (event) => {
        posted.push(event.data);
        scope.postMessage(reply);
      }),
    );
    const bytes = new Uint8Array([37, 80, 68, 70]);
    expect(await pdfKestrelWorker(() => worker as unknown as Worker)(bytes)).toEqual(expected);
    // The worker is sent a copy: the upload still needs the caller's bytes.
    expect(posted.map((m) => [...(m as { bytes: Uint8Array }).bytes])).toEqual([[37, 80, 68, 70]]);
    expect(bytes.byteLength).toBe(4);
  });

  it("is no result while the front end has no PDF worker to start", async () => {
    expect(await pdfKestrelWorker()(new Uint8Array([37, 80, 68, 70]))).toBeNull();
  });
});
