// Uploading a file into a cloud database: the bytes go to a presigned address of the backend's storage, and the
// layout and markdown beside them come from the web view when it can read the file, else from the backend.
import type { CloudClient } from "../cloud/client";
import { sniffMediaType } from "../local/mediaTypes";
import { sha256Hex } from "../settings/storage/toCloud";
import {
  BROWSER_EXTRACT_MAX_BYTES,
  BROWSER_EXTRACT_MAX_PAGES,
  extractInBrowser,
  readPdfPages,
  UnreadableFileError,
  type BrowserExtractInput,
  type BrowserSidecars,
  type PageRange,
  type PdfPages,
} from "./browserExtract";
import { imageSize, type PixelSize } from "./imageSize";
import { convertOffice, officeFormatOf } from "./office";
import { officeSidecars, textSidecars } from "./textDocuments";
import { layoutKey, markdownKey, type Extractor, type LayoutSidecar, type MarkdownSidecar } from "./types";

export { UnreadableFileError };

/** Pages the backend reads per call unless the grant names another number. */
export const EXTRACT_CHUNK = 8;
export const IMAGE_MAX_SIDE = 9000;
/** Larger images are stored without their size. */
export const IMAGE_SIZE_SENT_MAX_SIDE = 5000;

export interface CloudUploadFile {
  name: string;
  /** The browser's media type; may be empty. */
  type: string;
  bytes: Uint8Array;
}

export type UploadProgress = { phase: "uploading"; loaded: number; total: number } | { phase: "reading"; page: number; pages?: number };

export interface UploadResult {
  key: string;
  url: string;
  size: number;
}

export type PutOutcome = { status: number } | { failure: "aborted" | "network" };

export interface PutRequest {
  url: string;
  body: Uint8Array;
  headers: Record<string, string>;
  onProgress?: (loaded: number, total: number) => void;
  signal?: AbortSignal;
}

/** One PUT of the file's bytes; never rejects. */
export type PutTransport = (request: PutRequest) => Promise<PutOutcome>;

export interface OfficeSidecars {
  layout: LayoutSidecar;
  markdown: MarkdownSidecar;
}

export interface CloudUploadDeps {
  /** Page count, and per-page image coverage and text layer (left out past the page limit); throws when the PDF cannot be read. */
  readPdf(bytes: Uint8Array, maxPages: number): Promise<PdfPages>;
  extractPdf(input: BrowserExtractInput): Promise<BrowserSidecars | null>;
  officeFormatOf(name: string, mediaType: string): string | null | undefined;
  convertOffice(bytes: Uint8Array, format: string): Promise<{ markdown: string } | null>;
  officeSidecars(markdown: string, extractor: Extractor): OfficeSidecars;
  textSidecars(text: string, extractor: Extractor): OfficeSidecars;
  imageSize(bytes: Uint8Array): PixelSize | null;
  put: PutTransport;
}

export interface CloudUploadOptions {
  onProgress?: (progress: UploadProgress) => void;
  signal?: AbortSignal;
  /** For the sidecars. */
  fetch?: (url: string, init?: RequestInit) => Promise<Response>;
  deps?: Partial<CloudUploadDeps>;
}

/** PUT with upload progress, which fetch cannot report. */
export const xhrPut: PutTransport = ({ url, body, headers, onProgress, signal }) =>
  new Promise((resolve) => {
    if (signal?.aborted) return resolve({ failure: "aborted" });
    const xhr = new XMLHttpRequest();
    const abort = () => xhr.abort();
    const settle = (outcome: PutOutcome) => {
      signal?.removeEventListener("abort", abort);
      resolve(outcome);
    };
    signal?.addEventListener("abort", abort, { once: true });
    xhr.open("PUT", url);
    for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
    xhr.upload.onprogress = (e) => onProgress?.(e.loaded, e.lengthComputable ? e.total : body.length);
    xhr.onload = () => settle({ status: xhr.status });
    xhr.onerror = () => settle({ failure: "network" });
    xhr.ontimeout = () => settle({ failure: "network" });
    xhr.onabort = () => settle({ failure: "aborted" });
    xhr.send(body as XMLHttpRequestBodyInit);
  });

const DEFAULT_DEPS: CloudUploadDeps = {
  readPdf: readPdfPages,
  extractPdf: (input) => extractInBrowser(input),
  officeFormatOf,
  // The layout and markdown are what the upload needs; the document's pictures stay in the stored file.
  convertOffice: (bytes, format) => convertOffice(bytes, format, { assets: false }),
  officeSidecars,
  textSidecars,
  imageSize,
  put: xhrPut,
};

