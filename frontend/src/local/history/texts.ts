// Every text the operation history shows: labels of changes and trash, and
// the reasons an undo, redo, restore or purge is refused.

export type Direction = "undo" | "redo";

/** The record kinds, with the nouns their labels use. */
export const RECORD_NOUNS: Record<string, { one: string; many: string }> = {
  patent: { one: "patent", many: "patents" },
  paper: { one: "paper", many: "papers" },
  standard: { one: "standard", many: "standards" },
  product: { one: "product", many: "products" },
};

/** Deletions by trash kind: the text for one member (named or not) and the words for several. */
export const DELETION_LABELS: Record<string, { one: string; named: boolean; verb: string; plural: string }> = {
  database: { one: "Delete database", named: true, verb: "Delete", plural: "databases" },
  folder: { one: "Delete folder", named: true, verb: "Delete", plural: "folders" },
  page: { one: "Delete page", named: true, verb: "Delete", plural: "pages" },
  chart: { one: "Delete chart", named: false, verb: "Delete", plural: "charts" },
  product: { one: "Delete product", named: true, verb: "Delete", plural: "products" },
  attribute: { one: "Delete attribute", named: true, verb: "Delete", plural: "attributes" },
  file: { one: "Delete file", named: true, verb: "Delete", plural: "files" },
  note: { one: "Delete note", named: false, verb: "Delete", plural: "notes" },
  mapping: { one: "Delete claim chart", named: false, verb: "Delete", plural: "claim charts" },
  patent: { one: "Remove patent", named: true, verb: "Remove", plural: "patents" },
  paper: { one: "Remove paper", named: true, verb: "Remove", plural: "papers" },
  standard: { one: "Remove standard", named: true, verb: "Remove", plural: "standards" },
};

/** The member of a trash block that lists its items, by kind. */
export const TRASH_LISTS: Record<string, string> = {
  database: "databases",
  folder: "folders",
  page: "pages",
  chart: "charts",
  product: "products",
  attribute: "attributes",
  file: "keys",
  note: "values",
  mapping: "values",
  patent: "records",
  paper: "records",
  standard: "records",
};

/** The activity of a restore from the trash, by kind. */
export const RESTORE_ACTIONS: Record<string, string> = {
  page: "restore_page",
  chart: "restore_chart",
  product: "restore_product",
  attribute: "restore_field",
  file: "restore_file",
  note: "restore_note",
  mapping: "restore_mapping",
  patent: "restore_patents",
  paper: "restore_papers",
  standard: "restore_standards",
};

export const STEP_EVENTS: Record<Direction, { action: string; verb: string }> = {
  undo: { action: "undo_operation", verb: "Undid" },
  redo: { action: "redo_operation", verb: "Redid" },
};

export const CHANGED_SUFFIX = " has changed since then.";
export const UNNAMED_ROW_CHANGED = "This changed since then.";
export const UNNAMED_CELL_CHANGED = "This cell has changed since then.";
export const DOCUMENT_NAMES: Record<string, string> = {
  note: "The note",
  mapping: "The claim chart",
  product: "The product description",
  page: "The page",
};

export const REFUSALS = {
  expired: "That change is more than a day old.",
  tooLarge: (direction: Direction) => `This change is too large to ${direction}.`,
  failed: "Something went wrong.",
  attributeTaken: (name: string) => `An attribute named ${name} already exists.`,
} as const;

export const TRASH_REFUSALS = {
  gone: "That item is no longer in the trash.",
  productPurged: "The product was deleted permanently.",
  productTrashed: "Restore the product first.",
  recordTrashed: (noun: string) => `Restore the ${noun} first.`,
  dashboardPurged: "The dashboard was deleted permanently.",
  dashboardTrashed: "Restore the dashboard first.",
  attributeFirst: "Restore the attribute first.",
  recordHasPage: "This record already has a page.",
  capacity: (limit: number) => `Restoring these products would take this database past ${limit.toLocaleString("en-US")} products.`,
  newerNote: "This cell already has a newer note.",
  mappedAgain: "This claim was mapped again since it was deleted.",
} as const;

export const LOG = {
  refused: (direction: Direction, db: string, step: string, reason: string) =>
    `[local operations] ${direction} refused database=${db} step=${step} reason=${reason}`,
  failed: (direction: Direction, db: string, step: string) => `[local operations] ${direction} failed database=${db} step=${step}`,
  rescoring: "[local operations] rescoring failed",
  emptySkipped: (id: string) => `[local operations] empty skipped ${id}`,
  purgeSkipped: (id: string) => `[local operations] purge skipped ${id}`,
  purgeFailed: (id: string) => `[local operations] purge failed for ${id}`,
  orphanSweep: "[local operations] orphan sweep failed",
} as const;

/** "Delete page Intro", "Delete 3 databases", "Remove patent", ... */
export function deletionLabel(kind: string, names: readonly unknown[], count: number): string {
  const words = DELETION_LABELS[kind] ?? DELETION_LABELS.patent;
  if (count !== 1) return `${words.verb} ${count} ${words.plural}`;
  const name = names[0];
  return words.named && typeof name === "string" && name !== "" ? `${words.one} ${name}` : words.one;
}

/** The label of a step: its first operation's, and how many more there are. */
export function stepLabel(first: string, operations: number): string {
  const more = operations - 1;
  if (more <= 0) return first;
  return `${first} and ${more} more ${more === 1 ? "change" : "changes"}`;
}
