// Sidecars of a PDF computed in the web view while the file uploads into a cloud database, so the backend need not
// read it again. Two readers run side by side: the text layer of every page (paragraph boxes) and the PDF package's
// worker (markdown and its own view of which pages are scans). Either one failing only means the backend extracts.
import { classifyPage } from "./classify";
import { imageCoverage } from "./coverage";
import { OFFICE_MAX_BYTES } from "./office";
import { buildParagraphs } from "./paragraphs";
import { closePdf, openPdf, pageSize, type PDFDocumentProxy } from "./pdfjs";
import { textLayerSpans } from "./textLayer";
import type { Extractor, LayoutPage, LayoutParagraph, LayoutSidecar, MarkdownPage, MarkdownSidecar, TextSpan } from "./types";
import { runWorker } from "./workerHost";
import pdfKestrelWasmUrl from "virtual:pdf-kestrel-wasm";

/** Files above this many bytes or pages are left to the backend; one byte limit for all the web view reads itself. */
export const BROWSER_EXTRACT_MAX_BYTES = OFFICE_MAX_BYTES;
export const BROWSER_EXTRACT_MAX_PAGES = 500;

export class UnreadableFileError extends Error {
  constructor(fileName: string) {
    super(`${fileName} could not be read.`);
    this.name = "UnreadableFileError";
  }
}

/** Inclusive, from 1. */
export interface PageRange {
  from: number;
  to: number;
}

export interface RangeLayout {
  range: PageRange;
  layout: LayoutSidecar;
}

export interface BrowserSidecars {
  /** One layout per range, or null when some range could not be given one. */
  layouts: RangeLayout[] | null;
  /** The PDF worker's markdown, when its answer fits the document. */
  markdown: MarkdownSidecar | null;
  /** Sidecars good enough to keep when the backend cannot read the file. */
  fallback: { layouts: RangeLayout[]; markdown: MarkdownSidecar } | null;
}

export interface PageText {
  size: LayoutPage;
  spans: TextSpan[];
}

/** What the PDF worker reports of a document. */
export interface PdfWorkerReport {
  version: string;
  pageCount: number;
  pagesNeedingOcr: number[];
  hasEncodingIssues: boolean;
  pdfType: string;
  markdown: string;
}

export type PageClass = "text" | "raster";

export interface BrowserExtractDeps {
  /** The worker's report, or null for no result. */
  pdfWorker(bytes: Uint8Array): Promise<PdfWorkerReport | null>;
  /** Size and text-layer spans of every page, or null when the text layer cannot be read. */
  textLayer(bytes: Uint8Array): Promise<PageText[] | null>;
  classifyPage(spans: TextSpan[], size: { width: number; height: number }, opts?: { coverage?: number; flagged?: boolean }): PageClass;
  buildParagraphs(spans: TextSpan[], page: LayoutPage): LayoutParagraph[];
}

export interface BrowserExtractInput {
  name: string;
  bytes: Uint8Array;
  /** The page count taken before the upload. */
  pages: number;
  /** Image coverage per page (index 0 is page 1), where it was measured. */
  coverage?: readonly (number | undefined)[];
  /** The page ranges the backend keeps separate layouts for; the whole document when absent. */
  ranges?: readonly PageRange[];
  /** The text layer, when it was read as the page count was taken (null: it could not be); else it is read here. */
  texts?: PageText[] | null;
}

export const WEB_LAYOUT_EXTRACTOR: Extractor = { name: "web", version: 1, engine: "pdfjs-text" };

const PAGE_MARKER = /^<!-- Page (\d+) -->$/;

/** The worker's markdown cut at its page-marker lines; text before the first marker belongs to no page. */
export function splitPageMarkdown(markdown: string): MarkdownPage[] {
  const pages: MarkdownPage[] = [];
  let current: { page: number; lines: string[] } | null = null;
  const close = () => current && pages.push({ page: current.page, markdown: current.lines.join("\n").trim() });
  for (const line of markdown.split(/\r?\n/)) {
    const marker = PAGE_MARKER.exec(line.trim());
    if (marker) {
      close();
      current = { page: Number(marker[1]), lines: [] };
    } else current?.lines.push(line);
  }
  close();
  return pages;
}

const isPageList = (v: unknown): v is number[] => Array.isArray(v) && v.every((n) => Number.isInteger(n) && n > 0);

/** The worker's answer {ok, result, version}, checked field by field: anything else is no result. */
export function readWorkerAnswer(answer: unknown): PdfWorkerReport | null {
  const a = answer as { ok?: unknown; result?: Record<string, unknown>; version?: unknown } | null;
  if (!a || a.ok !== true || !a.result || typeof a.result !== "object") return null;
  const r = a.result;
  if (!Number.isInteger(r.pageCount) || typeof r.markdown !== "string") return null;
  return {
    version: typeof a.version === "string" || typeof a.version === "number" ? String(a.version) : "",
    pageCount: r.pageCount as number,
    pagesNeedingOcr: isPageList(r.pagesNeedingOcr) ? r.pagesNeedingOcr : [],
    hasEncodingIssues: r.hasEncodingIssues === true,
    pdfType: typeof r.pdfType === "string" ? r.pdfType : "",
    markdown: r.markdown,
  };
}

interface PageOutcome {
  size: LayoutPage;
  paragraphs: LayoutParagraph[];
  isText: boolean;
  sound: boolean;
}

function rangeLayout(range: PageRange, pages: readonly PageOutcome[]): RangeLayout {
  const inRange = pages.slice(range.from - 1, range.to);
  return {
    range: { ...range },
    layout: { pages: inRange.map((p) => p.size), paragraphs: inRange.flatMap((p) => p.paragraphs), extractor: { ...WEB_LAYOUT_EXTRACTOR } },
  };
}