const WEB_OFFICE: Extractor = { name: "web", version: 1, engine: "paperloom" };
const WEB_TEXT: Extractor = { name: "web", version: 1, engine: "text" };

/** The media type stored with the file: what its bytes are, else what the browser said. */
export function uploadMediaType(name: string, given: string, bytes: Uint8Array): string {
  // Browsers name STL files every which way (model/x.stl-binary, application/sla, none at all).
  if (/\.stl$/i.test(name)) return "model/stl";
  return sniffMediaType(bytes, given, name) ?? (given.split(";")[0].trim().toLowerCase() || "application/octet-stream");
}

interface LayoutTarget {
  url: string;
  range?: PageRange;
}

interface UploadGrant {
  key: string;
  url: string;
  headers?: Record<string, string>;
  exists: boolean;
  layoutUrl?: string;
  markdownUrl?: string;
  /** Page ranges whose layouts the backend keeps apart, each with its own address. */
  ranges?: (PageRange & { layoutUrl: string })[];
  chunk: number;
}

const textOf = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);

function stringRecord(v: unknown): Record<string, string> | undefined {
  if (!v || typeof v !== "object" || Array.isArray(v)) return undefined;
  const entries = Object.entries(v).filter((e): e is [string, string] => typeof e[1] === "string");
  return Object.fromEntries(entries);
}

function readGrant(answer: unknown): UploadGrant | null {
  const g = (Array.isArray(answer) ? answer[0] : answer) as Record<string, unknown> | null | undefined;
  if (!g || typeof g !== "object") return null;
  const key = textOf(g.key);
  const url = textOf(g.url);
  const exists = g.exists === true;
  if (!key || (!exists && !url)) return null;
  const ranges = Array.isArray(g.ranges)
    ? g.ranges.flatMap((r: Record<string, unknown> | null) => {
        const layoutUrl = textOf(r?.layoutUrl);
        const { from, to } = r ?? {};
        return layoutUrl && Number.isInteger(from) && Number.isInteger(to) && (from as number) >= 1 && (to as number) >= (from as number)
          ? [{ from: from as number, to: to as number, layoutUrl }]
          : [];
      })
    : undefined;
  return {
    key,
    url: url ?? "",
    headers: stringRecord(g.headers),
    exists,
    layoutUrl: textOf(g.layoutUrl),
    markdownUrl: textOf(g.markdownUrl),
    ranges: ranges && ranges.length > 0 ? ranges : undefined,
    chunk: Number.isInteger(g.chunk) && (g.chunk as number) > 0 ? (g.chunk as number) : EXTRACT_CHUNK,
  };
}

/** Layouts with their addresses, and the markdown, ready to send. */
interface SidecarSet {
  layouts: { url: string; label: string; layout: LayoutSidecar }[];
  markdown: MarkdownSidecar | null;
}

type Kind = "pdf" | "office" | "text" | "image" | "other";

class Upload {
  readonly deps: CloudUploadDeps;
  readonly type: string;
  readonly size: number;

  constructor(
    readonly cloud: CloudClient,
    readonly database: string,
    readonly file: CloudUploadFile,
    readonly opts: CloudUploadOptions,
  ) {
    this.deps = { ...DEFAULT_DEPS, ...opts.deps };
    this.type = uploadMediaType(file.name, file.type, file.bytes);
    this.size = file.bytes.length;
  }

  kind(): Kind {
    if (this.type === "application/pdf") return "pdf";
    if (this.type.startsWith("image/")) return "image";
    if (this.type === "model/stl") return "other";
    if (this.deps.officeFormatOf(this.file.name, this.type)) return "office";
    if (this.type === "text/plain" || this.type === "text/markdown") return "text";
    return "other";
  }

  aborted = () => new Error(`Upload aborted for ${this.file.name}`);

  async putFile(grant: UploadGrant): Promise<void> {
    const { name, bytes } = this.file;
    const headers = grant.headers && Object.keys(grant.headers).length > 0 ? grant.headers : { "Content-Type": this.type };
    const report = (loaded: number, total: number) => this.opts.onProgress?.({ phase: "uploading", loaded, total });
    const outcome = await this.deps.put({ url: grant.url, body: bytes, headers, onProgress: report, signal: this.opts.signal });
    if ("failure" in outcome) throw outcome.failure === "aborted" ? this.aborted() : new Error(`Network error while uploading ${name}`);
    if (outcome.status < 200 || outcome.status >= 300) throw new Error(`Upload failed for ${name}: ${outcome.status}`);
    report(this.size, this.size);
  }

