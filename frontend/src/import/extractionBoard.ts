// What the extraction queue is doing with each file, for the views that show
// a file while it is read, and the files it had not finished when the page
// went away, so that the next start reads them.

/** One file for the extraction queue to read. */
export interface ExtractionRequest {
  db: string;
  key: string;
  name: string;
  type: string;
  signal?: AbortSignal;
}

/** `page` of `pages` is how far a paged file has got; `cancelled` a reading the user stopped. */
export type LiveReading = { state: "waiting" } | { state: "reading"; page?: number; pages?: number } | { state: "failed"; error: string } | { state: "read" } | { state: "cancelled" };

export type PendingFile = Pick<ExtractionRequest, "db" | "key" | "name" | "type">;

/** Where the unfinished files are kept between starts; local storage in the window. */
export interface PendingStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const PENDING_KEY = "zentrova.extraction.pending";

const id = (db: string, key: string) => `${db}\n${key}`;

/** The files queued since the queue was last idle, as the queue left each one. */
export interface ReadingBatch {
  files: { file: PendingFile; reading: LiveReading }[];
  /** Whether some file of it is still waiting or being read. */
  active: boolean;
}

const unsettled = (reading: LiveReading) => reading.state === "waiting" || reading.state === "reading";

export class ExtractionBoard {
  readonly #live = new Map<string, LiveReading>();
  // A file that starts while nothing else waits or reads begins a new batch.
  readonly #batch = new Map<string, { file: PendingFile; reading: LiveReading }>();
  #version = 0;
  readonly #pending = new Map<string, PendingFile>();
  readonly #listeners = new Set<() => void>();
  readonly #storage: PendingStorage | null;

  constructor(storage: PendingStorage | null = null) {
    this.#storage = storage;
    for (const file of stored(storage)) this.#pending.set(id(file.db, file.key), file);
  }

  get(db: string, key: string): LiveReading | undefined {
    return this.#live.get(id(db, key));
  }

  set(file: PendingFile, reading: LiveReading): void {
    const k = id(file.db, file.key);
    this.#live.set(k, reading);
    if (unsettled(reading) && ![...this.#batch.values()].some((f) => unsettled(f.reading))) this.#batch.clear();
    this.#batch.set(k, { file: { db: file.db, key: file.key, name: file.name, type: file.type }, reading });
    this.#version++;
    const unfinished = reading.state === "waiting" || reading.state === "reading";
    if (unfinished !== this.#pending.has(k)) {
      if (unfinished) this.#pending.set(k, { db: file.db, key: file.key, name: file.name, type: file.type });
      else this.#pending.delete(k);
      this.#save();
    }
    for (const listener of [...this.#listeners]) listener();
  }

  /** Changes with every state set, for views that take a snapshot of the board. */
  get version(): number {
    return this.#version;
  }

  /** The current or last batch's files of one database, in the order they were queued. */
  batch(db: string): ReadingBatch {
    const files = [...this.#batch.values()].filter((f) => f.file.db === db);
    return { files, active: files.some((f) => unsettled(f.reading)) };
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => void this.#listeners.delete(listener);
  }

  /** The files waiting or half read, those of the page before this one included until they settle. */
  pending(): PendingFile[] {
    return [...this.#pending.values()];
  }

  #save(): void {
    try {
      this.#storage?.setItem(PENDING_KEY, JSON.stringify([...this.#pending.values()]));
    } catch {
      // A full or missing storage only costs the resume after a restart.
    }
  }
}

function stored(storage: PendingStorage | null): PendingFile[] {
  try {
    const value = JSON.parse(storage?.getItem(PENDING_KEY) ?? "[]") as unknown;
    return Array.isArray(value) ? value.filter(isPendingFile) : [];
  } catch {
    return [];
  }
}

function isPendingFile(value: unknown): value is PendingFile {
  const v = value as Partial<PendingFile> | null;
  return !!v && typeof v.db === "string" && typeof v.key === "string" && typeof v.name === "string" && typeof v.type === "string";
}

let board: ExtractionBoard | null = null;

/** The page's one board. */
export function extractionBoard(): ExtractionBoard {
  board ??= new ExtractionBoard(typeof localStorage === "undefined" ? null : localStorage);
  return board;
}
