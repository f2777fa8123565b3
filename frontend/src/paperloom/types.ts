// The structured form every reader produces and the markdown writer consumes.

/** The formats the converter reads; "xls" covers the binary workbook, "xlsx" the zipped ones (xlsx, xlsm, xlsb). */
export type Format = "doc" | "docx" | "odt" | "ods" | "odp" | "pdf" | "ppt" | "pptx" | "rtf" | "epub" | "xlsx" | "xls" | "csv";

export const FORMATS: readonly Format[] = ["doc", "docx", "odt", "ods", "odp", "pdf", "ppt", "pptx", "rtf", "epub", "xlsx", "xls", "csv"];

export type Block =
  | { kind: "heading"; level: number; text: string }
  | { kind: "paragraph"; text: string }
  | { kind: "list"; ordered: boolean; items: ListItem[] }
  /** The first row is the header row. */
  | { kind: "table"; rows: string[][] };

export interface ListItem {
  text: string;
  /** 0 for the outer list. */
  depth: number;
  /** A nested list of the other kind than its block. */
  ordered?: boolean;
}

export type AssetType = "image/png" | "image/jpeg" | "image/gif" | "image/webp";

export interface Asset {
  mediaType: AssetType;
  data: Uint8Array;
}

export interface PaperDocument {
  format: Format;
  blocks: Block[];
  assets: Asset[];
}

export interface ConvertOptions {
  /** Collect embedded images (default true). */
  assets?: boolean;
  /** The most bytes all decompression of one document may produce. */
  maxInflatedBytes?: number;
  /** The most XML elements one document may hold. */
  maxElements?: number;
}

export type FailureCode = "unsupported" | "unreadable" | "too-large" | "encrypted";

export const FAILURE_TEXTS: Record<FailureCode, string> = {
  unsupported: "This document format is not supported.",
  unreadable: "The document could not be read.",
  "too-large": "The document expands beyond the size limit.",
  encrypted: "The document is protected by a password.",
};

export interface Failure {
  ok: false;
  code: FailureCode;
  error: string;
}

export type Outcome<T> = ({ ok: true } & T) | Failure;

/** Thrown only inside the converter; the entry points turn it into a Failure. */
export class Refusal extends Error {
  constructor(readonly code: FailureCode) {
    super(FAILURE_TEXTS[code]);
  }
}

export const failure = (code: FailureCode): Failure => ({ ok: false, code, error: FAILURE_TEXTS[code] });

/** Images worth keeping: small ones are icons, bullets and rules. */
export const MAX_ASSETS = 20;
export const MIN_ASSET_BYTES = 8_192;
/** Five times the largest file the import converts. */
export const MAX_INFLATED_BYTES = 262_144_000;
/** Elements of one document's XML: a report of a few hundred pages holds some tens of thousands; the trees a reader builds take about 2 KB an element. */
export const MAX_ELEMENTS = 200_000;

/** The value as this realm's bytes when it is a Uint8Array of any realm (workers and test windows have their own). */
export function asBytes(value: unknown): Uint8Array | null {
  if (value instanceof Uint8Array) return value;
  if (Object.prototype.toString.call(value) !== "[object Uint8Array]") return null;
  const v = value as Uint8Array;
  return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
}