  async putJson(url: string, label: string, value: unknown): Promise<void> {
    const fetcher = this.opts.fetch ?? globalThis.fetch;
    let response: Response;
    try {
      response = await fetcher(url, { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify(value), signal: this.opts.signal });
    } catch (error) {
      throw this.opts.signal?.aborted ? this.aborted() : new Error(`Network error while uploading ${label}`, { cause: error });
    }
    if (!response.ok) throw new Error(`Upload failed for ${label}: ${response.status}`);
  }

  async sendSidecars(grant: UploadGrant, set: SidecarSet): Promise<void> {
    for (const { url, label, layout } of set.layouts) await this.putJson(url, label, layout);
    if (set.markdown && grant.markdownUrl) {
      // The layout alone already makes the file citable; a missing markdown only costs the agents a reading.
      await this.putJson(grant.markdownUrl, markdownKey(grant.key), set.markdown).catch((error) =>
        console.warn(`Markdown sidecar upload failed for ${grant.key}`, error),
      );
    }
  }

  /** Where the layouts go: one address per range of the grant, else one for the whole file. */
  layoutTargets(grant: UploadGrant): LayoutTarget[] {
    if (grant.ranges) return grant.ranges.map(({ from, to, layoutUrl }) => ({ url: layoutUrl, range: { from, to } }));
    return grant.layoutUrl ? [{ url: grant.layoutUrl }] : [];
  }

  pageless(grant: UploadGrant, sidecars: OfficeSidecars | null): SidecarSet | null {
    if (!sidecars || !grant.layoutUrl) return null;
    return { layouts: [{ url: grant.layoutUrl, label: layoutKey(grant.key), layout: sidecars.layout }], markdown: sidecars.markdown };
  }

  async officeSidecars(grant: UploadGrant): Promise<SidecarSet | null> {
    const format = this.deps.officeFormatOf(this.file.name, this.type);
    if (!format) return null;
    const converted = await this.deps.convertOffice(this.file.bytes, format).catch(() => null);
    return this.pageless(grant, converted && this.deps.officeSidecars(converted.markdown, WEB_OFFICE));
  }

  textSidecars(grant: UploadGrant): SidecarSet | null {
    if (this.size > BROWSER_EXTRACT_MAX_BYTES) return null;
    const text = new TextDecoder().decode(this.file.bytes);
    return this.pageless(grant, this.deps.textSidecars(text, WEB_TEXT));
  }

  /** The browser's PDF sidecars as the grant's addresses take them: complete, and the fallback. */
  async pdfSidecars(grant: UploadGrant, { pages, coverage, texts }: PdfPages): Promise<{ ready: SidecarSet | null; fallback: SidecarSet | null }> {
    const targets = this.layoutTargets(grant);
    if (targets.length === 0) return { ready: null, fallback: null };
    const ranges = targets.flatMap((t) => (t.range ? [t.range] : []));
    if (ranges.some((r) => r.to > pages)) return { ready: null, fallback: null };
    const input = {
      name: this.file.name,
      bytes: this.file.bytes,
      pages,
      coverage,
      ranges: ranges.length > 0 ? ranges : undefined,
      ...(texts !== undefined ? { texts } : {}),
    };
    // A reading that breaks in the browser leaves the file to the backend; only a file without pages stops the upload.
    const found = await this.deps.extractPdf(input).catch((error) => {
      if (error instanceof UnreadableFileError) throw error;
      return null;
    });
    const place = (layouts: BrowserSidecars["layouts"], markdown: MarkdownSidecar): SidecarSet | null =>
      layouts && layouts.length === targets.length
        ? {
            layouts: layouts.map(({ layout }, i) => ({ url: targets[i].url, label: layoutKey(grant.key), layout })),
            markdown,
          }
        : null;
    return {
      // Layouts without the worker's markdown are not enough: the backend then reads the whole file anyway.
      ready: found?.markdown ? place(found.layouts, found.markdown) : null,
      fallback: found?.fallback ? place(found.fallback.layouts, found.fallback.markdown) : null,
    };
  }

  /** The backend reads the stored file a chunk of pages per call, from page 1, until it says it is done. */
  async serverExtract(grant: UploadGrant, pages: number | undefined): Promise<void> {
    const { name } = this.file;
    let from = 1;
    for (;;) {
      if (this.opts.signal?.aborted) throw this.aborted();
      this.opts.onProgress?.({ phase: "reading", page: from, ...(pages !== undefined ? { pages } : {}) });
      const args = { database: this.database, key: grant.key, ...(pages !== undefined ? { pages } : {}), chunk: grant.chunk, from };
      const call = () => this.cloud.action<unknown>("files:extract", args);
      const answer = (await call().catch(call)) as { done?: unknown; next?: unknown } | null;
      if (answer?.done === true) return;
      const next = answer?.next;
      if (typeof next !== "number" || !Number.isInteger(next) || next <= from) throw new Error(`Reading ${name} made no progress.`);
      from = next;
    }
  }

