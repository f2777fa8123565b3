// The parts a message's attachments become: documents the model cannot fetch are converted to text here,
// everything else goes as a file part that names where the file is stored.

import { callCommand } from "../../bridge";
import type { CommandCall } from "../../commands";
import { uploadHook } from "../../import/upload";
import { isLocalId } from "../../local/ids";
import { cutChars } from "../messages/text";
import type { Part } from "../messages/parts";
import { convertOffice, officeFormatOf } from "../../import/office";
import { isPdf, isPlainText, type AttachFile } from "./attachments";
import { SEND } from "./texts";

export const CONVERT_LIMITS = { documentChars: 200_000, messageChars: 400_000, parallel: 2 } as const;

/** Where an uploaded file was stored: `key` in the cloud, `mediaKey` in a database on this computer. */
export interface Stored {
  key?: string;
  mediaKey?: string;
  /** The database on this computer that holds `mediaKey`. */
  db?: string;
  url?: string;
  size?: number;
  pages?: number;
}

export interface PendingAttachment {
  file: AttachFile;
  /** Absent while the upload runs; "failed" when it did not finish. */
  stored?: Stored | "failed";
}

/** A refusal whose text the panel shows as it is. */
export class SendRefusal extends Error {}

export interface ConvertDeps {
  /** The markdown of a PDF, or null when nothing came back. */
  pdfMarkdown(file: AttachFile, stored: Stored): Promise<string | null>;
  /** The markdown of an office document, or null; by default the import's converter in its own worker. */
  officeMarkdown?(file: AttachFile): Promise<string | null>;
}

const officeFormat = (file: AttachFile) => officeFormatOf(file.name, file.type);

/** An office document's text as the import's converter writes it, pictures left out. */
export async function officeMarkdown(file: AttachFile, worker?: () => Worker): Promise<string | null> {
  const format = officeFormat(file);
  if (!format) return null;
  return (await convertOffice(await file.bytes(), format, { assets: false, create: worker }))?.markdown ?? null;
}

/** The text sent for a converted document: cut at 200,000 characters with the note that it goes on. */
export function attachedText(name: string, text: string, converted: boolean): string {
  const body = text.length > CONVERT_LIMITS.documentChars ? `${cutChars(text, CONVERT_LIMITS.documentChars)}\n\n${SEND.truncated}` : text;
  return `[Attached file: ${name}${converted ? ", converted to markdown" : ""}]\n\n${body}`;
}

const utf8 = new TextDecoder("utf-8");

/** The parts of the attachments, in their order; throws SendRefusal with the text to show. */
export async function attachmentParts(items: readonly PendingAttachment[], deps: ConvertDeps): Promise<Part[]> {
  const failed = items.filter((a) => a.stored === undefined || a.stored === "failed").length;
  if (failed > 0) throw new SendRefusal(SEND.notUploaded(failed));
  const parts: Part[] = new Array(items.length);
  const toConvert: number[] = [];
  items.forEach((a, i) => {
    const stored = a.stored as Stored;
    if (!stored.key && (isPdf(a.file) || isPlainText(a.file) || officeFormat(a.file) !== null)) toConvert.push(i);
    else parts[i] = filePart(a.file, stored);
  });

  let chars = 0;
  let tooLong = false;
  const convert = async (i: number) => {
    const { file, stored } = items[i] as { file: AttachFile; stored: Stored };
    const pdf = isPdf(file);
    // Plain text goes as it is; PDF files and office documents are converted.
    const office = !pdf && !isPlainText(file);
    const converted = pdf || office;
    let text: string | null;
    try {
      text = pdf ? await deps.pdfMarkdown(file, stored) : office ? await (deps.officeMarkdown ?? ((f: AttachFile) => officeMarkdown(f)))(file) : utf8.decode(await file.bytes());
    } catch {
      text = null;
    }
    if (text === null || (converted && text.trim() === "")) throw new SendRefusal(SEND.notConverted(file.name));
    const sent = Math.min(text.length, CONVERT_LIMITS.documentChars);
    chars += sent;
    if (chars > CONVERT_LIMITS.messageChars) tooLong = true;
    parts[i] = { type: "text", text: attachedText(file.name, text, converted), attachment: { filename: file.name, mediaType: file.type, size: file.size } };
  };

  // Two at a time; once the message is too long no further document is read.
  let next = 0;
  const lane = async () => {
    while (!tooLong && next < toConvert.length) await convert(toConvert[next++]);
  };
  try {
    await Promise.all(Array.from({ length: Math.min(CONVERT_LIMITS.parallel, toConvert.length) }, lane));
  } catch (error) {
    if (error instanceof SendRefusal) throw error;
    throw new SendRefusal(SEND.uploadFailed);
  }
  if (tooLong) throw new SendRefusal(SEND.tooLong);
  return parts;
}

function filePart(file: AttachFile, stored: Stored): Part {
  const part: Part = { type: "file", mediaType: file.type || "application/octet-stream", filename: file.name, url: stored.url ?? "", size: stored.size ?? file.size };
  if (stored.key) part.key = stored.key;
  if (stored.mediaKey) part.mediaKey = stored.mediaKey;
  if (stored.pages !== undefined) part.pages = stored.pages;
  return part;
}

type Call = CommandCall;

/** The PDF conversion of the back end, over the file as the database on this computer stores it. */
export function localPdfMarkdown(call: Call): ConvertDeps["pdfMarkdown"] {
  return async (_file, stored) => {
    if (!stored.mediaKey || !stored.db) return null;
    const answer = await call("local_pdf_pages_markdown", { db: stored.db, key: stored.mediaKey });
    const pages = (answer?.pages ?? []).map((p) => (p.needsOcr || typeof p.markdown !== "string" ? "" : p.markdown.trim())).filter((t) => t !== "");
    return pages.length ? pages.join("\n\n") : null;
  };
}

/** Where an upload left the file: a media key of a database here, or the cloud's key and address. */
export function storedFrom(database: string, result: { key: string; url: string; size: number }): Stored {
  if (isLocalId(database)) return { mediaKey: result.key, db: database, size: result.size };
  return { key: result.key, url: result.url, size: result.size };
}

/** The page's upload and PDF conversion for sending. */
export function desktopAttachments(): { upload(database: string, file: AttachFile): Promise<Stored> } & ConvertDeps {
  return {
    upload: async (database, file) => storedFrom(database, await uploadHook()(database, { name: file.name, type: file.type, bytes: await file.bytes() })),
    pdfMarkdown: localPdfMarkdown(callCommand),
  };
}
