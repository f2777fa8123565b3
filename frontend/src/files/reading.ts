// What a stored file's reading came to, from its sidecars and what the queue is
// doing with it now: the state a note, the file list and the file's page show.
import type { LiveReading, ReadingBatch } from "../import/extractionBoard";
import type { ExtractionEngine, FailedLayoutPage, LayoutSidecar, MarkdownSidecar } from "../import/types";

export type FileReading =
  | { state: "waiting" | "unread" | "missing" }
  | { state: "reading"; page?: number; pages?: number }
  | { state: "read"; failedPages: number }
  | { state: "failed"; error: string; failedPages: number };

/** The live state while the queue holds the file, else what the layout says; `present` false when the file is gone. */
export function readingOf(layout: LayoutSidecar | null, live: LiveReading | undefined, present = true): FileReading {
  if (live?.state === "waiting") return { state: "waiting" };
  if (live?.state === "reading") return live.pages ? { state: "reading", page: live.page ?? 0, pages: live.pages } : { state: "reading" };
  const failedPages = layout ? pagesFailed(layout) : 0;
  if (live?.state === "failed") return { state: "failed", error: live.error, failedPages };
  if (layout?.extractor) return { state: "read", failedPages };
  // Cancelled by the user: no failure, only a file still to read.
  if (live?.state === "cancelled") return { state: "unread" };
  if (typeof layout?.failure === "string") return { state: "failed", error: layout.failure, failedPages };
  return present ? { state: "unread" } : { state: "missing" };
}

const pagesFailed = (layout: LayoutSidecar) => (Array.isArray(layout.pages) ? layout.pages.filter((p) => typeof (p as Partial<FailedLayoutPage>).error === "string").length : 0);

export type ReadingTone = "neutral" | "success" | "warning" | "destructive";

/** A reading as it is shown: a short label in the reading's tone, and what more there is to say. */
export interface ReadingLook {
  label: string;
  tone: ReadingTone;
  detail?: string;
}

const pages = (n: number) => `${n} ${n === 1 ? "page" : "pages"}`;

export function readingLook(reading: FileReading): ReadingLook {
  switch (reading.state) {
    case "waiting":
      return { label: "Waiting to be read", tone: "neutral" };
    case "reading":
      return reading.pages ? { label: `Reading page ${Math.min(reading.pages, (reading.page ?? 0) + 1)} of ${reading.pages}…`, tone: "neutral" } : { label: "Reading…", tone: "neutral" };
    case "unread":
      return { label: "Not read yet", tone: "warning" };
    case "missing":
      return { label: "Missing", tone: "destructive", detail: "The file is no longer in the database." };
    case "read":
      return reading.failedPages === 0 ? { label: "Read", tone: "success" } : { label: "Read", tone: "warning", detail: `${pages(reading.failedPages)} could not be read` };
    case "failed":
      return { label: "Could not be read", tone: "destructive", detail: reading.error };
  }
}

/** The one-line text of a reading. */
export function readingText(reading: FileReading): string {
  const { label, detail } = readingLook(reading);
  return detail === undefined ? label : `${label}: ${detail}`;
}

/** Whether the queue holds the file now, so that it can be neither read again nor removed. */
export const busy = (reading: FileReading | undefined) => reading?.state === "waiting" || reading?.state === "reading";

export interface PageState {
  page: number;
  width: number;
  height: number;
  /** The page's markdown; absent when none was made for it. */
  markdown?: string;
  /** Why the page could not be read. */
  error?: string;
  /** How its text was got, when the sidecar says. */
  engine?: ExtractionEngine;
}

/** Each page of the file with its markdown and how it was read; a document without pages is its markdown pages. */
export function pagesOf(layout: LayoutSidecar | null, markdown: MarkdownSidecar | null): PageState[] {
  const texts = new Map<number, string>();
  for (const p of Array.isArray(markdown?.pages) ? markdown.pages : []) if (typeof p?.page === "number" && typeof p.markdown === "string") texts.set(p.page, p.markdown);
  const laid = layout?.source === "text" || !Array.isArray(layout?.pages) ? [] : layout.pages;
  if (laid.length === 0) return [...texts].sort(([a], [b]) => a - b).map(([page, text]) => ({ page, width: 0, height: 0, markdown: text }));
  const whole = layout?.extractor?.engine;
  return laid.map((p) => {
    const failed = p as Partial<FailedLayoutPage>;
    const state: PageState = { page: p.pageNumber, width: p.width, height: p.height };
    if (texts.has(p.pageNumber)) state.markdown = texts.get(p.pageNumber);
    if (typeof failed.error === "string") state.error = failed.error;
    else if (p.engine) state.engine = p.engine;
    else if (whole && whole !== "mixed") state.engine = whole;
    return state;
  });
}

/** How a page's text was got, in words. */
export function engineText(page: PageState): string {
  if (page.error !== undefined) return `Not read: ${page.error}`;
  switch (page.engine) {
    case "pdfjs-text":
      return "Text layer";
    case "windows-ocr":
    case "apple-vision":
      return "Recognised text";
    case "empty":
      return "Too small to hold text";
    case undefined:
      return page.markdown === undefined ? "Not read yet" : "Read";
    default:
      return "Read";
  }
}

/** The one line a finished batch leaves: how many files were read, and which could not be. */
export function batchSummary(batch: ReadingBatch): string {
  const total = batch.files.length;
  const read = batch.files.filter((f) => f.reading.state === "read").length;
  const failed = batch.files.filter((f) => f.reading.state === "failed").map((f) => f.file.name || "a file");
  const cancelled = batch.files.filter((f) => f.reading.state === "cancelled").length;
  const files = (n: number) => `${n} ${n === 1 ? "file" : "files"}`;
  let line = read === total ? `Read ${files(total)}.` : `Read ${read} of ${files(total)}.`;
  if (failed.length > 0) line += ` Could not read ${failed.join(", ")}.`;
  if (cancelled > 0) line += ` ${cancelled} cancelled.`;
  return line;
}

/** Where a running batch is: the files settled, and the one being read with its page. */
export function batchProgress(batch: ReadingBatch): { done: number; total: number; current: string } {
  const done = batch.files.filter((f) => f.reading.state !== "waiting" && f.reading.state !== "reading").length;
  const reading = batch.files.filter((f) => f.reading.state === "reading");
  const current = reading
    .map(({ file, reading: r }) => (r.state === "reading" && r.pages ? `${file.name}, page ${Math.min(r.pages, (r.page ?? 0) + 1)} of ${r.pages}` : file.name))
    .join("; ");
  return { done, total: batch.files.length, current };
}
