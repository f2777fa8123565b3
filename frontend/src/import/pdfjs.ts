// Opening PDF files with pdf.js for the text layer, rendering and operator lists.
//
// The legacy build runs both in the web view and under Node 20, where the tests run: the modern build needs
// Promise.withResolvers and URL.parse, which Node 20 lacks. Shipping the build the tests exercise keeps one
// road through the library.
import { GlobalWorkerOptions, getDocument, VerbosityLevel } from "pdfjs-dist/legacy/build/pdf.mjs";
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist/legacy/build/pdf.mjs";
import type { LayoutPage } from "./types";

export type { PDFDocumentProxy, PDFPageProxy };

// One worker serves every open document. We hand pdf.js the Worker ourselves: given only a URL it would
// compare origins, and the app's own scheme has an opaque origin, so it would wrap the script in a blob.
// Under Node there is no Worker; pdf.js then loads its worker code on the main thread from the package itself.
let workerReady: Promise<void> | null = null;
function ensureWorker(): Promise<void> {
  if (typeof Worker === "undefined") return Promise.resolve();
  workerReady ??= (async () => {
    // The worker script is emitted as an asset of its own, served from the app's scheme like any other file.
    const { default: url } = await import("pdfjs-dist/legacy/build/pdf.worker.min.mjs?url");
    GlobalWorkerOptions.workerPort = new Worker(url, { type: "module", name: "pdf.worker" });
  })();
  return workerReady;
}

/** Opens a PDF. The bytes are copied first: pdf.js transfers the buffer it is given to its worker. */
export async function openPdf(bytes: Uint8Array): Promise<PDFDocumentProxy> {
  await ensureWorker();
  const task = getDocument({
    data: bytes.slice(),
    // The security policy forbids eval; pdf.js would otherwise try it for glyph outlines.
    isEvalSupported: false,
    verbosity: VerbosityLevel.ERRORS,
  });
  try {
    return await task.promise;
  } catch (e) {
    await task.destroy().catch(() => undefined);
    throw e;
  }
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
  }
}

export const round2 = (v: number) => Math.round(v * 100) / 100;
