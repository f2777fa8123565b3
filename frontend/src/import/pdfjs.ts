// Opening PDF files with pdf.js for the text layer, rendering and operator lists.
//
// The legacy build runs both in the web view and under Node 20, where the tests run: the modern build needs
// Promise.withResolvers and URL.parse, which Node 20 lacks. Shipping the build the tests exercise keeps one
// road through the library.
import { GlobalWorkerOptions, getDocument, PagesMapper, PDFWorker, VerbosityLevel } from "pdfjs-dist/legacy/build/pdf.mjs";
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist/legacy/build/pdf.mjs";
import { round2, type LayoutPage } from "./types";

export type { PDFDocumentProxy, PDFPageProxy };

// Node as pdf.js itself tells it: there it uses no worker and reads the package's files from disk. A test that
// stands in a global Worker must not make us hand pdf.js one.
const nodeProcess = (globalThis as { process?: { versions?: { node?: string }; getBuiltinModule?: (id: string) => unknown } })
  .process;
const underNode = typeof nodeProcess?.versions?.node === "string" && typeof nodeProcess.getBuiltinModule === "function";

// One worker serves every open document. We hand pdf.js the Worker ourselves: given only a URL it would
// compare origins, and the app's own scheme has an opaque origin, so it would wrap the script in a blob.
// Under Node pdf.js loads its worker code on the main thread from the package itself.
//
// The documents are given one PDFWorker that we own, never pdf.js's own per-port one: a document that
// made its worker also destroys it when it is closed, and with a shared port that takes the worker from
// under every other document, so a document still opening waits forever for an answer nobody reads.
let shared: Promise<PDFWorker | null> | null = null;
// Whether the worker is the one made here (not a port handed in), and so ours to end.
let own = false;
// The thread behind our worker. pdf.js ends only a thread it started itself: the PDFWorker given a port lets go of
// it and leaves it running, with its heap, its fonts and its compiled code.
let thread: Worker | null = null;
// The documents open now; with none for a while the worker ends, and with it everything its heap still holds.
let opened = 0;
let retire: ReturnType<typeof setTimeout> | undefined;
// The documents counted in `opened`, so that a document closed twice is let go once.
const counted = new WeakSet<object>();
/** How long the worker outlives the last document closed. */
export const WORKER_IDLE_MS = 3_000;

function opening(): void {
  opened++;
  clearTimeout(retire);
}

function closed(): void {
  opened = Math.max(0, opened - 1);
  if (opened > 0 || !own || !shared) return;
  clearTimeout(retire);
  retire = setTimeout(() => {
    if (opened > 0 || !own || !shared) return;
    const ending = shared;
    const endingThread = thread;
    shared = null;
    own = false;
    thread = null;
    void ending
      .then((worker) => worker?.destroy())
      .catch(() => {})
      .finally(() => endingThread?.terminate());
  }, WORKER_IDLE_MS);
}

function documentWorker(): Promise<PDFWorker | null> {
  if (underNode && !shared) return Promise.resolve(null);
  shared ??= (async () => {
    // The worker script is emitted as an asset of its own, served from the app's scheme like any other file.
    const { default: url } = await import("pdfjs-dist/legacy/build/pdf.worker.min.mjs?url");
    try {
      const started = new Worker(url, { type: "module", name: "pdf.worker" });
      const worker = PDFWorker.create({ port: started, name: "pdf.worker" });
      own = true;
      thread = started;
      return worker;
    } catch {
      // pdf.js then tries itself and, failing too, runs the same script on this thread.
      GlobalWorkerOptions.workerSrc = url;
      return null;
    }
  })();
  return shared;
}

/** Makes every document opened from now on go through the worker at the other end of `port`. */
export function shareWorkerPort(port: MessagePort | Worker): void {
  shared = Promise.resolve(PDFWorker.create({ port: port as Worker, name: "pdf.worker" }));
  own = false;
  thread = null;
}