// A build without the PDF package's WebAssembly module makes no worker, and every document is read as the worker's
// "no result" reads: from the text layer alone.
function createPdfKestrelWorker(): Worker {
  if (!pdfKestrelWasmUrl) throw new Error("pdf-kestrel.worker is not available");
  return new Worker(new URL("./pdf-kestrel.worker.ts", import.meta.url), { type: "module", name: "pdf-kestrel.worker" });
}

/** Reads a document in a fresh PDF worker; the worker gets its own copy of the bytes. */
export function pdfKestrelWorker(create: () => Worker = createPdfKestrelWorker, timeoutMs?: number): (bytes: Uint8Array) => Promise<PdfWorkerReport | null> {
  return async (bytes) => {
    const copy = bytes.slice();
    return readWorkerAnswer(await runWorker<unknown>(create, { bytes: copy }, [copy.buffer], timeoutMs));
  };
}

async function withPdf<T>(bytes: Uint8Array, read: (doc: PDFDocumentProxy) => Promise<T>): Promise<T> {
  const doc = await openPdf(bytes);
  try {
    return await read(doc);
  } finally {
    await closePdf(doc);
  }
}

/** Size and text-layer spans of every page; null when any page cannot be read. */
export async function readTextLayer(bytes: Uint8Array): Promise<PageText[] | null> {
  return withPdf(bytes, async (doc) => {
    const pages: PageText[] = [];
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      pages.push({ size: pageSize(page), spans: await textLayerSpans(page) });
      page.cleanup();
    }
    return pages;
  }).catch(() => null);
}

export const BROWSER_EXTRACT_DEPS: BrowserExtractDeps = { pdfWorker: pdfKestrelWorker(), textLayer: readTextLayer, classifyPage, buildParagraphs };

/**
 * Layouts (per range) and markdown for a PDF, or null when the browser leaves the file to the backend.
 * Fails only for a document without pages, which nothing can read.
 */
export async function extractInBrowser(input: BrowserExtractInput, deps: BrowserExtractDeps = BROWSER_EXTRACT_DEPS): Promise<BrowserSidecars | null> {
  const { pages, bytes } = input;
  if (pages === 0) throw new UnreadableFileError(input.name);
  if (bytes.length > BROWSER_EXTRACT_MAX_BYTES || pages > BROWSER_EXTRACT_MAX_PAGES) return null;

  const [report, texts] = await Promise.all([
    deps.pdfWorker(bytes).catch(() => null),
    input.texts !== undefined ? input.texts : deps.textLayer(bytes).catch(() => null),
  ]);
  if (!texts || texts.length !== pages) return null;

  const worker = report && report.pageCount === pages ? report : null;
  const ocrPages = new Set(worker?.pagesNeedingOcr ?? []);
  // A worker that found broken encodings but could not say where counts every page as suspect.
  const allFlagged = worker !== null && worker.hasEncodingIssues && ocrPages.size === 0;
  const outcomes: PageOutcome[] = texts.map(({ size, spans }, i) => {
    const flagged = worker ? allFlagged || ocrPages.has(i + 1) : undefined;
    const isText = deps.classifyPage(spans, size, { coverage: input.coverage?.[i], flagged }) === "text";
    return { size, isText, sound: isText && flagged !== true, paragraphs: isText ? deps.buildParagraphs(spans, size) : [] };
  });

  const ranges = input.ranges && input.ranges.length > 0 ? input.ranges : [{ from: 1, to: pages }];
  const complete = ranges.every((r) => {
    const inRange = outcomes.slice(r.from - 1, r.to);
    return inRange.length > 0 && inRange.every((p) => p.isText) && inRange.some((p) => p.paragraphs.length > 0);
  });
  const layouts = complete ? ranges.map((r) => rangeLayout(r, outcomes)) : null;
  const markdown: MarkdownSidecar | null = worker
    ? { pages: splitPageMarkdown(worker.markdown), extractor: { name: "pdf-kestrel-wasm", version: worker.version } }
    : null;

  const trustworthy =
    worker !== null &&
    worker.pdfType === "TextBased" &&
    !worker.hasEncodingIssues &&
    ocrPages.size === 0 &&
    outcomes.every((p) => p.sound) &&
    outcomes.some((p) => p.paragraphs.length > 0);
  const fallback = markdown && !layouts && trustworthy ? { layouts: ranges.map((r) => rangeLayout(r, outcomes)), markdown } : null;
  return { layouts, markdown, fallback };
}

/** What opening a PDF before its upload tells: the page count and, within the page limit, each page's image coverage and text layer. */
export interface PdfPages {
  pages: number;
  coverage?: (number | undefined)[];
  /** Size and text-layer spans of every page; null when some page's text layer cannot be read. */
  texts?: PageText[] | null;
}

/**
 * The page count, and each page's image coverage and text layer when there are at most `maxPages`, from one
 * opening of the document; throws when the file does not open. A page whose drawing cannot be followed simply
 * has no coverage.
 */
export async function readPdfPages(bytes: Uint8Array, maxPages: number): Promise<PdfPages> {
  return withPdf(bytes, async (doc) => {
    const pages = doc.numPages;
    if (pages > maxPages) return { pages };
    const coverage: (number | undefined)[] = [];
    let texts: PageText[] | null = [];
    for (let n = 1; n <= pages; n++) {
      const page = await doc.getPage(n);
      coverage.push(await imageCoverage(page).catch(() => undefined));
      if (texts) {
        const spans = await textLayerSpans(page).catch(() => null);
        if (spans) texts.push({ size: pageSize(page), spans });
        else texts = null;
      }
      page.cleanup();
    }
    return { pages, coverage, texts };
  });
}
