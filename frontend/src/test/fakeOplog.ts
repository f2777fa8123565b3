// A local database held in memory with its operation log, behind the fake
// store: the operation queries, and "operations:apply" checking every write's
// expected state before writing any, so conflicts in tests are real ones.
import { databaseEntry, installFakeStore, type FakeStore } from "./fakeStore";

type Row = Record<string, unknown>;

export const DOC_TABLES = ["databases", "pages", "charts", "attributes", "products", "values"] as const;
const RECORD_TABLES = ["patents", "papers", "standards"] as const;

/** Equal under the store's rules: a missing member is null, objects member by member. */
export function equivalent(a: unknown, b: unknown): boolean {
  const none = (v: unknown) => v === undefined || v === null;
  if (none(a) || none(b)) return none(a) && none(b);
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((v, i) => equivalent(v, b[i]));
  }
  if (typeof a === "object" && typeof b === "object") {
    const keys = new Set([...Object.keys(a as Row), ...Object.keys(b as Row)]);
    return [...keys].every((k) => equivalent((a as Row)[k], (b as Row)[k]));
  }
  return a === b;
}

function met(expect: unknown, doc: Row | undefined, absentWantsRow: boolean): boolean {
  if (expect === undefined) return !!doc === absentWantsRow;
  if (expect === null) return !doc;
  if (typeof expect !== "object" || Array.isArray(expect) || !doc) return false;
  return Object.entries(expect as Row).every(([k, v]) => equivalent(v, doc[k]));
}

const clone = <T>(v: T): T => structuredClone(v);

export class FakeOplog {
  readonly store: FakeStore;
  readonly db: string;
  tables = new Map<string, Map<string, Row>>();
  /** Snapshot contents by key and version; `heads` the delta head beyond the newest snapshot. */
  snapshots = new Map<string, Map<number, unknown>>();
  heads = new Map<string, number>();
  operations = new Map<string, Row>();
  applied: Row[] = [];
  now = 1_000_000;
  #ids = 0;
  /** Makes the next "operations:apply" throw, as a store failure does. */
  failNextApply = false;

  constructor(db: string, store: FakeStore = installFakeStore()) {
    this.store = store;
    this.db = db;
    for (const t of [...DOC_TABLES, ...RECORD_TABLES]) this.tables.set(t, new Map());
    if (!store.databases.some((d) => d.id === db)) store.databases.push(databaseEntry(db));
    this.#answer();
  }

  table(name: string): Map<string, Row> {
    return this.tables.get(name)!;
  }

  id(prefix = "op"): string {
    this.#ids += 1;
    return `l0c${prefix}${String(this.#ids).padStart(29 - prefix.length, "0")}`;
  }

  put(table: string, doc: Row): Row {
    this.table(table).set(String(doc._id ?? doc.pub ?? doc.id), clone(doc));
    return doc;
  }

  // ---------------------------------------------------------- recording, as the store does

