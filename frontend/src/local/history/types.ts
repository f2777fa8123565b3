export type Row = Record<string, unknown>;

/** One changed row of an operation: its content before and after (null for a missing side). */
export interface Image {
  table: string;
  id: string;
  before: Row | null;
  after: Row | null;
}

/** A note version written by an operation. */
export interface DocVersion {
  key: string;
  from: number | null;
  version: number | null;
  head?: number | null;
}

/** What a trash operation moved to the trash. */
export interface TrashBlock {
  kind: string;
  names?: string[];
  pages?: string[];
  fragments?: Row[];
  page?: string;
  [list: string]: unknown;
}

/** An operation as the store's operation queries answer it. */
export interface Operation {
  _id: string;
  step?: string;
  state?: "done" | "undone";
  stackedAt?: number;
  changedAt?: number;
  label?: string;
  images?: Image[];
  docs?: DocVersion[];
  agent?: string;
  cause?: string;
  size?: number;
  overflow?: boolean;
  trash?: TrashBlock;
  deletedAt?: number;
  finalizingAt?: number;
  undoneInto?: string[];
  [key: string]: unknown;
}

/** One write of "operations:apply", with the state it expects to find. */
export type Write = Row & { kind: "doc" | "cell" | "fields" | "stamp" | "unstamp" | "operation" };

export const isRow = (value: unknown): value is Row => value !== null && typeof value === "object" && !Array.isArray(value);

export const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

/** The kind of a note document's key. */
export type DocKind = "note" | "mapping" | "product" | "page";

/** A values row that is the plain value of a cell: no claim row, not a cell's note. */
export function isPlainValue(doc: Row | null | undefined): boolean {
  if (!doc) return false;
  const value = isRow(doc.value) ? doc.value : undefined;
  return value?.claim === undefined && value?.note !== doc._id;
}

export const isClaimValue = (doc: Row | null | undefined) => !!doc && isRow(doc.value) && doc.value.claim !== undefined;
