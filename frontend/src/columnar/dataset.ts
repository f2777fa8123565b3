import { datasetKind } from "../records/kinds";
import type { ColumnValues } from "./columnFile";
import type { Manifest } from "./types";

const SMALL_LIMIT = new Set([
  "abstract", "figures", "legal_events", "designated_states", "authors", "institutions", "keywords", "topics", "funders", "patents",
]);

/** The most records a dataset may have for the attribute to be loaded at all. */
export function attributeLimit(attribute: string): number {
  if (attribute === "claims") return 1_000;
  return SMALL_LIMIT.has(attribute) ? 12_000 : 50_000;
}

export function identityOf(key: string): string {
  const kind = datasetKind(key);
  return kind === "paper" ? "id" : kind === "standard" ? "standard_id" : "publication_number";
}

export type DatasetStatus = "idle" | "loading" | "ready" | "failed";

export type ChunkMark = "loading" | "loaded" | "failed";

/** Everything the store holds of one open dataset. */
export interface DatasetState {
  key: string;
  identity: string;
  manifest: Manifest | null;
  exportVersion: number;
  index: string[] | null;
  /** The index's row of each id. */
  rows: Map<string, number>;
  prev: { index: string[]; attributes: Set<string> } | null;
  values: Map<string, ColumnValues>;
  /** Columns being read again: filled aside and swapped in whole, so a value emptied in the new file does not keep its old text. */
  staging: Map<string, ColumnValues>;
  removed: Set<string>;
  inserts: Set<string>;
  deletes: Map<string, number>;
  chunks: Map<string, ChunkMark>;
  fresh: Set<string>;
  retries: Map<string, number>;
  priorities: Map<string, number>;
  pending: Map<string, Promise<void>>;
  withheld: Set<string>;
  versions: Map<string, number>;
  snapshotVersion: number;
  recordVersion: number;
  indexRetries: number;
  indexLoad: Promise<void> | null;
  error: Error | null;
  status: DatasetStatus;
  manifestStale: boolean;
  staleSignalledAt: number | null;
  expiry: Set<ReturnType<typeof setTimeout>>;
}

/** The chunk's place in the bookkeeping: an attribute may have several files. */
export const chunkId = (attribute: string, key: string) => `${attribute}\u0000${key}`;

/**
 * The state of a dataset at a new export: the optimistic marks, the columns
 * held and what was asked of the one it replaces carry over; the index and
 * the files are read again.
 */
export function nextState(key: string, manifest: Manifest, exportVersion: number, removed: Set<string>, old: DatasetState | undefined): DatasetState {
  return {
    key,
    identity: identityOf(key),
    manifest,
    exportVersion,
    index: null,
    rows: new Map(),
    prev: null,
    values: old ? old.values : new Map(),
    staging: new Map(),
    removed,
    inserts: old ? old.inserts : new Set(),
    deletes: old ? old.deletes : new Map(),
    chunks: new Map([...(old?.chunks ?? [])].filter(([, mark]) => mark === "loaded")),
    fresh: new Set(),
    retries: new Map(),
    priorities: old ? old.priorities : new Map(),
    pending: new Map(),
    withheld: old ? old.withheld : new Set(),
    versions: old ? old.versions : new Map(),
    snapshotVersion: (old?.snapshotVersion ?? 0) + 1,
    recordVersion: (old?.recordVersion ?? 0) + 1,
    indexRetries: 0,
    indexLoad: null,
    error: null,
    status: "idle",
    manifestStale: false,
    staleSignalledAt: old?.staleSignalledAt ?? null,
    expiry: old ? old.expiry : new Set(),
  };
}

/** The ids a view shows: the index (the previous one while the new columns load) less deletions, then the optimistic inserts. */
export function visibleIds(state: DatasetState): string[] {
  const base = state.prev?.index ?? state.index ?? [];
  const seen = new Set<string>();
  const out: string[] = [];
  for (const id of base) {
    if (seen.has(id) || state.deletes.has(id)) continue;
    if (state.removed.has(id) && !state.inserts.has(id)) continue;
    seen.add(id);
    out.push(id);
  }
  for (const id of state.inserts) if (!seen.has(id) && !state.deletes.has(id)) out.push(id);
  return out;
}

export function isPresentIn(state: DatasetState, id: string): boolean {
  if (state.inserts.has(id)) return true;
  if (state.deletes.has(id) || state.removed.has(id)) return false;
  return state.rows.has(id);
}

/**
 * Drops the optimistic marks the export has caught up with, and deletions
 * older than `lifetimeMs`; true when the inserts changed and want saving.
 */
export function pruneMarks(state: DatasetState, clock: () => number, lifetimeMs: number): boolean {
  if (state.index === null) return false;
  let insertsChanged = false;
  for (const id of [...state.inserts]) {
    if (state.rows.has(id) && !state.removed.has(id)) {
      state.inserts.delete(id);
      insertsChanged = true;
    }
  }
  const now = clock();
  for (const [id, at] of [...state.deletes]) {
    if (state.removed.has(id) || now - at >= lifetimeMs || !state.rows.has(id)) state.deletes.delete(id);
  }
  return insertsChanged;
}
