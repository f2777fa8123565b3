// Files dropped or picked into the message box, checked one by one before they join the message.
// A zip archive is unpacked in place and its files are checked like the others.

import type { Attachment } from "../../ai/catalogue";
import { officeFormatOf } from "../../import/office";
import { InflateBudget } from "../../paperloom/budget";
import { inflateEntry, zipEntries } from "../../paperloom/zip";
import { Refusal } from "../../paperloom/types";
import { ATTACH, SKETCH_NAME } from "./texts";

export const ATTACH_LIMITS = {
  fileBytes: 52_428_800,
  filesWithDatabase: 500,
  filesWithout: 10,
  messageBytes: 1_073_741_824,
  archiveBytes: 104_857_600,
  unpackedBytes: 104_857_600,
  archiveDepth: 3,
  openingNoticeBytes: 8_388_608,
} as const;

/** A file as the message box holds it; the bytes are read only when they are needed. */
export interface AttachFile {
  name: string;
  type: string;
  size: number;
  bytes(): Promise<Uint8Array>;
}

export function fromBytes(name: string, bytes: Uint8Array, type = mediaTypeOf(name)): AttachFile {
  return { name, type, size: bytes.length, bytes: async () => bytes };
}

export function fromFile(file: File): AttachFile {
  return { name: file.name, type: file.type || mediaTypeOf(file.name), size: file.size, bytes: async () => new Uint8Array(await file.arrayBuffer()) };
}

const EXTENSION_TYPES: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  pdf: "application/pdf",
  txt: "text/plain",
  md: "text/markdown",
  markdown: "text/markdown",
  zip: "application/zip",
};

const extension = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
};

/** The media type a name implies, for files that come without one (archive entries). */
export function mediaTypeOf(name: string): string {
  return EXTENSION_TYPES[extension(name)] ?? "";
}

const essence = (type: string) => type.split(";")[0].trim().toLowerCase();
const IMAGE_TYPES = new Set(["image/png", "image/jpeg", "image/webp"]);

export const isPdf = (f: Pick<AttachFile, "name" | "type">) => essence(f.type) === "application/pdf" || extension(f.name) === "pdf";
export const isPlainText = (f: Pick<AttachFile, "name" | "type">) =>
  ["text/plain", "text/markdown", "text/x-markdown"].includes(essence(f.type)) || ["txt", "md", "markdown"].includes(extension(f.name));
export const isZip = (f: Pick<AttachFile, "name" | "type">) =>
  ["application/zip", "application/x-zip-compressed"].includes(essence(f.type)) || extension(f.name) === "zip";

/** What kind of input of a model the file needs; null for a file no model reads. */
function needs(f: AttachFile): Attachment | null {
  const type = essence(f.type) || mediaTypeOf(f.name);
  if (IMAGE_TYPES.has(type)) return "image";
  if (isPdf(f)) return "pdf";
  if (isPlainText(f)) return "text";
  if (officeFormatOf(f.name, type)) return "files";
  return null;
}

/** A model that declares nothing takes text, PDF, images and files. */
function readable(f: AttachFile, capabilities: readonly Attachment[] | undefined): boolean {
  const need = needs(f);
  if (need === null) return false;
  return need === "text" || !capabilities || capabilities.includes(need);
}

export type Unpacked = { ok: true; files: AttachFile[] } | { ok: false; problem: "too-large" | "unpacked" | "unopenable" | "empty" };

/** The entry's path, or null for a directory or a path that could climb out of where it is unpacked. */
export function entryPath(name: string): string | null {
  if (name === "" || name.endsWith("/") || name.endsWith("\\")) return null;
  if (name.startsWith("/") || name.startsWith("\\")) return null;
  const segments = name.split(/[\\/]/);
  if (segments.some((s) => s === "." || s === "..")) return null;
  return segments.filter((s) => s !== "").join("/");
}

const withoutZip = (name: string) => (name.toLowerCase().endsWith(".zip") ? name.slice(0, -4) : name);

// Every byte inflated from the archive and the archives inside it is taken from one budget as it streams, so a
// crafted archive runs out of room instead of expanding; what the headers declare is never trusted.
function unpackInto(bytes: Uint8Array, prefix: string, depth: number, budget: InflateBudget, out: AttachFile[]): void {
  for (const entry of zipEntries(bytes)) {
    const path = entryPath(entry.name);
    if (path === null) continue;
    const name = `${prefix}/${path}`;
    if (depth < ATTACH_LIMITS.archiveDepth && extension(path) === "zip") {
      // The inner archive's own bytes count too, or archives of skipped entries could be inflated without end.
      const inner = inflateEntry(bytes, entry, budget);
      if (inner.length > 0) unpackInto(inner, withoutZip(name), depth + 1, budget, out);
      continue;
    }
    const data = inflateEntry(bytes, entry, budget);
    if (data.length > 0) out.push(fromBytes(name, data));
  }
}

