import * as CFB from "cfb";
import { InflateBudget } from "./budget";
import { FORMATS, type Format } from "./types";
import { isZip, openZip } from "./zip";

const OLE_MAGIC = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];
// Detection reads one small entry; a larger one is not a real manifest.
const PROBE_BUDGET = 4 * 1024 * 1024;

export const isOle = (b: Uint8Array) => b.length >= 512 && OLE_MAGIC.every((v, i) => b[i] === v);
const startsWith = (b: Uint8Array, text: string) => b.length >= text.length && [...text].every((c, i) => b[i] === c.charCodeAt(0));

/** What the bytes were found to be; a compound file comes with its parsed container, which its reader takes. */
export interface Detected {
  format: Format;
  ole?: CFB.CFB$Container;
}

function oleFormat(bytes: Uint8Array): Detected | null {
  let ole: CFB.CFB$Container;
  try {
    ole = CFB.parse(bytes);
  } catch {
    return null;
  }
  const streams = new Set(ole.FileIndex.filter((e) => e.type === 2).map((e) => e.name.toUpperCase()));
  if (streams.has("WORDDOCUMENT")) return { format: "doc", ole };
  if (streams.has("POWERPOINT DOCUMENT")) return { format: "ppt", ole };
  if (streams.has("WORKBOOK") || streams.has("BOOK")) return { format: "xls", ole };
  return null;
}

const MAIN_TYPES: [RegExp, Format][] = [
  [/wordprocessingml\.(document|template)\.main|ms-word\.(document|template)\.macroenabled\.main/i, "docx"],
  [/spreadsheetml\.(sheet|template)\.main|ms-excel\.(sheet|template)(\.binary)?\.macroenabled\.main/i, "xlsx"],
  [/presentationml\.(presentation|slideshow|template)\.main|ms-powerpoint\.(presentation|slideshow|template)\.macroenabled\.main/i, "pptx"],
];

const MIMETYPES: [RegExp, Format][] = [
  [/^application\/vnd\.oasis\.opendocument\.text(-template)?$/, "odt"],
  [/^application\/vnd\.oasis\.opendocument\.spreadsheet(-template)?$/, "ods"],
  [/^application\/vnd\.oasis\.opendocument\.presentation(-template)?$/, "odp"],
  [/^application\/epub\+zip$/, "epub"],
];

function zipFormat(bytes: Uint8Array): Detected | null {
  try {
    const zip = openZip(bytes, new InflateBudget(PROBE_BUDGET));
    const types = zip.text("[Content_Types].xml");
    if (types !== null) for (const [pattern, format] of MAIN_TYPES) if (pattern.test(types)) return { format };
    const mimetype = zip.text("mimetype");
    if (mimetype !== null) for (const [pattern, format] of MIMETYPES) if (pattern.test(mimetype.trim())) return { format };
  } catch {
    // Not an archive we can read: the given format decides.
  }
  return null;
}

/** The format the bytes show, else the given one when it is a known format, else null. */
export function detectFormat(bytes: Uint8Array, given?: string): Detected | null {
  if (startsWith(bytes, "%PDF")) return { format: "pdf" };
  if (startsWith(bytes, "{\\rtf")) return { format: "rtf" };
  const found = isOle(bytes) ? oleFormat(bytes) : isZip(bytes) ? zipFormat(bytes) : null;
  if (found) return found;
  const named = given?.toLowerCase();
  return (FORMATS as readonly string[]).includes(named ?? "") ? { format: named as Format } : null;
}

export const formatFromBytes = (bytes: Uint8Array, given?: string): Format | null => detectFormat(bytes, given)?.format ?? null;
