// Importing the records of a cloud search into a local database.
import { strings } from "./ids";

type Row = Record<string, unknown>;
type Args = Record<string, unknown>;

export type RecordKind = "patent" | "paper" | "standard";

/** One page of the cloud search's preview: the record ids found, in order. */
export type PreviewSearch = (request: { object: RecordKind; filters: unknown[]; sorting: unknown; offset: number; limit: number }) => Promise<string[]>;

/** How far an import has come: finding the records in the search's pages, then adding them in chunks. */
export interface ImportProgress {
  phase: "finding" | "adding";
  done: number;
  total: number;
}

export interface ImportContext {
  insert(records: string[], silent: boolean, imported?: Row): Promise<unknown>;
  progress?(progress: ImportProgress): void;
  preview: PreviewSearch;
  visibleFilters(query: Row): unknown[];
  isKindId(kind: "paper" | "standard", id: string): boolean;
}

export const IMPORT_LIMITS: Record<RecordKind, number> = { patent: 100_000, paper: 16_000, standard: 16_000 };
export const NO_FILTERS = "Query has no active filters.";
const PAGE: Record<RecordKind, number> = { patent: 2_000, paper: 100, standard: 100 };
// The cloud refuses preview pages of papers and standards past this offset.
const LITERATURE_OFFSET_LIMIT = 10_000;
const CHUNK = 500;

const positive = (value: unknown): number | undefined => (typeof value === "number" && value > 0 ? Math.floor(value) : undefined);

/**
 * Gathers the wanted records (a selection, or the search's previews) and
 * inserts them in chunks; the answer tells how many were asked for and how
 * many the search gave, so a short import does not read as a full one.
 */
export async function importRecords(context: ImportContext, kind: RecordKind, args: Args): Promise<unknown> {
  // The search screen sends its filters, limit and sorting beside the database; a nested `query` is read alike.
  const query = (args.query && typeof args.query === "object" ? args.query : args) as Row;
  const selection = (args.selection && typeof args.selection === "object" ? args.selection : undefined) as Row | undefined;
  const selected = strings(selection?.records);
  const include = selection?.mode === "include";
  const wanted = Math.min(positive(args.recordCount) ?? positive(query.limit) ?? IMPORT_LIMITS[kind], IMPORT_LIMITS[kind]);
  const sorting = query.sorting ?? null;
  const visible = context.visibleFilters(query);

  let filters: unknown[] = visible;
  let records: string[];
  if (kind !== "patent" && include) {
    records = [...new Set(selected.filter((id) => context.isKindId(kind, id)))].slice(0, wanted);
  } else {
    if (kind !== "patent" && visible.length === 0) throw new Error(NO_FILTERS);
    if (kind === "patent" && selection)
      filters = [...visible, { combination: "And", field: "Number", operator: include ? "is any of" : "is not any of", value: selected }];
    records = await gather(context, kind, filters, sorting, wanted, kind === "patent" ? new Set() : new Set(selected));
  }

  const imported = { count: records.length, object: kind, filters, limit: wanted, sorting };
  let answer: unknown = null;
  context.progress?.({ phase: "adding", done: 0, total: records.length });
  for (let start = 0; start < records.length; start += CHUNK) {
    const last = start + CHUNK >= records.length;
    answer = await context.insert(records.slice(start, start + CHUNK), !last, last ? imported : undefined);
    context.progress?.({ phase: "adding", done: Math.min(start + CHUNK, records.length), total: records.length });
  }
  return { ...(answer && typeof answer === "object" ? answer : {}), requested: wanted, inserted: records.length };
}

async function gather(context: ImportContext, kind: RecordKind, filters: unknown[], sorting: unknown, wanted: number, skip: Set<string>) {
  const page = PAGE[kind];
  const found = new Set<string>();
  for (let offset = 0; found.size < wanted; offset += page) {
    if (kind !== "patent" && offset >= LITERATURE_OFFSET_LIMIT) break;
    const ids = await context.preview({ object: kind, filters, sorting, offset, limit: page });
    for (const id of ids) {
      if (found.size >= wanted) break;
      if (typeof id !== "string" || skip.has(id)) continue;
      if (kind !== "patent" && !context.isKindId(kind, id)) continue;
      found.add(id);
    }
    context.progress?.({ phase: "finding", done: found.size, total: wanted });
    if (ids.length < page) break;
  }
  return [...found];
}

type ProgressListener = (progress: ImportProgress) => void;
const watchers = new Map<string, Set<ProgressListener>>();

/** Follows the import that runs under `step` (its undo step, unique to it) on this computer. */
export function watchImport(step: string, listener: ProgressListener): () => void {
  const set = watchers.get(step) ?? new Set<ProgressListener>();
  watchers.set(step, set);
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0) watchers.delete(step);
  };
}

/** Tells the watchers of `step` how far its import has come. */
export function reportImport(step: string, progress: ImportProgress): void {
  for (const listener of [...(watchers.get(step) ?? [])]) listener(progress);
}
