// @vitest-environment node
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import { beforeAll, expect, it } from "vitest";
import { describeWith } from "../test/missing";
import { portWorker } from "../test/workerPorts";
import { pdfKestrelWorker, splitPageMarkdown } from "./browserExtract";
import { loadModule, missingPieces, nativeConvert, SHARED_DOCUMENTS } from "../test/pdfKestrel";
import { convertPdf, PDF_KESTREL_WASM_VERSION, servePdfKestrel } from "./pdfKestrelWorker";

describeWith(missingPieces(), "the PDF worker's module", () => {
  let module: WebAssembly.Module;
  beforeAll(async () => {
    module = await loadModule();
  });

  it.each(SHARED_DOCUMENTS.map((f) => [basename(f), f]))("reads %s as pdfk convert does, page by page", async (_name, file) => {
    const reply = await convertPdf(module, readFileSync(file));
    if (!reply.ok) throw new Error(reply.error);
    const result = reply.result as { pageCount: number; pagesNeedingOcr: number[]; markdown: string };
    const native = nativeConvert(file);
    expect(splitPageMarkdown(result.markdown)).toEqual(native.pages);
    expect(result.pageCount).toBe(native.pages.length);
    expect(result.pagesNeedingOcr).toEqual(native.ocrPages);
  });

  it("answers a clean failure for bytes that are no PDF, and for a broken one", async () => {
    const garbage = new Uint8Array(4096).map((_, i) => (i * 7919) % 251);
    const cut = readFileSync(SHARED_DOCUMENTS[0]).subarray(0, 600);
    for (const bytes of [garbage, cut, new Uint8Array(0)]) {
      const reply = await convertPdf(module, bytes);
      expect(reply).toEqual({ ok: false, error: expect.stringMatching(/^pdf-kestrel: /) });
    }
  });

  it("serves the host's request: the report of a document, and no result for a bad request", async () => {
    const serve = (scope: Parameters<typeof servePdfKestrel>[0]) => servePdfKestrel(scope, async () => module);
    const read = pdfKestrelWorker(() => portWorker(serve) as unknown as Worker);
    const report = await read(readFileSync(SHARED_DOCUMENTS[1]));
    expect(report).toMatchObject({ version: PDF_KESTREL_WASM_VERSION, pageCount: 2, pdfType: "TextBased", hasEncodingIssues: false });
    expect(report!.markdown).toMatch(/^<!-- Page 1 -->\n\n/);

    const port = portWorker(serve);
    const answer = new Promise((done) => port.addEventListener("message", (e) => done((e as MessageEvent).data)));
    port.postMessage({ bytes: "not bytes" });
    expect(await answer).toEqual({ ok: false, error: "Bad request" });
    port.terminate();
  });
});
