// @vitest-environment node
// The window's documents share one pdf.js worker over a message port; here the worker's code runs on this thread
// at the far end of a channel, as it would in its own thread.
import { MessageChannel } from "node:worker_threads";
import { WorkerMessageHandler } from "pdfjs-dist/legacy/build/pdf.worker.mjs";
import { describe, expect, it } from "vitest";
import { makePdf } from "../test/pdfFixtures";
import { closePdf, openPdf, shareWorkerPort, type PDFDocumentProxy } from "./pdfjs";
import { textLayerSpans } from "./textLayer";

const document = (n: number) => makePdf(Array.from({ length: n }, (_, i) => ({ texts: [{ text: `File ${n} page ${i + 1}`, x: 72, y: 700 }] })));

async function lineOf(doc: PDFDocumentProxy, page: number): Promise<string> {
  return (await textLayerSpans(await doc.getPage(page))).map((s) => s.text).join("");
}
const firstLine = (doc: PDFDocumentProxy) => lineOf(doc, 1);

describe("documents over one shared worker", () => {
  it("opens and reads each of a run of files while older ones are closed mid-way, as the extraction queue closes them", async () => {
    const channel = new MessageChannel();
    WorkerMessageHandler.initializeFromPort(channel.port2);
    shareWorkerPort(channel.port1 as unknown as MessagePort);
    try {
      const open: PDFDocumentProxy[] = [];
      const read: string[] = [];
      for (let n = 1; n <= 8; n++) {
        // The next file starts opening before the oldest has finished closing, and the one kept open is read after.
        const opening = openPdf(await document(n));
        if (open.length === 2) void closePdf(open.shift()!);
        const doc = await opening;
        expect(doc.numPages).toBe(n);
        read.push(await firstLine(doc));
        if (open.length > 0) read.push(await firstLine(open[0]));
        open.push(doc);
      }
      const line = (n: number) => `File ${n} page 1`;
      expect(read).toEqual([line(1), ...Array.from({ length: 7 }, (_, i) => [line(i + 2), line(i + 1)]).flat()]);
      await Promise.all(open.map(closePdf));
    } finally {
      channel.port1.close();
    }
  });

  it("reaches every page of each open document, whichever of them was opened last", async () => {
    const channel = new MessageChannel();
    WorkerMessageHandler.initializeFromPort(channel.port2);
    shareWorkerPort(channel.port1 as unknown as MessagePort);
    const open: PDFDocumentProxy[] = [];
    try {
      // A file page showing a long file while the extraction queue opens a short one, then a longer one.
      for (const pages of [3, 1, 5]) open.push(await openPdf(await document(pages)));
      const [three, one, five] = open;
      expect(await Promise.all([lineOf(three, 3), lineOf(one, 1), lineOf(five, 5), lineOf(three, 2)])).toEqual([
        "File 3 page 3",
        "File 1 page 1",
        "File 5 page 5",
        "File 3 page 2",
      ]);
      // Past its own end a document still answers as pdf.js does.
      await expect(one.getPage(2)).rejects.toThrow("Invalid page request.");
    } finally {
      await Promise.all(open.map(closePdf));
      channel.port1.close();
    }
  });
});