  #stackTime(): number {
    let top = -Infinity;
    for (const op of this.operations.values()) if (typeof op.stackedAt === "number") top = Math.max(top, op.stackedAt);
    return Math.max(this.now, top + 1);
  }

  #fileStep(step: string): string {
    let s = step;
    for (;;) {
      const undone = [...this.operations.values()].filter((o) => o.step === s && o.state === "undone").map((o) => o.changedAt as number);
      if (undone.length === 0) return s;
      s = `${s}~${Math.max(...undone)}`;
    }
  }

  /** A recorded change: every row gets its new content, and one operation remembers both sides. */
  change(step: string | null, changes: { table: string; id: string; after: Row | null }[], extra: Row = {}): Row | null {
    const images = changes.map(({ table, id, after }) => {
      const before = this.table(table).get(id) ?? null;
      if (after) this.table(table).set(id, clone(after));
      else this.table(table).delete(id);
      return { table, id, before: before && clone(before), after: after && clone(after) };
    });
    if (step === null) return null;
    const time = this.#stackTime();
    const op: Row = { _id: this.id(), step: this.#fileStep(step), state: "done", stackedAt: time, changedAt: time, label: "", images, docs: [], size: 100, ...extra };
    this.operations.set(op._id as string, op);
    return op;
  }

  /** A field edit of one document. */
  edit(step: string | null, table: string, id: string, patch: Row): Row | null {
    return this.change(step, [{ table, id, after: { ...this.table(table).get(id), ...patch } }]);
  }

  /** A cell's plain value set (or cleared with undefined). */
  cell(step: string | null, record: string, attribute: string, value: unknown): Row | null {
    const values = this.table("values");
    const current = [...values.values()].find((v) => v.record === record && v.attribute === attribute && v.deletedAt === undefined);
    const id = (current?._id as string) ?? this.id("v");
    return this.change(step, [{ table: "values", id, after: value === undefined ? null : { _id: id, record, attribute, value } }]);
  }

  /** Things moved to the trash under one trash operation. */
  trash(step: string | null, kind: string, table: string, ids: string[], block: Row = {}, names: string[] = []): Row {
    const stamp = this.#stackTime();
    for (const id of ids) {
      const row = this.table(table).get(id)!;
      row.deletedAt = stamp;
    }
    for (const page of (block.pages as string[] | undefined) ?? []) this.table("pages").get(page)!.deletedAt = stamp;
    const list = { page: "pages", chart: "charts", product: "products", attribute: "attributes", note: "values", mapping: "values" }[kind] ?? "records";
    const trash = { kind, pages: [], fragments: [], [list]: ids, names, ...block };
    const op: Row = { _id: this.id(), changedAt: stamp, label: `trash ${kind}`, images: [], docs: [], trash, deletedAt: stamp, size: 100 };
    if (step !== null) Object.assign(op, { step, state: "done", stackedAt: stamp });
    this.operations.set(op._id as string, op);
    return op;
  }

  /** A note version written with a step. */
  note(step: string, key: string, content: unknown): Row {
    const versions = this.snapshots.get(key) ?? new Map<number, unknown>();
    this.snapshots.set(key, versions);
    const from = versions.size > 0 ? Math.max(...versions.keys()) : null;
    const version = (from ?? 0) + 1;
    versions.set(version, clone(content));
    const time = this.#stackTime();
    const op: Row = { _id: this.id(), step, state: "done", stackedAt: time, changedAt: time, label: "", images: [], docs: [{ key, from, version, head: null }], size: 100 };
    this.operations.set(op._id as string, op);
    return op;
  }

  latest(key: string): unknown {
    const versions = this.snapshots.get(key);
    return versions && versions.size > 0 ? versions.get(Math.max(...versions.keys())) : undefined;
  }

  // ---------------------------------------------------------- queries

  #answer(): void {
    const db = this.db;
    const live = (table: string) => [...this.table(table).values()].filter((d) => d.deletedAt === undefined).map(clone);
    const all = (table: string) => [...this.table(table).values()].map(clone);
    const ops = () => [...this.operations.values()];
    const sorted = (list: Row[], key: string, desc = false) =>
      list
        .map((o, i) => ({ o, i }))
        .sort((a, b) => (desc ? -1 : 1) * ((Number(a.o[key] ?? 0) - Number(b.o[key] ?? 0)) || a.i - b.i))
        .map(({ o }) => clone(o));
    const answers: Record<string, (p: Row) => unknown> = {
      operations_step: (p) => sorted(ops().filter((o) => o.step === p.step), "stackedAt"),
      operations_state: (p) => {
        const skip = (p.skip as string[]) ?? [];
        const top = (state: string) => sorted(ops().filter((o) => o.state === state && typeof o.step === "string" && !skip.includes(o.step as string)), "changedAt", true)[0] ?? null;
        const stacked = ops().filter((o) => typeof o.stackedAt === "number").map((o) => o.stackedAt as number);
        return { done: top("done"), undone: top("undone"), newest: stacked.length > 0 ? Math.max(...stacked) : null };
      },
      operations_steps: () => {
        const groups = new Map<string, Row>();
        for (const o of sorted(ops().filter((o) => typeof o.step === "string"), "stackedAt")) {
          const key = `${o.step}|${o.state}`;
          const g = groups.get(key);
          if (!g) groups.set(key, { step: o.step, state: o.state, stackedAt: o.stackedAt, changedAt: o.changedAt, size: o.size ?? 0, operations: [o._id] });
          else {
            g.changedAt = Math.max(Number(g.changedAt), Number(o.changedAt));
            g.stackedAt = Math.min(Number(g.stackedAt), Number(o.stackedAt));
            g.size = Number(g.size) + Number(o.size ?? 0);
            (g.operations as unknown[]).push(o._id);
          }
        }
        return [...groups.values()];
      },
      operations_trash: () => sorted(ops().filter((o) => o.trash && typeof o.deletedAt === "number" && o.finalizingAt === undefined), "deletedAt", true),
      operations_due: (p) => sorted(ops().filter((o) => o.trash && typeof o.deletedAt === "number" && o.deletedAt <= (p.before as number) && o.finalizingAt === undefined), "deletedAt"),
      operations_rows: (p) => ({
        rows: ((p.ids as string[]) ?? []).map((id) => clone(this.tables.get(String(p.table))?.get(id) ?? null)),
        cells: [],
        docs: [],
      }),
      trashed_ids: () => {
        const ids = (t: string) => [...this.table(t).entries()].filter(([, d]) => d.deletedAt !== undefined).map(([id]) => id);
        return { attributes: ids("attributes"), products: ids("products"), pages: ids("pages"), files: [], patents: ids("patents"), papers: ids("papers"), standards: ids("standards") };
      },
      attributes_by_db: () => all("attributes"),
      pages_by_db: () => all("pages"),
      products_by_db: () => all("products"),
      product_get: (p) => clone(this.table("products").get(String(p.product)) ?? null),
      page_get: (p) => clone(this.table("pages").get(String(p.page)) ?? null),
      value_get: (p) => clone(this.table("values").get(String(p.value)) ?? null),
      values_by_record: (p) => all("values").filter((v) => v.record === p.record),
      note_snapshot: (p) => ({ content: this.latest(String(p.id)) ?? null }),
      records_list: () => live("patents").map((r) => r.pub ?? r.id),
    };
    for (const [name, answer] of Object.entries(answers)) this.store.answer(db, name, answer);
    this.store.mutations.set("operations:apply", (args) => this.#apply(args));
    this.store.mutations.set("operations:retire", (args) => {
      for (const id of (args.operations as string[]) ?? []) {
        const op = this.operations.get(id);
        if (!op) continue;
        if (op.trash && op.deletedAt !== undefined) {
          delete op.step;
          delete op.state;
          delete op.stackedAt;
        } else this.operations.delete(id);
      }
      return null;
    });
    this.store.mutations.set("operations:finalize", (args) => {
      const op = this.operations.get(String(args.operation));
      if (!op || op.deletedAt !== args.fence || op.finalizingAt !== undefined) return null;
      const trash = op.trash as Row;
      const list = Object.entries(trash).find(([k, v]) => Array.isArray(v) && !["names", "pages", "fragments"].includes(k));
      const table = { page: "pages", chart: "charts", product: "products", attribute: "attributes", note: "values", mapping: "values", patent: "patents", paper: "papers", standard: "standards" }[String(trash.kind)];
      for (const id of (list?.[1] as string[]) ?? []) if (table && this.table(table).get(id)?.deletedAt === op.deletedAt) this.table(table).delete(id);
      this.operations.delete(op._id as string);
      return null;
    });
  }

  // ---------------------------------------------------------- apply

  #cell(record: unknown, attribute: unknown): [string, Row] | undefined {
    return [...this.table("values").entries()].find(
      ([, v]) => v.record === record && v.attribute === attribute && v.deletedAt === undefined && (v.value as Row | undefined)?.claim === undefined && (v.value as Row | undefined)?.note !== v._id,
    );
  }

  #check(w: Row): boolean {
    switch (w.kind) {
      case "doc": {
        const versions = this.snapshots.get(String(w.key));
        if (!versions || versions.size === 0) return false;
        const s = Math.max(...versions.keys());
        if ((this.heads.get(String(w.key)) ?? 0) > s) return false;
        const at = (v: unknown) => (typeof v === "number" ? versions.get(v) : undefined);
        return at(w.expect) !== undefined && at(w.write) !== undefined && equivalent(versions.get(s), at(w.expect));
      }
      case "cell": {
        if (!met(w.expect, this.#cell(w.record, w.attribute)?.[1], false)) return false;
        return !(w.row && [...this.table("values").values()].some((v) => v.record === w.record && v.attribute === w.attribute && (v.value as Row | undefined)?.note === v._id && v.deletedAt === undefined));
      }
      case "fields":
        if (!DOC_TABLES.includes(w.table as never)) throw { kind: "io", message: `unknown fields table: ${w.table}` };
        return met(w.expect, this.table(String(w.table)).get(String(w.id)), true);
      case "stamp":
      case "unstamp":
        if (!Number.isInteger(w.deletedAt)) return false;
        return ((w.ids as string[]) ?? []).every((id) => {
          const row = this.tables.get(String(w.table))?.get(id);
          if (!row) return false;
          return w.kind === "stamp" ? row.deletedAt === undefined : row.deletedAt === w.deletedAt;
        });
      case "operation":
        return met(w.expect, this.operations.get(String(w.id)), false);
    }
    throw { kind: "io", message: `unknown apply write: ${String(w.kind)}` };
  }

  #write(w: Row): void {
    switch (w.kind) {
      case "doc": {
        const versions = this.snapshots.get(String(w.key))!;
        versions.set(Math.max(...versions.keys()) + 1, clone(versions.get(w.write as number)));
        return;
      }
      case "cell": {
        const found = this.#cell(w.record, w.attribute);
        if (!w.row) {
          if (found) this.table("values").delete(found[0]);
          return;
        }
        const row = clone(w.row as Row);
        const id = found?.[0] ?? (typeof row._id === "string" ? row._id : this.id("v"));
        this.table("values").set(id, { ...row, _id: id, record: w.record, attribute: w.attribute, updated_at: this.now });
        delete this.table("values").get(id)!.deletedAt;
        return;
      }
      case "fields": {
        const doc = this.table(String(w.table)).get(String(w.id));
        if (!doc) return;
        Object.assign(doc, clone(w.set ?? {}));
        for (const k of (w.unset as string[]) ?? []) delete doc[k];
        return;
      }
      case "stamp":
      case "unstamp":
        for (const id of w.ids as string[]) {
          const row = this.tables.get(String(w.table))!.get(id)!;
          if (w.kind === "stamp") row.deletedAt = w.deletedAt;
          else delete row.deletedAt;
        }
        return;
      case "operation":
        if (w.doc) this.operations.set(String(w.id), { ...clone(w.doc as Row), _id: w.id });
        else this.operations.delete(String(w.id));
    }
  }

  #apply(args: Row): Row {
    if (this.failNextApply) {
      this.failNextApply = false;
      throw { kind: "sqlite", message: "disk I/O error" };
    }
    const writes = (args.writes as Row[]) ?? [];
    for (const w of writes) if (!this.#check(w)) return { status: "conflict", reason: typeof w.reason === "string" ? w.reason : `${String(w.kind)} changed` };
    for (const w of writes) this.#write(w);
    this.applied.push(clone(args));
    return { status: "applied" };
  }
}