/** The files of a zip archive, named "<archive without .zip>/<path>", archives inside opened down to a depth of 3. */
export async function unpackZip(file: AttachFile, opening?: (text: string | null) => void): Promise<Unpacked> {
  if (file.size > ATTACH_LIMITS.archiveBytes) return { ok: false, problem: "too-large" };
  const notice = file.size > ATTACH_LIMITS.openingNoticeBytes;
  if (notice) opening?.(ATTACH.opening(file.name));
  try {
    const bytes = await file.bytes();
    if (bytes.length > ATTACH_LIMITS.archiveBytes) return { ok: false, problem: "too-large" };
    const out: AttachFile[] = [];
    unpackInto(bytes, withoutZip(file.name), 1, new InflateBudget(ATTACH_LIMITS.unpackedBytes), out);
    return out.length > 0 ? { ok: true, files: out } : { ok: false, problem: "empty" };
  } catch (error) {
    if (error instanceof Refusal && error.code === "too-large") return { ok: false, problem: "unpacked" };
    return { ok: false, problem: "unopenable" };
  } finally {
    if (notice) opening?.(null);
  }
}

export interface CheckOptions {
  /** The selected model's inputs; absent when it declares none. */
  capabilities?: readonly Attachment[];
  /** The conversation has or can get a database, which takes far more files. */
  hasDatabase: boolean;
  /** What the message already holds. */
  held?: { count: number; bytes: number };
  /** Shows "Opening <name>…" while a large archive is read, then null. */
  opening?: (text: string | null) => void;
}

export interface Checked {
  accepted: AttachFile[];
  /** One text per kind of refusal, in a fixed order. */
  problems: string[];
}

/** Checks new files against the model and the message's limits; the rejected ones are reported together. */
export async function checkAttachments(files: readonly AttachFile[], options: CheckOptions): Promise<Checked> {
  const limit = options.hasDatabase ? ATTACH_LIMITS.filesWithDatabase : ATTACH_LIMITS.filesWithout;
  let count = options.held?.count ?? 0;
  let bytes = options.held?.bytes ?? 0;
  const accepted: AttachFile[] = [];
  const unreadable: string[] = [];
  const tooLarge: string[] = [];
  const archivesTooLarge: string[] = [];
  const unopenable: string[] = [];
  const empty: string[] = [];
  let overCount = 0;
  let overBytes = 0;
  let overUnpacked = 0;

  const check = (f: AttachFile) => {
    if (!readable(f, options.capabilities)) unreadable.push(f.name);
    else if (f.size > ATTACH_LIMITS.fileBytes) tooLarge.push(f.name);
    else if (count >= limit) overCount++;
    else if (bytes + f.size > ATTACH_LIMITS.messageBytes) overBytes++;
    else {
      accepted.push(f);
      count++;
      bytes += f.size;
    }
  };

  for (const f of files) {
    if (!isZip(f)) {
      check(f);
      continue;
    }
    const unpacked = await unpackZip(f, options.opening);
    if (unpacked.ok) unpacked.files.forEach(check);
    else if (unpacked.problem === "too-large") archivesTooLarge.push(f.name);
    else if (unpacked.problem === "unpacked") overUnpacked++;
    else if (unpacked.problem === "unopenable") unopenable.push(f.name);
    else empty.push(f.name);
  }

  const problems: string[] = [];
  if (unreadable.length) problems.push(ATTACH.unreadable(unreadable));
  if (tooLarge.length) problems.push(ATTACH.tooLarge(tooLarge, 50));
  if (archivesTooLarge.length) problems.push(ATTACH.tooLarge(archivesTooLarge, 100));
  if (overUnpacked) problems.push(ATTACH.unpacked(overUnpacked));
  if (unopenable.length) problems.push(ATTACH.unopenable(unopenable));
  if (empty.length) problems.push(ATTACH.empty(empty));
  if (overCount) problems.push(ATTACH.tooMany(overCount, limit));
  if (overBytes) problems.push(ATTACH.perMessage(overBytes));
  return { accepted, problems };
}

/** A drawing made in the message box. */
export function sketchFile(png: Uint8Array): AttachFile {
  return fromBytes(SKETCH_NAME, png, "image/png");
}
