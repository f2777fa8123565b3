// Storing a file a user adds to a database: for a database on this computer
// into its media store, with the extraction queued here; for a cloud database
// through the cloud upload.
import type { CloudClient } from "../cloud/client";
import { isLocalId } from "../local/ids";
import { sniffMediaType } from "../local/mediaTypes";
import { sha256Hex } from "../settings/storage/toCloud";
import type { ExtractionRequest } from "./localExtract";

export interface UploadFile {
  name: string;
  type: string;
  bytes: Uint8Array;
}

export interface UploadResult {
  key: string;
  /** Empty for files kept on this computer. */
  url: string;
  size: number;
}

export interface UploadOptions {
  onProgress?: (progress: unknown) => void;
  signal?: AbortSignal;
}

export type CloudUploader = (cloud: CloudClient, database: string, file: UploadFile, opts?: UploadOptions) => Promise<UploadResult>;

/** The local store calls an upload makes. */
export interface UploadStore {
  query<T = unknown>(db: string, name: string, params?: Record<string, unknown>): Promise<T>;
  mediaPut(db: string, name: string, mime: string, bytes: Uint8Array, hash?: string | null): Promise<{ key: string; size: number }>;
}

export interface UploadDeps {
  store: UploadStore;
  /** Queues the file's extraction, settling once it is queued (not done). By default the queue is loaded on first use, so the PDF reader stays out of the first bundle. */
  enqueue?: (request: ExtractionRequest) => Promise<void>;
  cloud?: CloudClient | null;
  uploadToCloud?: CloudUploader;
}

const defaultEnqueue = async (request: ExtractionRequest) => {
  const { extractionQueue } = await import("./localDefaults");
  // The upload answers at once; the job logs its own failure.
  extractionQueue().enqueue(request).catch(() => {});
};

/** The type the store records: what the bytes are, else what the browser said. */
function mediaTypeOf(file: UploadFile): string {
  return sniffMediaType(file.bytes, file.type, file.name) ?? (file.type || "application/octet-stream");
}

export async function uploadFile(database: string, file: UploadFile, opts: UploadOptions & UploadDeps): Promise<UploadResult> {
  if (!isLocalId(database)) {
    if (!opts.uploadToCloud || !opts.cloud) throw new Error("Uploads to cloud databases are not available.");
    return opts.uploadToCloud(opts.cloud, database, file, { onProgress: opts.onProgress, signal: opts.signal });
  }
  const hash = await sha256Hex(file.bytes);
  const found = await opts.store.query<{ key?: unknown; size?: unknown } | null>(database, "media_by_hash", { hash });
  if (found && typeof found.key === "string") return { key: found.key, url: "", size: typeof found.size === "number" ? found.size : file.bytes.length };
  const type = mediaTypeOf(file);
  const stored = await opts.store.mediaPut(database, file.name, type, file.bytes, hash);
  try {
    await (opts.enqueue ?? defaultEnqueue)({ db: database, key: stored.key, name: file.name, type });
  } catch (error) {
    console.warn("[local-extract] enqueue failed", error);
  }
  return { key: stored.key, url: "", size: stored.size };
}

export type UploadHook = (database: string, file: UploadFile, opts?: UploadOptions) => Promise<UploadResult>;

let hook: UploadHook | null = null;

/** Set once at start-up, with the store and the cloud client of the page. */
export function installUploadHook(upload: UploadHook): void {
  hook = upload;
}

/** How views store a file in a database. */
export function uploadHook(): UploadHook {
  if (!hook) throw new Error("File uploads are not ready yet.");
  return hook;
}
