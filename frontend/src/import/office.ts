// Office documents are converted to markdown in a worker of their own per file.

import { asBytes, MAX_ASSETS, MIN_ASSET_BYTES } from "../paperloom/types";
import { runWorker, WORKER_TIMEOUT_MS } from "./workerHost";
import type { OfficeReply } from "./officeWorker";

/** The converter formats the import hands over; every workbook type goes as "xlsx", delimited text as "csv". */
export type OfficeFormat = "docx" | "doc" | "odt" | "ods" | "odp" | "xlsx" | "pptx" | "ppt" | "rtf" | "epub" | "csv";

export const OFFICE_MAX_BYTES = 52_428_800;
const ASSET_TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);

const BY_EXTENSION = new Map<string, OfficeFormat>([
  ["docx", "docx"], ["doc", "doc"], ["odt", "odt"], ["ods", "ods"], ["odp", "odp"],
  ["xlsx", "xlsx"], ["xlsm", "xlsx"], ["xlsb", "xlsx"], ["xls", "xlsx"],
  ["pptx", "pptx"], ["ppt", "ppt"], ["rtf", "rtf"], ["epub", "epub"], ["csv", "csv"], ["tsv", "csv"],
]);

const BY_MEDIA_TYPE = new Map<string, OfficeFormat>([
  ["application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"],
  ["application/msword", "doc"],
  ["application/vnd.oasis.opendocument.text", "odt"],
  ["application/vnd.oasis.opendocument.spreadsheet", "ods"],
  ["application/vnd.oasis.opendocument.presentation", "odp"],
  ["application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"],
  ["application/vnd.ms-excel.sheet.macroenabled.12", "xlsx"],
  ["application/vnd.ms-excel.sheet.binary.macroenabled.12", "xlsx"],
  ["application/vnd.ms-excel", "xlsx"],
  ["application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"],
  ["application/vnd.ms-powerpoint", "ppt"],
  ["application/rtf", "rtf"],
  ["text/rtf", "rtf"],
  ["application/epub+zip", "epub"],
  ["text/csv", "csv"],
  ["text/tab-separated-values", "csv"],
]);

/** The file-chooser list of the office files the import reads. */
export const OFFICE_ACCEPT = [...BY_EXTENSION.keys()].map((e) => `.${e}`).join(",");

/** The converter format of an office file by its name's extension, else its media type; null for other files. */
export function officeFormatOf(name: string, mediaType: string): OfficeFormat | null {
  const dot = name.lastIndexOf(".");
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
  const essence = mediaType.split(";")[0].trim().toLowerCase();
  return BY_EXTENSION.get(extension) ?? BY_MEDIA_TYPE.get(essence) ?? null;
}

export interface OfficeResult {
  markdown: string;
  assets: { mediaType: string; data: Uint8Array }[];
}

const officeWorker = (): Worker => new Worker(new URL("./office.worker.ts", import.meta.url), { type: "module", name: "office.worker" });

/** The worker's answer when it has the promised shape; anything else from it is no result. */
export function checkOfficeReply(reply: unknown): OfficeResult | null {
  if (!reply || typeof reply !== "object") return null;
  const r = reply as Partial<Extract<OfficeReply, { ok: true }>> & { ok?: unknown };
  if (r.ok !== true || typeof r.markdown !== "string" || !Array.isArray(r.assets)) return null;
  const assets: OfficeResult["assets"] = [];
  for (const asset of r.assets as unknown[]) {
    const a = asset as { mediaType?: unknown; data?: unknown } | null;
    const data = a ? asBytes(a.data) : null;
    if (!a || typeof a.mediaType !== "string" || !ASSET_TYPES.has(a.mediaType) || !data) return null;
    if (data.byteLength >= MIN_ASSET_BYTES && assets.length < MAX_ASSETS) assets.push({ mediaType: a.mediaType, data });
  }
  return { markdown: r.markdown, assets };
}

/**
 * The document as markdown with its images, or null for "no result": the file is too large, the converter could
 * not read it, or its worker failed, hung or answered something else.
 */
export async function convertOffice(
  bytes: Uint8Array,
  format: string,
  opts: { assets?: boolean; create?: () => Worker; timeoutMs?: number } = {},
): Promise<OfficeResult | null> {
  if (bytes.byteLength > OFFICE_MAX_BYTES) return null;
  // The worker gets its own copy: the caller usually uploads the same bytes afterwards.
  const copy = bytes.slice();
  const reply = await runWorker<unknown>(opts.create ?? officeWorker, { bytes: copy, format, assets: opts.assets ?? true }, [copy.buffer], opts.timeoutMs ?? WORKER_TIMEOUT_MS);
  return checkOfficeReply(reply);
}
