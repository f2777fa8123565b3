import { invoke } from "../../bridge";
import { base64 } from "../../ai/proxyFetch";
import { officeFormatOf } from "../../import/office";
import { fromBytes } from "../chat/attachments";
import { officeMarkdown } from "../chat/convert";
import type { Part } from "../messages/parts";
import type { ChatMessage } from "../engine/types";
import { LIMITS } from "./texts";

const EXTENSIONS: Record<string, string> = { "image/png": "png", "image/jpeg": "jpg", "image/jpg": "jpg", "image/webp": "webp", "application/pdf": "pdf" };

/** A file name the sessions folder takes: every other character becomes "-", and a name of dots only becomes "attachment". */
export function attachmentName(name: string | undefined, mediaType: string | undefined): string {
  let safe = (name ?? "").replace(/[^A-Za-z0-9._-]/g, "-");
  if (safe === "" || safe === "." || safe === "..") safe = "attachment";
  const ext = mediaType ? EXTENSIONS[mediaType.toLowerCase()] : undefined;
  if (ext && !safe.toLowerCase().endsWith(`.${ext}`)) safe += `.${ext}`;
  return safe;
}

export interface AttachedFile {
  name: string;
  mediaType: string;
  /** Where the bytes come from: a data URL, an http(s) address, or a media key of the database. */
  source: string;
}

/** The file parts of the user messages after the last one the program saw. */
export function collectFiles(messages: readonly ChatMessage[], seen: string | undefined): AttachedFile[] {
  const at = seen ? messages.findIndex((m) => m.id === seen) : -1;
  const files: AttachedFile[] = [];
  for (const m of messages.slice(at + 1)) {
    if (m.role !== "user") continue;
    for (const p of m.parts as Part[]) {
      if (p.type !== "file") continue;
      const source = typeof p.url === "string" && p.url ? p.url : typeof p.mediaKey === "string" ? p.mediaKey : "";
      const mediaType = typeof p.mediaType === "string" ? p.mediaType : "application/octet-stream";
      files.push({ name: attachmentName(typeof p.filename === "string" ? p.filename : undefined, mediaType), mediaType, source });
    }
  }
  return files;
}

export function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function fromDataUrl(url: string): Uint8Array {
  const comma = url.indexOf(",");
  const meta = url.slice(5, comma);
  const body = url.slice(comma + 1);
  return meta.endsWith(";base64") ? fromBase64(body) : new TextEncoder().encode(decodeURIComponent(body));
}

export interface LoadPlaces {
  /** Reads a media key of the conversation's database. */
  read?: (key: string) => Promise<Uint8Array | undefined>;
  fetch?: typeof fetch;
  /** The markdown of a PDF or an office document: its stored conversion, else a fresh one. */
  markdown?: (file: AttachedFile, bytes: Uint8Array) => Promise<string | undefined>;
}

/** Files the program gets as a text beside them: it reads a PDF or an office document's text, not its bytes. */
const hasText = (file: AttachedFile) => file.mediaType === "application/pdf" || officeFormatOf(file.name, file.mediaType) !== null;

export interface DocumentReaders {
  /** The office converter's worker; by default the import's own. */
  officeWorker?: () => Worker;
  /** The PDF package's reading of a PDF; by default in its own worker, as a cloud upload reads one. */
  pdf?: (bytes: Uint8Array) => Promise<{ markdown: string; pagesNeedingOcr: number[]; hasEncodingIssues: boolean } | null>;
}

const PAGE_MARKER = /^<!-- Page \d+ -->$/;
const hasWords = (markdown: string) => markdown.split("\n").some((line) => line.trim() !== "" && !PAGE_MARKER.test(line.trim()));

/**
 * The text of a PDF or an office document, made here from its bytes as the import makes it (each in its own
 * worker); nothing for other files, and nothing when no text comes of it.
 */
export function documentText(readers: DocumentReaders = {}): NonNullable<LoadPlaces["markdown"]> {
  return async (file, bytes) => {
    if (file.mediaType === "application/pdf") {
      const read = readers.pdf ?? (async (b: Uint8Array) => (await import("../../import/browserExtract")).pdfKestrelWorker()(b));
      const report = await read(bytes);
      // Pages that want OCR come out empty: such a text would pass for the whole document, so the program is
      // left to read the PDF itself.
      if (!report || report.pagesNeedingOcr.length > 0 || report.hasEncodingIssues) return undefined;
      return hasWords(report.markdown) ? report.markdown : undefined;
    }
    if (officeFormatOf(file.name, file.mediaType) === null) return undefined;
    const text = await officeMarkdown(fromBytes(file.name, bytes, file.mediaType), readers.officeWorker);
    return text !== null && text.trim() !== "" ? text : undefined;
  };
}

