// The writes that undo or redo a step, or bring trash back, planned from the
// row images the store recorded. Pure: everything about the present state
// that a plan needs is handed in, and the store checks the rest, since every
// write carries the state it expects and the reason to give when it is gone.
import { deepEqual } from "../ids";
import {
  CHANGED_SUFFIX,
  DOCUMENT_NAMES,
  RECORD_NOUNS,
  REFUSALS,
  TRASH_LISTS,
  TRASH_REFUSALS,
  UNNAMED_CELL_CHANGED,
  UNNAMED_ROW_CHANGED,
  type Direction,
} from "./texts";
import { trashLabel } from "./labels";
import { isPlainValue, isRow, texts, type DocKind, type Image, type Operation, type Row, type TrashBlock, type Write } from "./types";

/** A record the planner cannot read: a damaged operation. */
export class DamagedOperation extends Error {}

/** A refusal found while planning, with its text. */
export class PlanConflict extends Error {}

export const MAX_RECORDS_PER_WRITE = 8_000;
export const PRODUCT_CAPACITY = 1_000;

/** The present state a plan is made against. */
export interface PlanWorld {
  now: number;
  newId(): string;
  attributeName(id: string): string | undefined;
  docKind(key: string): DocKind;
  /** Live attributes: their names must not clash with one that comes back. */
  attributes: Row[];
  /** Live pages, for putting settings fragments back or taking them out again. */
  pages: Map<string, Row>;
  /** What a restore from the trash must check; absent: nothing to check. */
  restore?: RestoreWorld;
}

/** Rows a restore looks at, as the store holds them now (trashed ones included). */
export interface RestoreWorld {
  /** Raw documents by table and id; null: gone for good. */
  row(table: string, id: string): Row | null;
  /** How many products the database holds outside the trash. */
  liveProducts: number;
  /** Live note or claim rows of a cell: notes by `record|attribute`, claims by `record|attribute|claim`. */
  liveNotes: Map<string, string>;
  liveClaims: Map<string, string>;
}

export interface Rename {
  from: string;
  to: string;
}

export interface Plan {
  writes: Write[];
  /** The planned writes that count for the size limit (operation records do not). */
  count: number;
  renamed: Rename[];
  /** Mapping rows touched, to be scored again afterwards. */
  mappings: string[];
}

const RECORD_TABLES: Record<string, string> = { patents: "patent", papers: "paper", standards: "standard" };
const DOC_TABLES = new Set(["databases", "pages", "charts", "attributes", "products", "values"]);
/** The table of a trash kind's members. */
export const KIND_TABLES: Record<string, string> = {
  page: "pages",
  chart: "charts",
  product: "products",
  attribute: "attributes",
  note: "values",
  mapping: "values",
  patent: "patents",
  paper: "papers",
  standard: "standards",
};
const TABLE_KINDS: Record<string, string> = { pages: "page", charts: "chart", products: "product", attributes: "attribute" };
// Fields that every write stamps anew, or that only say where a row lives.
const UNCOMPARED = new Set(["updated_at", "_id", "_creationTime", "search", "sorting"]);
const BATCHES = ["unstamp", "fields", "cell", "doc", "stamp", "operation"] as const;

const rowChanged = (name: unknown) => (typeof name === "string" && name !== "" ? name + CHANGED_SUFFIX : UNNAMED_ROW_CHANGED);

