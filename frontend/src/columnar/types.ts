/** One column file of an export; the url is absent when the file is read from the local cache. */
export interface ManifestEntry {
  attribute: string;
  key: string;
  url?: string | null;
}

export interface Manifest {
  exportVersion?: number;
  entries?: ManifestEntry[];
}

export interface ColumnRequest {
  database: string;
  exportVersion: number;
  attribute: string;
  key: string;
  url: string | null;
  fresh: boolean;
}

export type ColumnAnswer = { kind: "bytes"; bytes: Uint8Array } | { kind: "empty" } | { kind: "expired" };

/** Where column files come from: the back end's cache on the desktop, the network on the web. */
export interface ColumnFetcher {
  /** Chunk fetches that may run at once. */
  readonly concurrency: number;
  /** True when a file can only be fetched by its address (no local cache). */
  readonly needsUrl: boolean;
  getColumnBytes(request: ColumnRequest): Promise<ColumnAnswer>;
  onManifest?(database: string, manifest: Manifest): void;
  onRemovals?(key: string, removed: string[][]): void;
}

/** The optimistic inserts of a dataset, kept across restarts. */
export interface InsertPersistence {
  load(key: string): Promise<string[]>;
  save(key: string, inserts: string[]): void;
}

export class OfflineError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "OfflineError";
  }
}

export function warn(message: string, ...details: unknown[]): void {
  console.warn(message, ...details);
}
