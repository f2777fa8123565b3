// @vitest-environment node
// The PDF worker beside the native converter on the same five shared documents (target within 3x). The worker's
// pass is what one upload costs it: compiling the module (a fresh worker per file) and reading the file.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { bench, describe } from "vitest";
import { missingPieces, PDFK_BIN, PDFK_WASM, SHARED_DOCUMENTS } from "../test/pdfKestrel";
import { convertPdf } from "./pdfKestrelWorker";

const missing = missingPieces();
if (missing) console.warn(`pdf-kestrel worker bench skipped: ${missing}`);
const files = missing ? [] : SHARED_DOCUMENTS.map((f) => readFileSync(f));
const wasm = missing ? new Uint8Array() : readFileSync(PDFK_WASM);

describe("five shared PDFs: the PDF worker's module beside pdfk convert (target within 3x)", () => {
  bench.skipIf(missing !== null)(
    "pdfk convert",
    () => {
      for (const f of SHARED_DOCUMENTS) execFileSync(PDFK_BIN, ["convert", f], { maxBuffer: 256 << 20, stdio: ["ignore", "pipe", "ignore"] });
    },
    { iterations: 5, time: 0 },
  );
  bench.skipIf(missing !== null)(
    "PDF worker module",
    async () => {
      for (const bytes of files) {
        const reply = await convertPdf(await WebAssembly.compile(wasm), bytes);
        if (!reply.ok) throw new Error(reply.error);
      }
    },
    { iterations: 5, time: 0 },
  );
});