function chunks<T>(items: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

/** The first free name among name, "name 2", "name 3", ... */
export function freeName(name: string, taken: Set<string>): string {
  if (!taken.has(name)) return name;
  let n = 2;
  while (taken.has(`${name} ${n}`)) n++;
  return `${name} ${n}`;
}

/** Collects writes by kind, so they go out in the order the store applies them safely. */
class Writes {
  #batches = new Map<string, Write[]>(BATCHES.map((b) => [b, []]));
  renamed: Rename[] = [];
  mappings = new Set<string>();
  add(write: Write): void {
    this.#batches.get(write.kind)!.push(write);
  }
  plan(): Plan {
    const writes = BATCHES.flatMap((b) => this.#batches.get(b)!);
    return { writes, count: writes.filter((w) => w.kind !== "operation").length, renamed: this.renamed, mappings: [...this.mappings] };
  }
  get empty(): boolean {
    return BATCHES.every((b) => b === "operation" || this.#batches.get(b)!.length === 0);
  }
}

// ---------------------------------------------------------------- settings fragments

const FRAGMENT_KEYS: Record<string, string> = { filters: "columnId", mobileFilters: "columnId", sorting: "attribute", mobileSorting: "attribute" };
const SINGLE_FIELDS = new Set(["sorting", "mobileSorting"]);

function sameEntry(field: string, a: unknown, b: unknown): boolean {
  if (field === "columns" || field === "mobileColumns") return deepEqual(isRow(a) ? a.id : undefined, isRow(b) ? b.id : undefined);
  return deepEqual(a, b);
}

const indexOf = (fragment: Row) => (typeof fragment.index === "number" ? Math.trunc(fragment.index) : 0);

/** Whether a settings fragment was taken out for one of `ids`. */
export function fragmentOf(fragment: Row, ids: Set<string>): boolean {
  const entry = fragment.entry;
  const value = isRow(entry) ? entry[FRAGMENT_KEYS[String(fragment.field)] ?? "id"] : undefined;
  if (typeof value !== "string") return false;
  return ids.has(value) || [...ids].some((id) => value.includes(id));
}

/** Settings with the fragments put back at their places (or taken out again). */
export function withFragments(settings: Row, fragments: Row[], putBack: boolean): Row {
  const out: Row = { ...settings };
  for (const fragment of [...fragments].sort((a, b) => indexOf(a) - indexOf(b))) {
    const field = String(fragment.field);
    if (SINGLE_FIELDS.has(field)) {
      if (putBack && out[field] === undefined) out[field] = fragment.entry;
      else if (!putBack && deepEqual(out[field], fragment.entry)) delete out[field];
      continue;
    }
    const list = out[field];
    if (!Array.isArray(list)) continue;
    if (putBack) {
      if (list.some((e) => sameEntry(field, e, fragment.entry))) continue;
      const copy = [...list];
      copy.splice(Math.min(indexOf(fragment), copy.length), 0, fragment.entry);
      out[field] = copy;
    } else {
      out[field] = list.filter((e) => !sameEntry(field, e, fragment.entry));
    }
  }
  return out;
}

function fragmentWrites(out: Writes, fragments: Row[], world: PlanWorld, putBack: boolean): void {
  const byPage = new Map<string, Row[]>();
  for (const f of fragments) if (isRow(f) && typeof f.page === "string") byPage.set(f.page, [...(byPage.get(f.page) ?? []), f]);
  for (const [id, own] of byPage) {
    const page = world.pages.get(id);
    if (!page || !isRow(page.settings)) continue;
    const settings = withFragments(page.settings, own, putBack);
    if (deepEqual(settings, page.settings)) continue;
    out.add({ kind: "fields", table: "pages", id, expect: { settings: page.settings }, set: { settings }, reason: rowChanged(page.name) });
    world.pages.set(id, { ...page, settings });
  }
}

// ---------------------------------------------------------------- trash

function trashMembers(trash: TrashBlock): string[] {
  return texts(trash[TRASH_LISTS[trash.kind] ?? "records"]);
}

function requireKind(trash: unknown): TrashBlock {
  if (!isRow(trash) || typeof trash.kind !== "string" || !KIND_TABLES[trash.kind]) throw new DamagedOperation("unknown trash kind");
  return trash as TrashBlock;
}

/** Attributes that come back keep their name unless it is taken meanwhile. */
function renameComing(out: Writes, world: PlanWorld, attribute: Row | null, id: string): void {
  if (!attribute || typeof attribute.name !== "string") return;
  const taken = new Set(
    world.attributes.filter((a) => a._id !== id && a.object === attribute.object && typeof a.name === "string").map((a) => a.name as string),
  );
  const name = freeName(attribute.name, taken);
  world.attributes.push({ ...attribute, _id: id, name });
  if (name === attribute.name) return;
  out.add({ kind: "fields", table: "attributes", id, expect: { name: attribute.name }, set: { name }, reason: rowChanged(attribute.name) });
  out.renamed.push({ from: attribute.name, to: name });
}

/** What a restore must refuse, checked against the present rows. */
function checkRestore(trash: TrashBlock, members: string[], pages: string[], restore: RestoreWorld): void {
  const coming = new Set([...members, ...pages]);
  for (const pageId of pages) {
    const page = restore.row("pages", pageId);
    const settings = isRow(page?.settings) ? page!.settings : {};
    const record = settings.record;
    if (page?.type !== "record" || typeof record !== "string" || coming.has(record)) continue;
    const object = String(settings.object ?? "product");
    const target = restore.row(KIND_TABLES[object] ?? "products", record);
    if (object === "product") {
      if (!target) throw new PlanConflict(TRASH_REFUSALS.productPurged);
      if (target.deletedAt !== undefined) throw new PlanConflict(TRASH_REFUSALS.productTrashed);
    } else if (target?.deletedAt !== undefined) throw new PlanConflict(TRASH_REFUSALS.recordTrashed(RECORD_NOUNS[object]?.one ?? object));
  }
  for (const id of members) {
    const row = trash.kind === "patent" || trash.kind === "paper" || trash.kind === "standard" ? null : restore.row(KIND_TABLES[trash.kind], id);
    if (trash.kind === "chart") {
      const page = restore.row("pages", String(row?.page ?? trash.page ?? ""));
      if (!page) throw new PlanConflict(TRASH_REFUSALS.dashboardPurged);
      if (page.deletedAt !== undefined) throw new PlanConflict(TRASH_REFUSALS.dashboardTrashed);
    }
    if ((trash.kind === "note" || trash.kind === "mapping") && row) {
      const attribute = restore.row("attributes", String(row.attribute ?? ""));
      if (!attribute || attribute.deletedAt !== undefined) throw new PlanConflict(TRASH_REFUSALS.attributeFirst);
      const value = isRow(row.value) ? row.value : {};
      if (trash.kind === "note") {
        const other = restore.liveNotes.get(`${row.record}|${row.attribute}`);
        if (other !== undefined && other !== id) throw new PlanConflict(TRASH_REFUSALS.newerNote);
      } else {
        const other = restore.liveClaims.get(`${row.record}|${row.attribute}|${value.claim}`);
        if (other !== undefined && other !== id) throw new PlanConflict(TRASH_REFUSALS.mappedAgain);
      }
    }
  }
  if (trash.kind === "product" && restore.liveProducts + members.length > PRODUCT_CAPACITY)
    throw new PlanConflict(TRASH_REFUSALS.capacity(PRODUCT_CAPACITY));
}

/** Pages whose record comes back with it, or a live page for a record that would make two. */
function checkRecordPages(pages: string[], world: PlanWorld): void {
  if (!world.restore) return;
  for (const pageId of pages) {
    const page = world.restore.row("pages", pageId);
    const record = isRow(page?.settings) ? page!.settings.record : undefined;
    if (page?.type !== "record" || typeof record !== "string") continue;
    for (const live of world.pages.values())
      if (live._id !== pageId && live.type === "record" && isRow(live.settings) && live.settings.record === record)
        throw new PlanConflict(TRASH_REFUSALS.recordHasPage);
  }
}

/**
 * The writes that bring members of a trash block back (stamped with
 * `deletedAt`): their rows, their record pages and settings fragments, and
 * new names for attributes whose names were taken meanwhile. Answers the
 * record pages it brings back.
 */
export function restoreTrash(out: Writes, trash: TrashBlock, deletedAt: number, members: string[], world: PlanWorld): string[] {
  const ids = new Set(members);
  const whole = members.length === trashMembers(trash).length;
  const recordOf = (page: string) => {
    const row = world.restore?.row("pages", page);
    return isRow(row?.settings) ? row!.settings.record : undefined;
  };
  // Record pages come back with their records; a partial restore leaves the others.
  const pages = texts(trash.pages).filter((page) => !ids.has(page) && (whole || ids.has(String(recordOf(page)))));
  const pageLike = trash.kind === "page" ? [...pages, ...members] : pages;
  if (world.restore) checkRestore(trash, members, pageLike, world.restore);
  checkRecordPages(pageLike, world);
  const table = KIND_TABLES[trash.kind];
  for (const group of chunks(members, MAX_RECORDS_PER_WRITE))
    out.add({ kind: "unstamp", table, ids: group, deletedAt, reason: UNNAMED_ROW_CHANGED });
  if (pages.length > 0) out.add({ kind: "unstamp", table: "pages", ids: pages, deletedAt, reason: UNNAMED_ROW_CHANGED });
  if (trash.kind === "attribute")
    for (const id of members) renameComing(out, world, world.restore?.row("attributes", id) ?? null, id);
  if (trash.kind === "mapping") for (const id of members) out.mappings.add(id);
  fragmentWrites(out, (trash.fragments ?? []).filter((f) => isRow(f) && fragmentOf(f, ids)), world, true);
  return pages;
}

/** The trash entry that an undone insertion leaves behind, so its rows are purged in time. */
function undoneEntry(kind: string, ids: string[], names: string[], world: PlanWorld): Operation {
  const trash: TrashBlock = { kind, pages: [], fragments: [], [TRASH_LISTS[kind]]: ids, names: names.slice(0, 5) };
  return {
    _id: world.newId(),
    changedAt: world.now,
    label: trashLabel(trash),
    images: [],
    docs: [],
    trash,
    deletedAt: world.now,
    cause: "undo",
  };
}

// ---------------------------------------------------------------- steps

interface Collapsed {
  rows: Map<string, Image>;
  cells: Map<string, Image>;
  records: Map<string, string[]>;
  docs: Map<string, { key: string; from: number | null; version: number | null }>;
  trash: Operation[];
}

/** One change per row across the step: the first `before` and the last `after`. */
function collapse(operations: Operation[]): Collapsed {
  const c: Collapsed = { rows: new Map(), cells: new Map(), records: new Map(), docs: new Map(), trash: [] };
  for (const op of operations) {
    if (op.trash !== undefined && op.trash !== null) {
      requireKind(op.trash);
      c.trash.push(op);
      continue;
    }
    if (op.overflow) continue;
    if (!Array.isArray(op.images) || !Array.isArray(op.docs)) throw new DamagedOperation("missing images");
    for (const image of op.images) {
      if (!isRow(image) || typeof image.id !== "string") throw new DamagedOperation("damaged image");
      const before = isRow(image.before) ? image.before : null;
      const after = isRow(image.after) ? image.after : null;
      if (RECORD_TABLES[image.table]) {
        if (after) {
          const ids = c.records.get(image.table) ?? [];
          ids.push(image.id);
          c.records.set(image.table, ids);
        }
        continue;
      }
      if (!DOC_TABLES.has(image.table)) throw new DamagedOperation(`unknown table ${image.table}`);
      const cell = image.table === "values" && isPlainValue(after ?? before);
      const doc = (after ?? before)!;
      const key = cell ? `${doc.record}|${doc.attribute}` : `${image.table}|${image.id}`;
      const map = cell ? c.cells : c.rows;
      const seen = map.get(key);
      map.set(key, seen ? { ...seen, after } : { table: image.table, id: image.id, before, after });
    }
    for (const version of op.docs) {
      if (!isRow(version) || typeof version.key !== "string") throw new DamagedOperation("damaged note version");
      const num = (v: unknown) => (typeof v === "number" ? v : null);
      const seen = c.docs.get(version.key);
      c.docs.set(version.key, { key: version.key, from: seen ? seen.from : num(version.from), version: num(version.version) });
    }
  }
  return c;
}

function rowWrites(out: Writes, image: Image, direction: Direction, world: PlanWorld, entries: Map<string, { ids: string[]; names: string[] }>, stamp: number): void {
  const current = direction === "undo" ? image.after : image.before;
  const target = direction === "undo" ? image.before : image.after;
  // Made and removed again within the step: nothing to take back.
  if (!current && !target) return;
  const name = (current ?? target)?.name;
  const reason = rowChanged(name);
  if (current && target) {
    const keys = [...new Set([...Object.keys(current), ...Object.keys(target)])].filter((k) => !UNCOMPARED.has(k) && !deepEqual(current[k], target[k]));
    if (keys.length === 0) return;
    if (image.table === "attributes" && keys.includes("name") && typeof target.name === "string") {
      const clash = world.attributes.some((a) => a._id !== image.id && a.object === target.object && a.name === target.name);
      if (clash) throw new PlanConflict(REFUSALS.attributeTaken(target.name));
    }
    const expect: Row = { deletedAt: current.deletedAt ?? null };
    for (const k of keys) expect[k] = current[k] ?? null;
    const set: Row = {};
    const unset: string[] = [];
    for (const k of keys) if (k in target && target[k] !== undefined) set[k] = target[k];
    else unset.push(k);
    out.add({ kind: "fields", table: image.table, id: image.id, expect, set, unset, reason });
    if (image.table === "values") out.mappings.add(image.id);
    return;
  }
  const kind = image.table === "values" ? (isRow(current?.value) && current.value.claim !== undefined ? "mapping" : "note") : TABLE_KINDS[image.table];
  if (!kind) throw new DamagedOperation(`cannot ${direction} ${image.table}`);
  if (current && !target) {
    // Taking back an insertion: the row goes to the trash under an entry of its own.
    const expect: Row = {};
    for (const [k, v] of Object.entries(current)) if (!UNCOMPARED.has(k)) expect[k] = v;
    out.add({ kind: "fields", table: image.table, id: image.id, expect: { ...expect, deletedAt: null }, set: {}, reason });
    out.add({ kind: "stamp", table: image.table, ids: [image.id], deletedAt: world.now, reason });
    const entry = entries.get(kind) ?? { ids: [], names: [] };
    entry.ids.push(image.id);
    if (typeof current.name === "string") entry.names.push(current.name);
    entries.set(kind, entry);
    return;
  }
  if (direction === "redo" && target) {
    out.add({ kind: "unstamp", table: image.table, ids: [image.id], deletedAt: stamp, reason });
    if (image.table === "attributes") renameComing(out, world, target, image.id);
    return;
  }
  // A row deleted outright cannot be written back.
  throw new DamagedOperation(`cannot recreate ${image.table}`);
}

function cellWrites(out: Writes, image: Image, direction: Direction, world: PlanWorld): void {
  const current = direction === "undo" ? image.after : image.before;
  const target = direction === "undo" ? image.before : image.after;
  if (deepEqual(current?.value, target?.value) && !!current === !!target) return;
  const doc = (current ?? target)!;
  const attribute = String(doc.attribute);
  const name = world.attributeName(attribute);
  const write: Write = {
    kind: "cell",
    record: doc.record,
    attribute,
    expect: current ? { value: current.value ?? null } : null,
    reason: name ? name + CHANGED_SUFFIX : UNNAMED_CELL_CHANGED,
  };
  if (target) write.row = target;
  out.add(write);
}

/** The writes of undoing or redoing one step (its operations in the expected state, in recorded order). */
export function planStep(operations: Operation[], direction: Direction, world: PlanWorld): Plan {
  const out = new Writes();
  const c = collapse(operations);
  const stamp = Math.max(0, ...operations.map((o) => (typeof o.changedAt === "number" ? o.changedAt : 0)));
  const entries = new Map<string, { ids: string[]; names: string[] }>();
  const rows = [...c.rows.values()];
  for (const image of direction === "undo" ? rows.reverse() : rows) rowWrites(out, image, direction, world, entries, stamp);
  for (const image of c.cells.values()) cellWrites(out, image, direction, world);
  for (const [table, ids] of c.records) {
    const kind = RECORD_TABLES[table];
    for (const group of chunks(ids, MAX_RECORDS_PER_WRITE))
      out.add(
        direction === "undo"
          ? { kind: "stamp", table, ids: group, deletedAt: world.now, reason: UNNAMED_ROW_CHANGED }
          : { kind: "unstamp", table, ids: group, deletedAt: stamp, reason: UNNAMED_ROW_CHANGED },
      );
    if (direction === "undo") entries.set(kind, { ids, names: ids.slice(0, 5) });
  }
  for (const doc of c.docs.values()) {
    if (doc.from === null || doc.version === null) continue;
    const reason = DOCUMENT_NAMES[world.docKind(doc.key)] + CHANGED_SUFFIX;
    out.add(
      direction === "undo"
        ? { kind: "doc", key: doc.key, expect: doc.version, write: doc.from, reason }
        : { kind: "doc", key: doc.key, expect: doc.from, write: doc.version, reason },
    );
    if (world.docKind(doc.key) === "mapping") out.mappings.add(doc.key);
  }
  const flipped = new Map<string, Operation>();
  for (const op of direction === "undo" ? [...c.trash].reverse() : c.trash) {
    const trash = op.trash as TrashBlock;
    const members = trashMembers(trash);
    if (direction === "undo") {
      if (typeof op.deletedAt !== "number") throw new DamagedOperation("trash without a stamp");
      restoreTrash(out, trash, op.deletedAt, members, world);
      const { deletedAt: _gone, ...rest } = op;
      flipped.set(op._id, rest);
    } else {
      const table = KIND_TABLES[trash.kind];
      for (const group of chunks(members, MAX_RECORDS_PER_WRITE))
        out.add({ kind: "stamp", table, ids: group, deletedAt: world.now, reason: UNNAMED_ROW_CHANGED });
      const pages = texts(trash.pages);
      if (pages.length > 0) out.add({ kind: "stamp", table: "pages", ids: pages, deletedAt: world.now, reason: UNNAMED_ROW_CHANGED });
      fragmentWrites(out, (trash.fragments ?? []).filter(isRow), world, false);
      flipped.set(op._id, { ...op, deletedAt: world.now });
    }
  }

  const created: string[] = [];
  for (const [kind, entry] of entries) {
    const doc = undoneEntry(kind, entry.ids, entry.names, world);
    created.push(doc._id);
    out.add({ kind: "operation", id: doc._id, expect: null, doc, reason: UNNAMED_ROW_CHANGED });
  }
  if (direction === "redo")
    for (const id of new Set(operations.flatMap((o) => texts(o.undoneInto))))
      out.add({ kind: "operation", id, expect: { finalizingAt: null }, reason: UNNAMED_ROW_CHANGED });
  if (out.empty) return out.plan();

  const expected = direction === "undo" ? "done" : "undone";
  for (const op of operations) {
    const { undoneInto: _old, ...base } = flipped.get(op._id) ?? op;
    const doc: Operation = { ...base, state: direction === "undo" ? "undone" : "done", changedAt: world.now };
    if (direction === "undo") doc.undoneInto = created;
    out.add({ kind: "operation", id: op._id, expect: { state: expected, changedAt: op.changedAt ?? null }, doc, reason: UNNAMED_ROW_CHANGED });
  }
  return out.plan();
}

export { Writes };
