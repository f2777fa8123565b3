// Extraction of files kept in a local database: a small queue on this
// computer that writes each file's layout and markdown beside it, page by
// page, so an interrupted PDF resumes where it stopped.
import type { CommandCall } from "../commands";
import { sniffMediaType } from "../local/mediaTypes";
import { extractionBoard, type ExtractionBoard, type ExtractionRequest } from "./extractionBoard";
import { round2 } from "./types";
import { DEFAULT_MAX_SIDE, OCR_DPI } from "./render";
import { context2d, hasOcr, noOcrMessage, recognizeCanvas, recognizeStrips, type CanvasKit, type OcrEngine, type RecognizeOptions, type StripPlanner, type StripSource } from "./ocr";
import {
  layoutKey,
  markdownKey,
  parseSidecar,
  type ExtractionEngine,
  type FailedLayoutPage,
  type Extractor,
  type LayoutPage,
  type LayoutParagraph,
  type LayoutSidecar,
  type MarkdownSidecar,
  type TextSpan,
} from "./types";

export const FILE_DATA_NOT_FOUND = "File data was not found.";
export const FILE_EMPTY = "The file is empty.";
export const EXTRACTION_ABORTED = "Extraction was aborted";
export const READING_CANCELLED = "Reading was cancelled.";
export const IMAGE_NOT_DECODED = "Image could not be decoded";
export const stalledReading = (name: string) => `Reading ${name} stopped responding.`;
export const unreadable = (name: string) => `Could not read ${name}.`;

// Where pdf.js looks for the header; bytes before it are tolerated.
const HEADER_WINDOW = 1024;

/** Why a PDF did not open, in the user's terms: what is wrong with the file rather than the reader's message. */
export function unreadablePdf(name: string, error: unknown, bytes: Uint8Array): string {
  if ((error as { name?: unknown } | null)?.name === "PasswordException") return `${unreadable(name)} It is protected by a password.`;
  const head = new TextDecoder("latin1").decode(bytes.subarray(0, HEADER_WINDOW));
  if (!head.includes("%PDF-")) return `${unreadable(name)} It is not a PDF file.`;
  return `${unreadable(name)} It is damaged or incomplete.`;
}

/** A job that makes no progress for this long fails, and its slot goes to the next file. */
export const STALL_MS = 120_000;

/** An error that ends the whole job rather than one page of it. */
export class ExtractionError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ExtractionError";
  }
}

/** A page error that trying again cannot mend. */
class FinalPageError extends Error {}

const LOG = "[local-extract]";
const SLOTS = 2;
const OPEN_DOCUMENTS = 2;
/** At most this share of a document's pages may fail for it to count as extracted. */
const FAILED_SHARE = 0.2;

type Call = CommandCall;

export interface PdfDocument {
  numPages: number;
  getPage(pageNumber: number): Promise<unknown>;
}

export interface ExtractDeps {
  media: {
    mediaGetBytes(db: string, key: string): Promise<Uint8Array | null>;
    mediaPutKeyed(db: string, key: string, bytes: Uint8Array): Promise<void>;
  };
  call: Call;
  pdf: {
    openPdf(bytes: Uint8Array): Promise<PdfDocument>;
    closePdf(doc: PdfDocument): unknown;
    pageSize(page: never): LayoutPage;
    textLayerSpans(page: never): Promise<TextSpan[]>;
    classifyPage(spans: TextSpan[], size: { width: number; height: number }): "text" | "raster";
    /** The page laid out at `dpi` or less for recognition, drawn a strip at a time; throws when too large. */
    pageRaster(page: never, dpi: number, maxSide: number): StripSource & { dpi: number };
  };
  buildParagraphs(spans: TextSpan[], page: LayoutPage): LayoutParagraph[];
  planner: StripPlanner & {
    ocrImageSize(width: number, height: number, engineMax?: number): { width: number; height: number; scale: number } | null;
    ocrLanguages(uiLanguage: string): string[];
  };
  office: {
    officeFormatOf(name: string, mediaType: string): string | null | undefined;
    convertOffice(bytes: Uint8Array, format: string): Promise<{ markdown: string } | null>;
    officeSidecars(markdown: string, extractor: Extractor): { layout: LayoutSidecar; markdown: MarkdownSidecar };
    textSidecars(text: string, extractor: Extractor): { layout: LayoutSidecar; markdown: MarkdownSidecar };
  };
  canvas: CanvasKit;
  /** The decoded picture, drawable onto a canvas; throws when the bytes are no image. */
  decodeImage(bytes: Uint8Array, type: string): Promise<{ image: unknown; width: number; height: number }>;
  probe(): Promise<OcrEngine>;
  uiLanguage(): string;
  /** Where each file's state is shown; the page's board by default. */
  board?: ExtractionBoard;
  stallMs?: number;
}

