import { createCanvas } from "@napi-rs/canvas";
import { execFile, spawnSync } from "node:child_process";
import { promisify } from "node:util";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, bench, describe } from "vitest";
import { databaseEntry, installFakeMedia, installFakeStore, lid } from "../test/fakeStore";
import { bodyLines, makePdf } from "../test/pdfFixtures";
import { browserExtractDeps } from "./localDefaults";
import { ExtractionQueue } from "./localExtract";
import { closePdf, openPdf } from "./pdfjs";
import { recognizeStrips } from "./ocr";
import { keepOwnedSpans, ocrStripHeight, stripPlan } from "./ocrPlan";
import { encodePng, MAX_PAGE_PIXELS, pageRaster } from "./render";
import { layoutKey, markdownKey } from "./types";

// The PDF package's own command-line converter, built beside the program: the
// back end's markdown, and the peer the whole local extraction is held to.
const PDFK = process.env.PDFK_BIN ?? resolve(__dirname, "../../../build/libs/pdf_kestrel/pdfk");
const missing = !existsSync(PDFK);

// Peak memory of one page at the pixel limit: a page large enough that 300 dpi
// would exceed 40,000,000 pixels, drawn whole at the resolution that meets it,
// then once more drawn and encoded a strip at a time as text recognition does.
// The resident size is sampled throughout. The canvas library records drawing
// and paints lazily, so the drawn page is made to paint by reading a pixel of
// it.
async function peakGrowth(work: (sample: () => void) => Promise<void>): Promise<number> {
  const before = process.memoryUsage.rss();
  let peak = before;
  const sample = () => void (peak = Math.max(peak, process.memoryUsage.rss()));
  const sampler = setInterval(sample, 1);
  try {
    await work(sample);
  } finally {
    sample();
    clearInterval(sampler);
  }
  return peak - before;
}
{
  const doc = await openPdf(await makePdf([{ width: 1700, height: 1700, texts: bodyLines(20), images: [[200, 200, 1300, 300]] }]));
  const page = await doc.getPage(1);
  const raster = () => pageRaster(page, 300, 8192, (w, h) => createCanvas(w, h));
  const size = raster();
  const drawing = await peakGrowth(async (sample) => {
    const drawn = await size.drawRows(0, size.height);
    drawn.getContext("2d").getImageData(0, 0, 1, 1);
    sample();
    drawn.width = 0;
  });
  let strips = 0;
  const reading = await peakGrowth(async (sample) => {
    await recognizeStrips(raster(), {
      engine: { engine: "windows-ocr", languages: [] },
      languages: ["en-US"],
      planner: { ocrStripHeight, stripPlan, keepOwnedSpans },
      canvas: { create: (w, h) => createCanvas(w, h), png: encodePng },
      call: async () => (strips++, sample(), { lines: [] }) as never,
    });
    sample();
  });
  const rgba = size.width * size.height * 4;
  const share = (growth: number) => `${(growth / 1e6).toFixed(0)} MB, ${(growth / rgba).toFixed(2)}x`;
  console.log(
    `one ${size.width}x${size.height} page (${(size.width * size.height).toLocaleString("en")} of ${MAX_PAGE_PIXELS.toLocaleString("en")} pixels) at ${size.dpi.toFixed(1)} dpi, RGBA ${(rgba / 1e6).toFixed(0)} MB (target under 2x): ` +
      `peak memory growth drawing it ${share(drawing)}; drawing and encoding its ${strips} strips one at a time ${share(reading)}`,
  );
  await closePdf(doc);
}

// 100 pages of body text.
const pdf = await makePdf(Array.from({ length: 100 }, () => ({ texts: bodyLines(40) })));
const folder = mkdtempSync(join(tmpdir(), "zentrova-extract-bench-"));
const file = join(folder, "hundred.pdf");
writeFileSync(file, pdf);
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const convert = () => {
  const run = spawnSync(PDFK, ["convert", file], { maxBuffer: 64 * 1024 * 1024, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`pdfk convert failed: ${run.stderr}`);
  return JSON.parse(run.stdout) as { pages: { pageIndex: number; markdown: string; needsOcr: boolean }[] };
};

const DB = lid("bench");
const store = installFakeStore();
store.databases.push(databaseEntry(DB));
const files = installFakeMedia(store);
const KEY = lid("hundred");
files.set(`${DB} ${KEY}`, { name: "hundred.pdf", mime: "application/pdf", bytes: pdf });
store.bridge.answers.local_ocr_probe = () => ({ engine: "none", languages: [] });
// The back end converts the same file off the page's thread, as the program does.
const run = promisify(execFile);
store.bridge.answers.local_pdf_pages_markdown = async () => {
  const { stdout } = await run(PDFK, ["convert", file], { maxBuffer: 64 * 1024 * 1024, encoding: "utf8" });
  const { pages } = JSON.parse(stdout) as ReturnType<typeof convert>;
  return { pages: pages.map((p) => ({ page: p.pageIndex + 1, markdown: p.markdown, needsOcr: p.needsOcr })) };
};

async function extract() {
  files.delete(`${DB} ${layoutKey(KEY)}`);
  files.delete(`${DB} ${markdownKey(KEY)}`);
  // The stand-in bridge records every call; its sidecar copies would pile up across runs.
  store.bridge.calls.length = 0;
  store.bridge.log.length = 0;
  // A fresh queue each time, so the document is opened and read from its bytes.
  await new ExtractionQueue(browserExtractDeps()).enqueue({ db: DB, key: KEY, name: "hundred.pdf", type: "application/pdf" });
  if (!files.has(`${DB} ${layoutKey(KEY)}`)) throw new Error("no layout was written");
}

describe("a 100-page text PDF: local extraction (spans, paragraphs, sidecars, the back end's markdown) beside pdfk convert (target within 2x)", () => {
  bench.skipIf(missing)("pdfk convert", () => void convert(), { iterations: 5, time: 0 });
  bench.skipIf(missing)("local extraction", extract, { iterations: 5, time: 0 });
});