async function loadBytes(file: AttachedFile, places: LoadPlaces): Promise<Uint8Array> {
  if (file.source.startsWith("data:")) return fromDataUrl(file.source);
  if (/^https?:\/\//i.test(file.source)) {
    const answer = await (places.fetch ?? fetch)(file.source);
    if (!answer.ok) throw new Error(`status ${answer.status}`);
    return new Uint8Array(await answer.arrayBuffer());
  }
  const bytes = file.source ? await places.read?.(file.source) : undefined;
  if (!bytes) throw new Error("no media");
  return bytes;
}

/** Runs `work` over the items, `limit` at a time, answers in order. */
export async function eachLimited<T, R>(items: readonly T[], limit: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = new Array(items.length);
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await work(items[i]!);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
  return out;
}

export interface SavedFile {
  name: string;
  path: string;
  image: boolean;
  markdownPath?: string;
}

export interface PreparedAttachments {
  /** Images sent inline (Claude), in order. */
  inline: Array<{ mediaType: string; data: string }>;
  /** Images given to Codex as local files, in order. */
  localImages: string[];
  /** Files saved in the session's folder and listed in the message. */
  listed: SavedFile[];
  errors: string[];
}

const writeFile = (workspace: string, name: string, bytes: Uint8Array) =>
  invoke("write_agent_attachment", bytes, { headers: { workspace, "file-name": name } });

/**
 * Loads the files (6 at a time) and places them: for "inline" the first 16
 * images go inline while their base64 fits, for "files" the first 16 images
 * become local images; every other file is saved in the session's
 * attachments folder (a PDF or an office document with its text beside it) and listed.
 */
export async function prepareAttachments(
  files: readonly AttachedFile[],
  mode: "inline" | "files",
  workspace: string,
  places: LoadPlaces,
  log: (tag: string, text: string) => void = (tag, text) => console.warn(tag, text),
  inlineBudget: number = LIMITS.inlineBytes,
): Promise<PreparedAttachments> {
  const loaded = await eachLimited(files, LIMITS.parallelLoads, async (file) => {
    try {
      return { file, bytes: await loadBytes(file, places) };
    } catch (error) {
      log("harness.attachment", `${file.name}: ${(error as Error)?.message ?? String(error)}`);
      return { file, bytes: undefined };
    }
  });
  const out: PreparedAttachments = { inline: [], localImages: [], listed: [], errors: [] };
  let images = 0;
  let inlineBytes = 0;
  for (const { file, bytes } of loaded) {
    if (!bytes) {
      out.errors.push(`[${file.name} could not be loaded]`);
      continue;
    }
    const image = file.mediaType.startsWith("image/");
    if (image && images < LIMITS.inlineImages && mode === "inline") {
      images++;
      const data = base64(bytes);
      if (inlineBytes + data.length <= inlineBudget) {
        inlineBytes += data.length;
        out.inline.push({ mediaType: file.mediaType, data });
        continue;
      }
    }
    try {
      const path = await writeFile(workspace, file.name, bytes);
      if (image && mode === "files" && out.localImages.length < LIMITS.inlineImages) {
        out.localImages.push(path);
        continue;
      }
      const saved: SavedFile = { name: file.name, path, image };
      if (hasText(file)) {
        const markdown = await places.markdown?.(file, bytes).catch(() => undefined);
        if (markdown !== undefined) saved.markdownPath = await writeFile(workspace, `${file.name}.md`, new TextEncoder().encode(markdown));
      }
      out.listed.push(saved);
    } catch (error) {
      log("harness.attachment", `${file.name}: ${(error as Error)?.message ?? String(error)}`);
      out.errors.push(`[${file.name} could not be loaded]`);
    }
  }
  return out;
}

const folderOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/"))) || path;
const files = (n: number) => (n === 1 ? "1 file is" : `${n} files are`);

/** The lines naming the saved files; beyond `shown` (a cloud conversation in a database), how to list the rest. */
export function savedFilesText(saved: readonly SavedFile[], shown: number | undefined, where?: { database: string; message: string }): string | undefined {
  if (saved.length === 0) return undefined;
  const lines = [`${files(saved.length)} saved in ${folderOf(saved[0]!.path)}. Read a file to look at it.`];
  const listed = shown === undefined ? saved : saved.slice(0, shown);
  for (const f of listed) lines.push(`${f.name} is saved at ${f.path}.${f.markdownPath ? ` Its text is at ${f.markdownPath}.` : ""}`);
  const more = saved.length - listed.length;
  if (more > 0)
    lines.push(
      `${more === 1 ? "1 more file is" : `${more} more files are`} not listed here. List them with listFiles({ database: ${JSON.stringify(where?.database ?? "")}, message: ${JSON.stringify(where?.message ?? "")} }) inside a script.`,
    );
  return lines.join("\n");
}
