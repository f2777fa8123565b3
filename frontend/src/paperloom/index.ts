// paperloom: office documents to markdown. Every entry point answers a value; no input makes it throw.

import { AssetSink } from "./assets";
import { InflateBudget } from "./budget";
import type * as CFB from "cfb";
import { detectFormat } from "./detect";
import { readDoc } from "./doc";
import { readDocx } from "./docx";
import { readEpub } from "./epub";
import { openOle } from "./ole";
import { readOpenDocument } from "./opendoc";
import { readPpt } from "./ppt";
import { readPptx } from "./pptx";
import { readRtf } from "./rtf";
import { toMarkdown } from "./markdown";
import { readSheets } from "./sheets";
import { asBytes, failure, MAX_ELEMENTS, MAX_INFLATED_BYTES, Refusal, type Asset, type Block, type ConvertOptions, type Format, type Outcome, type PaperDocument } from "./types";

export { formatFromBytes } from "./detect";
export type { Asset, Block, ConvertOptions, Failure, FailureCode, Format, ListItem, Outcome, PaperDocument } from "./types";
export { asBytes, FAILURE_TEXTS, MAX_ASSETS, MAX_ELEMENTS, MAX_INFLATED_BYTES, MIN_ASSET_BYTES } from "./types";

type Reader = (bytes: Uint8Array, budget: InflateBudget, sink: AssetSink, ole: CFB.CFB$Container | undefined) => Block[] | Promise<Block[]>;

const READERS: Partial<Record<Format, Reader>> = {
  // Detection has parsed a compound file already; a file only named .doc or .ppt is parsed here.
  doc: (bytes, _budget, _sink, ole) => readDoc(ole ?? openOle(bytes)),
  docx: readDocx,
  odt: readOpenDocument,
  odp: readOpenDocument,
  pptx: readPptx,
  epub: readEpub,
  ppt: (bytes, _budget, _sink, ole) => readPpt(ole ?? openOle(bytes)),
  rtf: (bytes, _budget, sink) => readRtf(bytes, sink),
  xlsx: (bytes, budget) => readSheets(bytes, budget, false),
  xls: (bytes, budget) => readSheets(bytes, budget, false),
  ods: (bytes, budget) => readSheets(bytes, budget, false),
  csv: (bytes, budget) => readSheets(bytes, budget, true),
};

/** The document's blocks and images. The bytes decide the format; `format` is used when they do not. */
export async function toDocument(input: Uint8Array, format: string, opts: ConvertOptions = {}): Promise<Outcome<{ document: PaperDocument }>> {
  try {
    const bytes = asBytes(input);
    if (!bytes) return failure("unreadable");
    const detected = detectFormat(bytes, format);
    const reader = detected ? READERS[detected.format] : undefined;
    if (!detected || !reader) return failure("unsupported");
    const sink = new AssetSink(opts.assets ?? true);
    const blocks = await reader(bytes, new InflateBudget(opts.maxInflatedBytes ?? MAX_INFLATED_BYTES, opts.maxElements ?? MAX_ELEMENTS), sink, detected.ole);
    return { ok: true, document: { format: detected.format, blocks, assets: sink.assets } };
  } catch (error) {
    if (error instanceof Refusal) return failure(error.code);
    // Stack exhaustion, a library's own exception, out of memory where it is catchable: all are unreadable input.
    return failure("unreadable");
  }
}

/** The document as markdown (headings, paragraphs, lists, tables) with its kept images. */
export async function toMarkdownBytes(bytes: Uint8Array, format: string, opts: ConvertOptions = {}): Promise<Outcome<{ markdown: string; assets: Asset[] }>> {
  const result = await toDocument(bytes, format, opts);
  if (!result.ok) return result;
  try {
    return { ok: true, markdown: toMarkdown(result.document), assets: result.document.assets };
  } catch {
    return failure("unreadable");
  }
}
