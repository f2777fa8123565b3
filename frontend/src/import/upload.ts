// Storing a file a user adds to a database: for a database on this computer
// into its media store, with the extraction queued here; for a cloud database
// through the cloud upload.
import type { CloudClient } from "../cloud/client";
import { isLocalId } from "../local/ids";
import { sniffMediaType } from "../local/mediaTypes";
import { sha256Hex } from "../settings/storage/toCloud";
import type { CloudUploadFile, UploadProgress, UploadResult } from "./cloudUpload";
import type { ExtractionRequest, PendingFile } from "./extractionBoard";
import { unreadFiles, type ResumeSource } from "./resume";

export type UploadFile = CloudUploadFile;
export type { UploadResult };

export interface UploadOptions {
  onProgress?: (progress: UploadProgress) => void;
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

// Loaded on first use, as the PDF reader it brings is.
const defaultUploadToCloud: CloudUploader = async (cloud, database, file, opts) => (await import("./cloudUpload")).uploadToCloud(cloud, database, file, opts);

const defaultEnqueue = async (request: ExtractionRequest) => {
  const { extractionQueue } = await import("./localDefaults");
  // The upload answers at once; the job logs its own failure.
  extractionQueue().enqueue(request).catch(() => {});
};

/** Queues every file that the databases here hold unread, once at start; the reader is loaded only when there is one. */
export async function resumeUnread(source: ResumeSource, pending: readonly PendingFile[], enqueue = defaultEnqueue): Promise<number> {
  const files = await unreadFiles(source, pending);
  for (const file of files) await enqueue(file);
  return files.length;
}

/** The type the store records: what the bytes are, else what the browser said. */
function mediaTypeOf(file: UploadFile): string {
  return sniffMediaType(file.bytes, file.type, file.name) ?? (file.type || "application/octet-stream");
}

export async function uploadFile(database: string, file: UploadFile, opts: UploadOptions & UploadDeps): Promise<UploadResult> {
  if (!isLocalId(database)) {
    if (!opts.cloud) throw new Error("Uploads to cloud databases are not available.");
    return (opts.uploadToCloud ?? defaultUploadToCloud)(opts.cloud, database, file, { onProgress: opts.onProgress, signal: opts.signal });
  }
  const hash = await sha256Hex(file.bytes);
  const enqueue = async (request: ExtractionRequest) => {
    try {
      await (opts.enqueue ?? defaultEnqueue)(request);
    } catch (error) {
      console.warn("[local-extract] enqueue failed", error);
    }
  };
  const found = await opts.store.query<{ key?: unknown; size?: unknown; name?: unknown; mime?: unknown } | null>(database, "media_by_hash", { hash });
  if (found && typeof found.key === "string") {
    // The same content is the stored file; one never read is read now (the queue passes over a read one).
    const name = typeof found.name === "string" && found.name !== "" ? found.name : file.name;
    await enqueue({ db: database, key: found.key, name, type: typeof found.mime === "string" && found.mime !== "" ? found.mime : mediaTypeOf(file) });
    return { key: found.key, url: "", size: typeof found.size === "number" ? found.size : file.bytes.length };
  }
  const type = mediaTypeOf(file);
  const stored = await opts.store.mediaPut(database, file.name, type, file.bytes, hash);
  await enqueue({ db: database, key: stored.key, name: file.name, type });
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