/** A request as its job runs it: aborted when it stalls, and told of each step it makes. */
interface Job extends ExtractionRequest {
  signal: AbortSignal;
  progress(): void;
  /** Shows how far a paged file has got. */
  pageRead(page: number, pages: number): void;
  /** The job was given up on for making no progress: what it still does is written nowhere. */
  abandoned(): boolean;
}

type FileKind = { kind: "pdf" | "image" | "text" } | { kind: "office"; format: string };

const IMAGE_TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);

function kindOf(type: string, name: string, deps: ExtractDeps): FileKind | null {
  const mime = type.split(";")[0].trim().toLowerCase();
  if (mime === "application/pdf") return { kind: "pdf" };
  if (IMAGE_TYPES.has(mime)) return { kind: "image" };
  if (mime === "text/plain" || mime === "text/markdown") return { kind: "text" };
  const format = deps.office.officeFormatOf(name, mime);
  return format ? { kind: "office", format } : null;
}

const desktop = (engine: ExtractionEngine): Extractor => ({ name: "desktop", version: 1, engine });
const json = (value: unknown) => new TextEncoder().encode(JSON.stringify(value));

async function readSidecar<T>(deps: ExtractDeps, db: string, key: string): Promise<T | null> {
  return parseSidecar<T>(await deps.media.mediaGetBytes(db, key));
}

interface PageOutcome {
  size: LayoutPage;
  paragraphs: LayoutParagraph[];
  engine?: ExtractionEngine;
  /** Left out when it could not be made. */
  markdown?: string;
  error?: string;
}

/** Replaces one page's entries in both sidecars. */
function mergePage(layout: LayoutSidecar, markdown: MarkdownSidecar, n: number, outcome: PageOutcome): void {
  const failed: FailedLayoutPage | null = outcome.error === undefined ? null : { ...outcome.size, error: outcome.error };
  const page: LayoutPage = failed ?? (outcome.engine ? { ...outcome.size, engine: outcome.engine } : outcome.size);
  layout.pages = [...layout.pages.filter((p) => p.pageNumber !== n), page].sort((a, b) => a.pageNumber - b.pageNumber);
  layout.paragraphs = [...layout.paragraphs.filter((p) => p.position.pageNumber !== n), ...outcome.paragraphs].sort(
    (a, b) => a.position.pageNumber - b.position.pageNumber,
  );
  const engines = layout.engines ?? [];
  if (outcome.engine && !engines.includes(outcome.engine)) engines.push(outcome.engine);
  layout.engines = engines;
  const errors = (layout.pageErrors ?? []).filter((p) => p !== n);
  if (outcome.error !== undefined) errors.push(n);
  layout.pageErrors = errors.sort((a, b) => a - b);
  markdown.pages = markdown.pages.filter((p) => p.page !== n);
  if (outcome.markdown !== undefined) markdown.pages = [...markdown.pages, { page: n, markdown: outcome.markdown }].sort((a, b) => a.page - b.page);
}

