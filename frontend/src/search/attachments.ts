// Files attached to a filter's value travel inside the query, so their sizes are held to
// what one search request can carry. The limits apply to the bytes read from the file,
// before Base64 makes them a third larger.
import { base64 } from "../ai/proxyFetch";
import type { Attachment, QueryFilter, SearchQuery } from "./query";

export const ATTACHMENT_LIMITS = { fileBytes: 4_194_304, perFilter: 4, searchBytes: 6_291_456 } as const;

const inMB = (bytes: number) => Math.round(bytes / (1024 * 1024));

const attachmentsOf = (filter: QueryFilter) => filter.value.filter((v): v is Attachment => typeof v !== "string");

/** The bytes an attachment holds, from its data rather than the size it claims. */
export function attachmentBytes(attachment: Attachment): number {
  const data = attachment.data.replace(/\s+/g, "");
  const padding = data.endsWith("==") ? 2 : data.endsWith("=") ? 1 : 0;
  return Math.max(0, Math.floor((data.length * 3) / 4) - padding);
}

/** Why a file of `bytes` bytes can not be attached to filter `at` of the query, or null. */
export function attachmentProblem(name: string, bytes: number, query: SearchQuery, at: number): string | null {
  if (bytes > ATTACHMENT_LIMITS.fileBytes) return `${name} is larger than ${inMB(ATTACHMENT_LIMITS.fileBytes)} MB.`;
  const filter = query.filters[at];
  if (filter && attachmentsOf(filter).length >= ATTACHMENT_LIMITS.perFilter) return `A filter takes at most ${ATTACHMENT_LIMITS.perFilter} attachments.`;
  const held = query.filters.flatMap(attachmentsOf).reduce((sum, a) => sum + attachmentBytes(a), 0);
  if (held + bytes > ATTACHMENT_LIMITS.searchBytes) return `Attachments across this search must stay under ${inMB(ATTACHMENT_LIMITS.searchBytes)} MB.`;
  return null;
}

export function attachmentKind(type: string): Attachment["kind"] {
  const major = type.split("/")[0].toLowerCase();
  return major === "image" || major === "audio" || major === "video" ? major : "file";
}

export type AttachResult = { ok: true; attachment: Attachment } | { ok: false; error: string };

/** Reads a picked file for filter `at`, refusing it before encoding when it breaks a limit. */
export async function readAttachment(file: Blob & { name: string }, query: SearchQuery, at: number): Promise<AttachResult> {
  // A size the picker reports past the limit is refused without reading the file at all.
  const early = file.size > ATTACHMENT_LIMITS.fileBytes ? attachmentProblem(file.name, file.size, query, at) : null;
  if (early) return { ok: false, error: early };
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    return { ok: false, error: `Could not read ${file.name}.` };
  }
  const problem = attachmentProblem(file.name, bytes.byteLength, query, at);
  if (problem) return { ok: false, error: problem };
  return { ok: true, attachment: { kind: attachmentKind(file.type), name: file.name, type: file.type, size: bytes.byteLength, data: base64(bytes) } };
}
