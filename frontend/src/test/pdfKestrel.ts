// Where the tests and the bench of the PDF worker find its module, the native converter and the shared PDFs.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";

const ROOT = resolve(__dirname, "../../..");
export const PDFK_WASM = process.env.PDFK_WASM ?? join(ROOT, "build/pdf-kestrel-wasm/pdf-kestrel.wasm");
export const PDFK_BIN = process.env.PDFK_BIN ?? join(ROOT, "build/libs/pdf_kestrel/pdfk");
const SHARED_PDFS = join(process.env.ZENTROVA_SHARED_DATA ?? sharedData(), "pdfs/pdfplumber-tests");

/** The shared test files beside the checkout; a linked git worktree's lie beside the main checkout. */
function sharedData(): string {
  const beside = join(ROOT, "../shared/data");
  if (existsSync(beside)) return beside;
  try {
    const common = execFileSync("git", ["rev-parse", "--path-format=absolute", "--git-common-dir"], { cwd: ROOT, stdio: ["ignore", "pipe", "ignore"] });
    const main = join(common.toString().trim(), "../../shared/data");
    return existsSync(main) ? main : beside;
  } catch {
    return beside;
  }
}

/** Real documents of the shared data: tables, two columns, a transcript, running headers. */
export const SHARED_DOCUMENTS = [
  "150109DSP-Milw-505-90D.pdf",
  "2023-06-20-PV.pdf",
  "la-precinct-bulletin-2014-p1.pdf",
  "scotus-transcript-p1.pdf",
  "nics-background-checks-2015-11.pdf",
].map((name) => join(SHARED_PDFS, name));

/** Why the comparison cannot run here, or null. */
export function missingPieces(): string | null {
  if (!existsSync(PDFK_WASM)) return `${PDFK_WASM} is missing (tools/wasm/build-toolchain.sh, then the build)`;
  if (!existsSync(PDFK_BIN)) return `${PDFK_BIN} is missing (build the pdfk target)`;
  const absent = SHARED_DOCUMENTS.filter((f) => !existsSync(f));
  return absent.length ? `shared PDFs are missing: ${absent.join(", ")}` : null;
}

export function loadModule(): Promise<WebAssembly.Module> {
  return WebAssembly.compile(readFileSync(PDFK_WASM));
}

export interface NativePages {
  pages: { page: number; markdown: string }[];
  ocrPages: number[];
}

/** `pdfk convert` of a file, as the pages the worker's markers would cut. */
export function nativeConvert(file: string): NativePages {
  const out = JSON.parse(execFileSync(PDFK_BIN, ["convert", file], { maxBuffer: 256 << 20, stdio: ["ignore", "pipe", "ignore"] }).toString()) as {
    pages: { markdown: string; pageIndex: number }[];
    ocrPages: number[];
  };
  return { pages: out.pages.map((p) => ({ page: p.pageIndex + 1, markdown: p.markdown.trim() })), ocrPages: out.ocrPages };
}