  async discard(key: string): Promise<void> {
    await this.cloud.mutation("files:discard", { database: this.database, key }).catch((error) => console.warn(`File discard failed for ${key}`, error));
  }

  async addressOf(key: string): Promise<string> {
    const url = await this.cloud.query<unknown>("images:getUrl", { database: this.database, key }).catch(() => null);
    return textOf(url) ?? "";
  }

  /** Runs `steps` after the grant; any failure gives the grant back before it is re-raised. */
  async granted(grant: UploadGrant | null, steps: (grant: UploadGrant) => Promise<void>): Promise<UploadResult> {
    if (!grant) throw new Error(`Upload failed for ${this.file.name}: no upload grant`);
    if (!grant.exists) {
      try {
        await steps(grant);
      } catch (error) {
        await this.discard(grant.key);
        throw error;
      }
    }
    return { key: grant.key, url: await this.addressOf(grant.key), size: this.size };
  }

  async image(hash: string): Promise<UploadResult> {
    const { name } = this.file;
    const pixels = this.deps.imageSize(this.file.bytes);
    if (pixels && (pixels.width > IMAGE_MAX_SIDE || pixels.height > IMAGE_MAX_SIDE))
      throw new Error(`Image too large (${pixels.width}×${pixels.height}). Max ${IMAGE_MAX_SIDE}×${IMAGE_MAX_SIDE} pixels.`);
    const described = { name, type: this.type, size: this.size, hash };
    const grant = readGrant(await this.cloud.mutation("images:generateUploadUrl", { database: this.database, ...described }));
    return this.granted(grant, async (g) => {
      await this.putFile(g);
      const sized = pixels && pixels.width <= IMAGE_SIZE_SENT_MAX_SIDE && pixels.height <= IMAGE_SIZE_SENT_MAX_SIDE ? pixels : null;
      await this.cloud.mutation("images:insert", { database: this.database, ...described, key: g.key, ...(sized ? { width: sized.width, height: sized.height } : {}) });
      await this.cloud.action("images:extract", { database: this.database, key: g.key });
    });
  }

  async run(): Promise<UploadResult> {
    const { name, bytes } = this.file;
    const kind = this.kind();
    let pdf: PdfPages | undefined;
    if (kind === "pdf" && this.size <= BROWSER_EXTRACT_MAX_BYTES) {
      pdf = await this.deps.readPdf(bytes, BROWSER_EXTRACT_MAX_PAGES).catch(() => undefined);
      if (!pdf || !(pdf.pages > 0)) throw new UnreadableFileError(name);
    }
    const hash = await sha256Hex(bytes);
    if (kind === "image") return this.image(hash);

    const described = { name, type: this.type, size: this.size, hash, ...(pdf ? { pages: pdf.pages } : {}) };
    const grant = readGrant(await this.cloud.mutation("files:mint", { database: this.database, files: [described] }));
    return this.granted(grant, async (g) => {
      let ready: SidecarSet | null = null;
      let fallback: SidecarSet | null = null;
      if (kind === "office") ready = await this.officeSidecars(g);
      if (kind === "text") ready = this.textSidecars(g);
      if (pdf) [, { ready, fallback }] = await Promise.all([this.putFile(g), this.pdfSidecars(g, pdf)]);
      else await this.putFile(g);

      if (ready) await this.sendSidecars(g, ready);
      await this.cloud.mutation("files:insert", { database: this.database, ...described, key: g.key });
      if (ready || kind === "other") return;
      try {
        await this.serverExtract(g, pdf?.pages);
      } catch (error) {
        if (!fallback || this.opts.signal?.aborted) throw error;
        console.warn(`Reading ${name} in the backend failed; the browser's reading is kept.`, error);
        await this.sendSidecars(g, fallback);
      }
    });
  }
}

/**
 * Stores a file in a cloud database with its layout and markdown. Rejects with the fixed texts of each failure
 * (`UnreadableFileError` for a PDF nothing can open), after giving back the upload grant.
 */
export function uploadToCloud(cloud: CloudClient, database: string, file: CloudUploadFile, opts: CloudUploadOptions = {}): Promise<UploadResult> {
  return new Upload(cloud, database, file, opts).run();
}
