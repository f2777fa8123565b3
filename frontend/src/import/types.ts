// The records that document import writes beside a stored file and that agents and claim charts read back.

/** A box on a page: points for PDF pages, pixels for images; y grows downwards from the top. */
export interface PageRect {
  pageNumber: number;
  width: number;
  height: number;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export interface ParagraphPosition {
  pageNumber: number;
  boundingRect: PageRect;
  /** One per line of the paragraph. */
  rects: PageRect[];
}

export interface LayoutParagraph {
  text: string;
  position: ParagraphPosition;
}

export interface LayoutPage {
  pageNumber: number;
  width: number;
  height: number;
  /** How a local reading got the page's text, once it has. */
  engine?: ExtractionEngine;
}

export type ExtractorName = "desktop" | "web" | "pdf-kestrel-wasm";
export type ExtractionEngine = "pdfjs-text" | "windows-ocr" | "apple-vision" | "text" | "paperloom" | "empty" | "mixed";

export interface Extractor {
  name: ExtractorName;
  version: number | string;
  engine?: ExtractionEngine;
}

/** "<key>.layout.json". `extractor` only once complete; a running local extraction keeps `engines` and `pageErrors`. */
export interface LayoutSidecar {
  pages: LayoutPage[];
  paragraphs: LayoutParagraph[];
  extractor?: Extractor;
  engines?: ExtractionEngine[];
  pageErrors?: number[];
  /** "text" for documents without pages (office and text files). */
  source?: "text";
  /** Why the last local reading of the file stopped; a reading that finishes leaves none. */
  failure?: string;
}

export interface MarkdownPage {
  page: number;
  markdown: string;
}

/** "<key>.md.json". */
export interface MarkdownSidecar {
  pages: MarkdownPage[];
  extractor?: Extractor;
}

export type SpanKind = "run" | "word" | "line";

/** A measured piece of text: from a PDF text layer ("run") or from text recognition ("word", "line"). */
export interface TextSpan {
  text: string;
  /** Left and top of the box, y downwards. */
  x: number;
  y: number;
  width: number;
  height: number;
  /** y of the baseline when known (text-layer runs at 0 degrees). */
  baseline?: number;
  fontHeight: number;
  /** Degrees. */
  angle: number;
  /** The run ends a line. */
  eol?: boolean;
  kind: SpanKind;
  /** OCR lines. */
  confidence?: number;
}

export const layoutKey = (key: string) => `${key}.layout.json`;
export const markdownKey = (key: string) => `${key}.md.json`;
/** Whether a stored key is one of the sidecars, not a file of its own. */
export const isSidecarKey = (key: string) => key.endsWith(".layout.json") || key.endsWith(".md.json");

/** A sidecar as stored, or null for none, nothing, or what does not read as one. */
export function parseSidecar<T>(bytes: Uint8Array | null): T | null {
  if (!bytes || bytes.length === 0) return null;
  try {
    const value = JSON.parse(new TextDecoder().decode(bytes)) as unknown;
    return value && typeof value === "object" ? (value as T) : null;
  } catch {
    return null;
  }
}

/** A page a local extraction could not read: kept without paragraphs, with the reason. */
export interface FailedLayoutPage extends LayoutPage {
  error: string;
}

/** Sizes and positions are kept to two decimals. */
export const round2 = (v: number) => Math.round(v * 100) / 100;