/** A span measured in one unit, in another: `times` of the new per `per` of the old. */
function scaleSpan(s: TextSpan, times: number, per: number): TextSpan {
  const f = (v: number) => (v * times) / per;
  return { ...s, x: f(s.x), y: f(s.y), width: f(s.width), height: f(s.height), fontHeight: f(s.fontHeight), ...(s.baseline === undefined ? {} : { baseline: f(s.baseline) }) };
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

/**
 * Runs at most two extractions at a time, waiting ones in arrival order, and
 * one per file: asking again for a file in progress gets the running job.
 */
export class ExtractionQueue {
  readonly #deps: ExtractDeps;
  readonly #jobs = new Map<string, Promise<void>>();
  readonly #waiting: (() => void)[] = [];
  #active = 0;
  // Most recent last; a file's pages are read over several jobs when one is interrupted. A document is closed
  // only once no job reads it: closing one under a running job leaves its pending answers unanswered.
  readonly #documents = new Map<string, { doc: Promise<PdfDocument>; users: number }>();
  // What the user can cancel: each waiting or running file's own controller.
  readonly #cancels = new Map<string, AbortController>();

  constructor(deps: ExtractDeps) {
    this.#deps = deps;
  }

  /** The file's extraction; settles when it ends and rejects with the reason it failed. Other kinds of file settle at once. */
  enqueue(request: ExtractionRequest): Promise<void> {
    const id = `${request.db}\n${request.key}`;
    const running = this.#jobs.get(id);
    if (running) return running;
    const file = kindOf(request.type, request.name, this.#deps);
    if (!file) return Promise.resolve();
    const board = this.#deps.board ?? extractionBoard();
    board.set(request, { state: "waiting" });
    const cancel = new AbortController();
    this.#cancels.set(id, cancel);
    const outer = request.signal;
    if (outer) {
      if (outer.aborted) cancel.abort();
      else outer.addEventListener("abort", () => cancel.abort(), { once: true });
    }
    const job = this.#inSlot(() => {
      if (cancel.signal.aborted) {
        board.set(request, { state: "cancelled" });
        return Promise.reject(new ExtractionError(READING_CANCELLED));
      }
      return this.#watched({ ...request, signal: cancel.signal }, file, board);
    }).finally(() => {
      this.#jobs.delete(id);
      this.#cancels.delete(id);
    });
    this.#jobs.set(id, job);
    return job;
  }

  /** Stops the file's reading, waiting or under way; what it read so far is kept for the next time. */
  cancel(db: string, key: string): void {
    this.#cancels.get(`${db}\n${key}`)?.abort();
  }

  /** Whether the file is waiting or being read. */
  has(db: string, key: string): boolean {
    return this.#jobs.has(`${db}\n${key}`);
  }

  async #inSlot<T>(work: () => Promise<T>): Promise<T> {
    if (this.#active >= SLOTS) await new Promise<void>((resolve) => this.#waiting.push(resolve));
    else this.#active++;
    try {
      return await work();
    } finally {
      // The slot passes straight to the next in line, so no later arrival can overtake it.
      const next = this.#waiting.shift();
      if (next) next();
      else this.#active--;
    }
  }

  /**
   * Runs the job against its deadline: each step it makes gives it another `STALL_MS`, and one that makes none
   * fails, so that a file whose reading hangs somewhere below never keeps its slot. Whatever ends the job, its
   * state is shown and a failure is kept with the file.
   */
  #watched(request: ExtractionRequest, file: FileKind, board: ExtractionBoard): Promise<void> {
    const controller = new AbortController();
    const outer = request.signal;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let ended: ((why: "stalled" | "cancelled") => void) | null = null;
    let abandoned: "stalled" | "cancelled" | null = null;
    // A stall or a cancel ends the job at once, whatever it waits on below. Work left behind by a stall writes
    // nothing more; a cancelled one stops at its next page and keeps the pages it read.
    const cut = new Promise<never>((_, reject) => {
      ended = (why) => {
        abandoned = why;
        controller.abort();
        reject(new ExtractionError(why === "stalled" ? stalledReading(request.name) : READING_CANCELLED));
      };
    });
    const cancel = () => ended?.("cancelled");
    outer?.addEventListener("abort", cancel);
    if (outer?.aborted) cancel();
    const progress = () => {
      clearTimeout(timer);
      timer = setTimeout(() => ended?.("stalled"), this.#deps.stallMs ?? STALL_MS);
    };
    progress();
    board.set(request, { state: "reading" });
    const pageRead = (page: number, pages: number) => {
      if (!abandoned) board.set(request, { state: "reading", page, pages });
    };
    const job: Job = { ...request, signal: controller.signal, progress, pageRead, abandoned: () => abandoned === "stalled" };
    return Promise.race([this.#run(job, file), cut]).then(
      () => {
        board.set(request, { state: "read" });
      },
      async (error: unknown) => {
        if (abandoned === "cancelled") {
          // Asked for by the user: nothing went wrong, and the file stays unread rather than failed.
          console.info(`${LOG} ${request.name} cancelled`);
          board.set(request, { state: "cancelled" });
          throw error;
        }
        // A document that hung is not handed to the next reading of the file, which would wait on it again.
        if (abandoned === "stalled") this.#forgetDocument(request);
        console.warn(`${LOG} ${request.name} failed`, error);
        const reason = message(error);
        board.set(request, { state: "failed", error: reason });
        // Kept with the file, so it still says why after a restart; a hung store must not hold the slot.
        void this.#keepFailure(request, reason);
        throw error;
      },
    ).finally(() => {
      clearTimeout(timer);
      ended = null;
      outer?.removeEventListener("abort", cancel);
      // The abandoned work stops at its next step.
      controller.abort();
    });
  }

  async #keepFailure(request: ExtractionRequest, reason: string): Promise<void> {
    try {
      const layout = (await readSidecar<LayoutSidecar>(this.#deps, request.db, layoutKey(request.key))) ?? { pages: [], paragraphs: [] };
      if (layout.extractor) return;
      const kept: LayoutSidecar = { pages: Array.isArray(layout.pages) ? layout.pages : [], paragraphs: Array.isArray(layout.paragraphs) ? layout.paragraphs : [], failure: reason };
      for (const field of ["engines", "pageErrors"] as const) if (Array.isArray(layout[field])) (kept[field] as unknown) = layout[field];
      await this.#deps.media.mediaPutKeyed(request.db, layoutKey(request.key), json(kept));
    } catch (error) {
      console.warn(`${LOG} keeping the failure of ${request.name} failed`, error);
    }
  }

  async #run(request: Job, file: FileKind): Promise<void> {
    const done = await readSidecar<LayoutSidecar>(this.#deps, request.db, layoutKey(request.key));
    if (done?.extractor) return;
    this.#checkAborted(request);
    request.progress();
    const bytes = await this.#deps.media.mediaGetBytes(request.db, request.key);
    if (!bytes) throw new ExtractionError(FILE_DATA_NOT_FOUND);
    if (bytes.length === 0) throw new ExtractionError(FILE_EMPTY);
    request.progress();
    if (file.kind === "office") await this.#office(request, bytes, file.format);
    else if (file.kind === "pdf") await this.#pdf(request, bytes, done);
    else if (file.kind === "image") await this.#image(request, bytes);
    else await this.#text(request, bytes);
  }

  #checkAborted(request: ExtractionRequest): void {
    if (request.signal?.aborted) throw new ExtractionError(EXTRACTION_ABORTED);
  }

  async #write(request: Job, layout: LayoutSidecar, markdown: MarkdownSidecar): Promise<void> {
    // A job given up on writes nothing more over what its failure left.
    if (request.abandoned()) throw new ExtractionError(EXTRACTION_ABORTED);
    // The layout last: its extractor is what marks the file as done.
    await this.#deps.media.mediaPutKeyed(request.db, markdownKey(request.key), json(markdown));
    await this.#deps.media.mediaPutKeyed(request.db, layoutKey(request.key), json(layout));
  }

  async #text(request: Job, bytes: Uint8Array): Promise<void> {
    const sidecars = this.#deps.office.textSidecars(new TextDecoder().decode(bytes), desktop("text"));
    await this.#write(request, sidecars.layout, sidecars.markdown);
  }

  async #office(request: Job, bytes: Uint8Array, format: string): Promise<void> {
    const converted = await this.#deps.office.convertOffice(bytes, format);
    this.#checkAborted(request);
    if (!converted) throw new ExtractionError(`Could not convert ${request.name}.`);
    const sidecars = this.#deps.office.officeSidecars(converted.markdown, desktop("paperloom"));
    await this.#write(request, sidecars.layout, sidecars.markdown);
  }

  /** How a drawn page or picture is read; its spans come in the drawing's pixels. */
  #reading(engine: OcrEngine, signal?: AbortSignal): RecognizeOptions {
    const { planner } = this.#deps;
    return { engine, languages: planner.ocrLanguages(this.#deps.uiLanguage()), planner, canvas: this.#deps.canvas, call: this.#deps.call, signal };
  }

  /** Markdown of recognised spans: empty without spans, left out when the conversion fails. */
  async #spansMarkdown(spans: TextSpan[], pageHeight: number): Promise<string | undefined> {
    if (spans.length === 0) return "";
    try {
      const answer = await this.#deps.call("local_markdown_from_spans", { pageHeight, spans });
      return typeof answer === "string" ? answer : undefined;
    } catch {
      return undefined;
    }
  }

  async #image(request: Job, bytes: Uint8Array): Promise<void> {
    const deps = this.#deps;
    const type = sniffMediaType(bytes, request.type, request.name) ?? request.type;
    let decoded: Awaited<ReturnType<ExtractDeps["decodeImage"]>>;
    try {
      decoded = await deps.decodeImage(bytes, type);
    } catch {
      throw new ExtractionError(IMAGE_NOT_DECODED);
    }
    const page: LayoutPage = { pageNumber: 1, width: round2(decoded.width), height: round2(decoded.height) };
    const engine = await deps.probe();
    const size = deps.planner.ocrImageSize(decoded.width, decoded.height, engine.maxDimension);
    if (!size) {
      const extractor = desktop("empty");
      await this.#write(request, { pages: [page], paragraphs: [], extractor }, { pages: [{ page: 1, markdown: "" }], extractor });
      return;
    }
    if (!hasOcr(engine)) throw new ExtractionError(noOcrMessage());
    const canvas = deps.canvas.create(size.width, size.height);
    const context = context2d(canvas);
    // Paper behind a transparent picture, as the engine expects.
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, size.width, size.height);
    context.drawImage(decoded.image as never, 0, 0, decoded.width, decoded.height, 0, 0, size.width, size.height);
    const spans = (await recognizeCanvas(canvas, this.#reading(engine, request.signal))).map((s) => scaleSpan(s, 1, size.scale));
    this.#checkAborted(request);
    const markdown = await this.#spansMarkdown(spans, decoded.height);
    const extractor = desktop(engine.engine as ExtractionEngine);
    await this.#write(
      request,
      { pages: [page], paragraphs: deps.buildParagraphs(spans, page), extractor },
      { pages: markdown === undefined ? [] : [{ page: 1, markdown }], extractor },
    );
  }

  /** The file's open document, opened when it is not; each call is matched by one `#releaseDocument`. */
  #document(request: ExtractionRequest, bytes: Uint8Array): Promise<PdfDocument> {
    const id = `${request.db}\n${request.key}`;
    let entry = this.#documents.get(id);
    if (entry) {
      this.#documents.delete(id);
    } else {
      const doc = this.#deps.pdf.openPdf(bytes);
      entry = { doc, users: 0 };
      const opened = entry;
      doc.catch(() => {
        if (this.#documents.get(id) === opened) this.#documents.delete(id);
      });
    }
    entry.users++;
    this.#documents.set(id, entry);
    this.#trimDocuments();
    return entry.doc;
  }

  #releaseDocument(request: ExtractionRequest): void {
    const entry = this.#documents.get(`${request.db}\n${request.key}`);
    if (entry) entry.users = Math.max(0, entry.users - 1);
    this.#trimDocuments();
  }

  /** Closes the oldest documents no job reads until at most the kept number stay open. */
  #trimDocuments(): void {
    for (const [old, entry] of this.#documents) {
      if (this.#documents.size <= OPEN_DOCUMENTS) break;
      if (entry.users > 0) continue;
      this.#documents.delete(old);
      void entry.doc.then((d) => this.#deps.pdf.closePdf(d)).catch(() => {});
    }
  }

  #forgetDocument(request: ExtractionRequest): void {
    const id = `${request.db}\n${request.key}`;
    const entry = this.#documents.get(id);
    if (!entry) return;
    this.#documents.delete(id);
    void entry.doc.then((d) => this.#deps.pdf.closePdf(d)).catch(() => {});
  }

  async #pdf(request: Job, bytes: Uint8Array, started: LayoutSidecar | null): Promise<void> {
    const opened = this.#document(request, bytes);
    try {
      await this.#pdfPages(request, bytes, started, opened);
    } finally {
      this.#releaseDocument(request);
    }
  }

  async #pdfPages(request: Job, bytes: Uint8Array, started: LayoutSidecar | null, opened: Promise<PdfDocument>): Promise<void> {
    const deps = this.#deps;
    let doc: PdfDocument;
    try {
      doc = await opened;
    } catch (error) {
      throw new ExtractionError(unreadablePdf(request.name, error, bytes));
    }
    const count = doc.numPages;
    if (!(count > 0)) throw new ExtractionError(`${unreadable(request.name)} It has no pages.`);
    request.progress();

    const layout: LayoutSidecar = {
      pages: Array.isArray(started?.pages) ? started.pages : [],
      paragraphs: Array.isArray(started?.paragraphs) ? started.paragraphs : [],
      engines: Array.isArray(started?.engines) ? started.engines : [],
      pageErrors: Array.isArray(started?.pageErrors) ? started.pageErrors : [],
    };
    const stored = started ? await readSidecar<MarkdownSidecar>(deps, request.db, markdownKey(request.key)) : null;
    const markdown: MarkdownSidecar = { pages: Array.isArray(stored?.pages) ? stored.pages : [] };
    // Failed pages are read again, and pages written before their markdown came; the rest of a started
    // sidecar stands.
    const withMarkdown = new Set(markdown.pages.map((p) => p.page));
    const finished = new Set(layout.pages.map((p) => p.pageNumber).filter((n) => !layout.pageErrors!.includes(n) && withMarkdown.has(n)));
    request.pageRead(finished.size, count);

    // Asked for at once, so the back end converts while the pages here are read; a text page takes its
    // markdown whenever the answer is in.
    let converted: Map<number, string> | null | undefined;
    const conversion = finished.size < count ? this.#documentMarkdown(request).then((pages) => void (converted = pages)) : Promise.resolve();
    const awaiting: number[] = [];
    const fillMarkdown = () => {
      if (converted === undefined) return;
      for (const n of awaiting.splice(0)) {
        const text = converted?.get(n);
        if (text !== undefined) markdown.pages = [...markdown.pages, { page: n, markdown: text }].sort((a, b) => a.page - b.page);
      }
    };
    let unwritten = 0;

    try {
      for (let n = 1; n <= count; n++) {
        if (finished.has(n)) continue;
        this.#checkAborted(request);
        const outcome = await this.#pdfPage(request, doc, n);
        request.progress();
        request.pageRead(n, count);
        mergePage(layout, markdown, n, outcome);
        if (outcome.engine === "pdfjs-text" && outcome.markdown === undefined && outcome.error === undefined) awaiting.push(n);
        fillMarkdown();
        // Each write carries the whole sidecar, so they grow further apart as it grows: an eighth of the
        // pages read at most is read again after an interruption, and the writes stay linear in the pages.
        if (++unwritten >= Math.max(1, Math.floor(layout.pages.length / 8))) {
          await this.#write(request, layout, markdown);
          unwritten = 0;
        }
      }
    } catch (error) {
      if (unwritten > 0) await this.#write(request, layout, markdown).catch(() => {});
      throw error;
    }
    // The pages are read; a conversion that never answers leaves the markdown out rather than the file unread.
    request.progress();
    let waited: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<void>((resolve) => (waited = setTimeout(resolve, (this.#deps.stallMs ?? STALL_MS) / 2)));
    await Promise.race([conversion, late]);
    clearTimeout(waited);
    this.#checkAborted(request);
    if (converted === undefined) {
      console.warn(`${LOG} pdf markdown failed: ${request.name}`, new Error("no answer"));
      converted = null;
    }
    fillMarkdown();

    const failed = layout.pageErrors!.length;
    if (failed > count * FAILED_SHARE) {
      await this.#write(request, layout, markdown);
      throw new ExtractionError(`Extraction failed for ${failed} of ${count} pages`);
    }
    const engines = layout.engines!;
    const extractor = desktop(engines.length === 1 ? engines[0] : "mixed");
    await this.#write(request, { pages: layout.pages, paragraphs: layout.paragraphs, extractor }, { pages: markdown.pages, extractor });
  }

  /** One page, tried once more when it fails; a second failure is recorded with its message. */
  async #pdfPage(request: Job, doc: PdfDocument, n: number): Promise<PageOutcome> {
    const deps = this.#deps;
    let size: LayoutPage = { pageNumber: n, width: 0, height: 0 };
    for (let attempt = 1; ; attempt++) {
      try {
        const page = await doc.getPage(n);
        size = deps.pdf.pageSize(page as never);
        const spans = await deps.pdf.textLayerSpans(page as never);
        if (deps.pdf.classifyPage(spans, size) === "text") return { size, paragraphs: deps.buildParagraphs(spans, size), engine: "pdfjs-text" };
        // Asked only when a page needs it; the answer is kept for the run.
        return await this.#rasterPage(request, page, size, await deps.probe());
      } catch (error) {
        if (error instanceof ExtractionError) throw error;
        if (request.signal?.aborted) throw new ExtractionError(EXTRACTION_ABORTED);
        if (attempt >= 2 || error instanceof FinalPageError) return { size, paragraphs: [], error: message(error) };
      }
    }
  }

  /** Every page's markdown from the back end's converter, or null when it failed. */
  async #documentMarkdown(request: ExtractionRequest): Promise<Map<number, string> | null> {
    try {
      const answer = await this.#deps.call("local_pdf_pages_markdown", { db: request.db, key: request.key });
      const pages = new Map<number, string>();
      for (const p of answer?.pages ?? []) pages.set(p.page, p.needsOcr ? "" : typeof p.markdown === "string" ? p.markdown : "");
      return pages;
    } catch (error) {
      console.warn(`${LOG} pdf markdown failed: ${request.name}`, error);
      return null;
    }
  }

  async #rasterPage(request: Job, page: unknown, size: LayoutPage, engine: OcrEngine): Promise<PageOutcome> {
    // Without an engine a scanned page stays unread, but the text pages around it still count.
    if (!hasOcr(engine)) throw new FinalPageError(noOcrMessage());
    const deps = this.#deps;
    // Drawn a strip at a time as it is read: a 300 dpi page would hold up to 160 MB at once.
    const raster = deps.pdf.pageRaster(page as never, OCR_DPI, engine.maxDimension ?? DEFAULT_MAX_SIDE);
    const spans = (await recognizeStrips(raster, this.#reading(engine, request.signal))).map((s) => scaleSpan(s, 72, raster.dpi));
    const markdown = await this.#spansMarkdown(spans, size.height);
    return { size, paragraphs: deps.buildParagraphs(spans, size), engine: engine.engine as ExtractionEngine, markdown };
  }
}