// Fonts of Chinese, Japanese and Korean files that are left to the reader name one of Adobe's predefined
// character maps; without the map their text is lost. pdf.js ships the maps packed, one file each, emitted
// here as assets that are fetched when a document names them.
const MAP_FOLDER = "/node_modules/pdfjs-dist/cmaps/";
const moduleUrl = import.meta.url;
const packedMaps = import.meta.glob<string>("/node_modules/pdfjs-dist/cmaps/*.bcmap", { query: "?url", import: "default" });

class PackedMapReader {
  constructor(_options: unknown) {}

  async fetch({ name }: { name: string }): Promise<{ cMapData: Uint8Array; isCompressed: boolean }> {
    // The name comes from the file: only the maps we ship can be asked for.
    const key = `${MAP_FOLDER}${name}.bcmap`;
    const load = packedMaps[key];
    if (!load) throw new Error(`Unknown character map ${name}`);
    return { cMapData: await readAsset(key, load), isCompressed: true };
  }
}

async function readAsset(key: string, load: () => Promise<string>): Promise<Uint8Array> {
  const fs = nodeFs();
  // Under Node the package's own files are read; the asset addresses only exist in a build. (The base is
  // kept apart so that Vite does not take the expression for an asset of its own.)
  if (fs) return new Uint8Array(await fs.promises.readFile(new URL(`../..${key}`, moduleUrl)));
  const response = await fetch(await load());
  if (!response.ok) throw new Error(`Character map ${key} could not be loaded: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

function nodeFs(): typeof import("node:fs") | null {
  return underNode ? (nodeProcess!.getBuiltinModule!("fs") as typeof import("node:fs")) : null;
}

/** Opens a PDF. The bytes are copied first: pdf.js transfers the buffer it is given to its worker. */
export async function openPdf(bytes: Uint8Array): Promise<PDFDocumentProxy> {
  opening();
  let worker: PDFWorker | null;
  try {
    worker = await documentWorker();
  } catch (e) {
    closed();
    throw e;
  }
  const task = getDocument({
    data: bytes.slice(),
    ...(worker ? { worker } : {}),
    // The security policy forbids eval; pdf.js would otherwise try it for glyph outlines.
    isEvalSupported: false,
    CMapReaderFactory: PackedMapReader,
    verbosity: VerbosityLevel.ERRORS,
  });
  let doc: PDFDocumentProxy;
  try {
    doc = await task.promise;
  } catch (e) {
    await task.destroy().catch(() => undefined);
    closed();
    throw e;
  }
  counted.add(doc);
  return withOwnPageCount(doc);
}

/**
 * pdf.js checks a page number against one page count for all documents (its page mapper, made for a viewer of one
 * document), the count of the document opened last: with a long file open and a short one opened after it, the
 * long one's later pages were refused as "Invalid page request.". Each document sets its own count just before it
 * asks for a page; the check runs at once, so nothing can come between. The mapper's page order stays as it is,
 * the identity, since nothing here moves pages.
 */
function withOwnPageCount(doc: PDFDocumentProxy): PDFDocumentProxy {
  const pages = doc.numPages;
  const getPage = doc.getPage.bind(doc);
  doc.getPage = (pageNumber: number) => {
    PagesMapper.instance.pagesNumber = pages;
    return getPage(pageNumber);
  };
  return doc;
}

/** The page's size in points as it shows (its rotation applied), two decimals. */
export function pageSize(page: PDFPageProxy): LayoutPage {
  const viewport = page.getViewport({ scale: 1 });
  return { pageNumber: page.pageNumber, width: round2(viewport.width), height: round2(viewport.height) };
}

/** Frees the document and everything its pages hold in the worker; never throws. */
export async function closePdf(doc: PDFDocumentProxy): Promise<void> {
  try {
    await doc.destroy();
  } catch {
    // A document that failed half-way has nothing left to free.
  } finally {
    if (counted.delete(doc)) closed();
  }
}

