// Undo, redo and the trash of databases kept on this computer, run over the
// store's operation log: the stacks and their tops, planned writes handed to
// "operations:apply", restore and purge, and the upkeep that keeps the log
// and the trash from growing without end.
import { isLocalId, makeLocalId } from "../ids";
import type { LocalHistory } from "../history";
import type { LocalData } from "../localData";
import type { LocalStoreClient, StoreUpkeep } from "../storeClient";
import { operationLabel, trashLabel, type LabelNames } from "./labels";
import { KIND_TABLES, PlanConflict, Writes, fragmentOf, planStep, restoreTrash, type Plan, type PlanWorld, type Rename, type RestoreWorld } from "./plan";
import { LOG, REFUSALS, RESTORE_ACTIONS, STEP_EVENTS, TRASH_LISTS, TRASH_REFUSALS, stepLabel, type Direction } from "./texts";
import { isRow, texts, type DocKind, type Operation, type Row, type TrashBlock, type Write } from "./types";

export const DAY_MS = 86_400_000;
export const WEEK_MS = 604_800_000;
export const ORPHAN_GRACE_MS = 3_600_000;
export const ORPHANS_KEY = "zentrova-local-orphans";
export const LIMITS = {
  operations: 256,
  writes: 4_000,
  bytes: 6_291_456,
  keptSteps: 100,
  keptBytes: 33_554_432,
} as const;

/** The local note editor's own storage, kept per database. */
export interface EditorStorage {
  /** The stored editor databases, each with the local database it belongs to. */
  list(): Promise<{ name: string; db: string }[]>;
  remove(name: string): Promise<void>;
}

export interface HistoryOptions {
  now?: () => number;
  newId?: () => string;
  /** "patent", "paper", "standard" or "product" for a record id. */
  recordKind?: (id: string) => string;
  /** The writes that bring a mapping row's counts and its pair's scores in line with its document (the claim chart's recount). */
  recount?: StoreUpkeep["recount"];
  editorStorage?: EditorStorage;
  storage?: Pick<Storage, "getItem" | "setItem">;
}

export interface StackTop {
  step: string;
  label: string;
  count: number;
  stackedAt: number;
  agent: { id: string; title: string } | null;
  app: null;
}

type StepAnswer = {
  status: "gone" | "applied" | "refused";
  label?: string;
  renamed?: Rename[];
  reason?: string;
  message?: string;
  next: StackTop | null;
};

class Refusal extends Error {
  constructor(
    readonly reason: "expired" | "too-large" | "changed" | "failed",
    message: string,
  ) {
    super(message);
  }
}

const rows = (value: unknown): Row[] => (Array.isArray(value) ? value.filter(isRow) : []);
const trashed = (entry: { deletedAt?: number | null } | undefined) => typeof entry?.deletedAt === "number";

/** Editor storage in IndexedDB: every editor database whose name carries a local id. */
export const indexedDbEditorStorage: EditorStorage = {
  async list() {
    if (typeof indexedDB === "undefined" || typeof indexedDB.databases !== "function") return [];
    const found: { name: string; db: string }[] = [];
    for (const info of await indexedDB.databases()) {
      const db = info.name?.match(/l0c[a-z0-9]{29}/)?.[0];
      if (info.name && db) found.push({ name: info.name, db });
    }
    return found;
  },
  remove: (name) =>
    new Promise((resolve, reject) => {
      const request = indexedDB.deleteDatabase(name);
      request.onsuccess = () => resolve();
      request.onerror = () => reject(request.error);
    }),
};

export class OperationHistory implements LocalHistory {
  readonly #data: LocalData;
  readonly #client: LocalStoreClient;
  readonly #now: () => number;
  readonly #newId: () => string;
  readonly #recordKind: (id: string) => string;
  readonly #options: HistoryOptions;

  constructor(data: LocalData, options: HistoryOptions = {}) {
    this.#data = data;
    this.#client = data.client;
    this.#now = options.now ?? Date.now;
    this.#newId = options.newId ?? (() => makeLocalId());
    this.#recordKind = options.recordKind ?? ((id) => (isLocalId(id) ? "product" : "patent"));
    this.#options = options;
  }

  #query<T = unknown>(db: string, name: string, params: Row = {}): Promise<T> {
    return this.#client.query<T>(db, name, params);
  }

  #mutate<T = unknown>(db: string, fnName: string, args: Row): Promise<T> {
    return this.#client.mutate<T>(db, fnName, args);
  }

  // ------------------------------------------------------------ stacks

  async getStack(db: string): Promise<{ undo: StackTop | null; redo: StackTop | null }> {
    const [undo, redo] = await Promise.all([this.#top(db, "undo"), this.#top(db, "redo")]);
    return { undo, redo };
  }

  async #top(db: string, direction: Direction): Promise<StackTop | null> {
    const wanted = direction === "undo" ? "done" : "undone";
    const skip: string[] = [];
    for (;;) {
      const state = await this.#query<Row>(db, "operations_state", { skip });
      const top = isRow(state?.[wanted]) ? (state[wanted] as Operation) : null;
      if (!top || typeof top.step !== "string" || skip.includes(top.step)) return null;
      const newest = typeof state.newest === "number" ? state.newest : null;
      if (direction === "redo" && newest !== null && !((top.changedAt ?? 0) > newest)) return null;
      const operations = (await this.#stepOperations(db, top.step)).filter((o) => o.state === wanted);
      let empty = operations.length === 0;
      if (!empty && !operations.some((o) => o.overflow)) {
        try {
          empty = (await this.#plan(db, operations, direction)).count === 0;
        } catch {
          // A damaged step still shows, so that undoing it can retire it.
        }
      }
      if (empty) {
        skip.push(top.step);
        continue;
      }
      return {
        step: top.step,
        label: await this.#label(db, operations),
        count: operations.length,
        stackedAt: Math.min(...operations.map((o) => o.stackedAt ?? Infinity)),
        agent: await this.#agent(db, operations.find((o) => typeof o.agent === "string")?.agent),
        app: null,
      };
    }
  }

  async #stepOperations(db: string, step: string): Promise<Operation[]> {
    return rows(await this.#query(db, "operations_step", { step })) as Operation[];
  }

  async #agent(db: string, id: string | undefined): Promise<{ id: string; title: string } | null> {
    if (id === undefined) return null;
    let title = this.#data.agentTitles.get(id);
    if (title === undefined) {
      const agents = rows(await this.#query(db, "agents_history", { limit: 1000 }).catch(() => []));
      title = agents.find((a) => a._id === id)?.title as string | undefined;
    }
    return { id, title: title ?? "" };
  }

  async #names(db: string, operations: Operation[]): Promise<LabelNames & { kinds: Map<string, DocKind> }> {
    const attributes = rows(await this.#query(db, "attributes_by_db"));
    const names = new Map<string, string>();
    for (const a of attributes) if (typeof a._id === "string" && typeof a.name === "string") names.set(a._id, a.name);
    for (const op of operations)
      for (const image of Array.isArray(op.images) ? op.images : [])
        if (image?.table === "attributes") {
          const name = (image.after ?? image.before)?.name;
          if (typeof name === "string" && !names.has(image.id)) names.set(image.id, name);
        }
    const kinds = new Map<string, DocKind>();
    const docNames = new Map<string, string>();
    const keys = new Set(operations.flatMap((op) => (Array.isArray(op.docs) ? op.docs.map((d) => d?.key) : [])).filter((k): k is string => typeof k === "string"));
    for (const key of keys) {
      const product = await this.#query<Row | null>(db, "product_get", { product: key });
      if (product) {
        kinds.set(key, "product");
        if (typeof product.name === "string") docNames.set(key, product.name);
        continue;
      }
      const page = await this.#query<Row | null>(db, "page_get", { page: key });
      if (page) {
        kinds.set(key, "page");
        if (typeof page.name === "string") docNames.set(key, page.name);
        continue;
      }
      const value = await this.#query<Row | null>(db, "value_get", { value: key });
      kinds.set(key, isRow(value?.value) && value.value.claim !== undefined ? "mapping" : "note");
    }
    return {
      kinds,
      attributeName: (id) => names.get(id),
      recordKind: this.#recordKind,
      docKind: (key) => kinds.get(key) ?? "note",
      docName: (key) => docNames.get(key),
    };
  }

  async #label(db: string, operations: Operation[]): Promise<string> {
    const names = await this.#names(db, operations);
    return stepLabel(operationLabel(operations[0], names), operations.length);
  }

  // ------------------------------------------------------------ planning

  async #world(db: string, names: LabelNames, trash: TrashBlock[], now = this.#now()): Promise<PlanWorld> {
    const [attributes, pages] = await Promise.all([this.#query(db, "attributes_by_db"), this.#query(db, "pages_by_db")]);
    return {
      now,
      newId: this.#newId,
      attributeName: names.attributeName,
      docKind: names.docKind,
      attributes: rows(attributes),
      pages: new Map(rows(pages).map((p) => [String(p._id), p])),
      restore: trash.length > 0 ? await this.#restoreWorld(db, trash) : undefined,
    };
  }

  /** The present rows that a restore of these trash blocks looks at, trashed ones included. */
  async #restoreWorld(db: string, blocks: TrashBlock[]): Promise<RestoreWorld> {
    const cache = new Map<string, Row | null>();
    const load = async (table: string, ids: string[]) => {
      const wanted = [...new Set(ids)].filter((id) => !cache.has(`${table}|${id}`));
      if (wanted.length === 0) return;
      const answer = await this.#query<Row>(db, "operations_rows", { table, ids: wanted, cells: [], docs: [] });
      const found = Array.isArray(answer?.rows) ? answer.rows : [];
      wanted.forEach((id, i) => cache.set(`${table}|${id}`, isRow(found[i]) ? found[i] : null));
    };
    const row = (table: string, id: string) => cache.get(`${table}|${id}`) ?? null;
    for (const block of blocks) {
      const members = texts(block[TRASH_LISTS[block.kind] ?? "records"]);
      if (KIND_TABLES[block.kind]) await load(KIND_TABLES[block.kind], members);
      await load("pages", [...texts(block.pages), ...(block.kind === "page" ? members : [])]);
    }
    const byTable = new Map<string, string[]>();
    const want = (table: string, id: unknown) => {
      if (typeof id !== "string") return;
      const ids = byTable.get(table) ?? [];
      ids.push(id);
      byTable.set(table, ids);
    };
    for (const [key, doc] of cache) {
      if (!doc) continue;
      const table = key.slice(0, key.indexOf("|"));
      if (table === "pages" && doc.type === "record" && isRow(doc.settings)) {
        const object = String(doc.settings.object ?? "product");
        want(object === "product" ? "products" : `${object}s`, doc.settings.record);
      }
      if (table === "charts") want("pages", doc.page);
      if (table === "values") want("attributes", doc.attribute);
    }
    for (const block of blocks) if (block.kind === "chart") want("pages", block.page);
    for (const [table, ids] of byTable) await load(table, ids);

    const liveNotes = new Map<string, string>();
    const liveClaims = new Map<string, string>();
    const records = new Set<string>();
    for (const [key, doc] of cache) if (key.startsWith("values|") && doc && typeof doc.record === "string") records.add(doc.record);
    for (const record of records)
      for (const value of rows(await this.#query(db, "values_by_record", { record }))) {
        const v = isRow(value.value) ? value.value : {};
        if (v.claim !== undefined) liveClaims.set(`${value.record}|${value.attribute}|${v.claim}`, String(value._id));
        else if (v.note === value._id) liveNotes.set(`${value.record}|${value.attribute}`, String(value._id));
      }
    const liveProducts = blocks.some((b) => b.kind === "product") ? rows(await this.#query(db, "products_by_db")).length : 0;
    return { row, liveProducts, liveNotes, liveClaims };
  }

  async #plan(db: string, operations: Operation[], direction: Direction, at = this.#now()): Promise<Plan> {
    const names = await this.#names(db, operations);
    const blocks = direction === "undo" ? operations.map((o) => o.trash).filter(isRow) : [];
    return planStep(operations, direction, await this.#world(db, names, blocks as TrashBlock[], at));
  }

  // ------------------------------------------------------------ undo and redo

  async step(name: string, db: string, args: Row): Promise<unknown> {
    const step = typeof args.expected === "string" ? args.expected : typeof args.step === "string" ? args.step : "";
    if (name === "operations:retire") {
      const operations = await this.#stepOperations(db, step);
      if (operations.length > 0) await this.#mutate(db, "operations:retire", { operations: operations.map((o) => o._id) });
      return null;
    }
    return this.#run(db, step, name === "operations:undo" ? "undo" : "redo");
  }

  async #next(db: string, direction: Direction): Promise<StackTop | null> {
    return direction === "undo" ? (await this.getStack(db)).undo : (await this.getStack(db)).redo;
  }

  async #run(db: string, step: string, direction: Direction): Promise<StepAnswer> {
    const expected = direction === "undo" ? "done" : "undone";
    const all = await this.#stepOperations(db, step);
    if (all.length === 0) return { status: "gone", next: await this.#next(db, direction) };
    const operations = all.filter((o) => o.state === expected);
    if (operations.length === 0) return { status: "applied", next: await this.#next(db, direction) };
    const state = await this.#query<Row>(db, "operations_state", { skip: [] });
    const newest = typeof state?.newest === "number" ? state.newest : -Infinity;
    if (direction === "redo" && !operations.some((o) => (o.changedAt ?? 0) > newest)) return { status: "gone", next: await this.#next(db, direction) };

    let label = "Change";
    try {
      label = await this.#label(db, operations);
    } catch {
      // The label is only for showing; a step that cannot be read still refuses below.
    }
    try {
      // Stacked times may run ahead of the clock; a change must land after every one of them to stay redoable.
      const answer = await this.#attempt(db, step, direction, operations, label, Math.max(this.#now(), newest + 1));
      if (answer) return answer;
    } catch (error) {
      if (!(error instanceof Refusal)) {
        console.error(LOG.failed(direction, db, step), error);
        error = new Refusal("failed", REFUSALS.failed);
      }
      const refusal = error as Refusal;
      console.warn(LOG.refused(direction, db, step, refusal.reason));
      await this.#mutate(db, "operations:retire", { operations: all.map((o) => o._id) }).catch((e) => console.error(LOG.failed(direction, db, step), e));
      return { status: "refused", reason: refusal.reason, label, message: refusal.message, next: await this.#next(db, direction) };
    }
    return { status: "applied", next: await this.#next(db, direction) };
  }

  /** Plans and applies; null when the step turned out to be done already. */
  async #attempt(db: string, step: string, direction: Direction, operations: Operation[], label: string, at: number): Promise<StepAnswer | null> {
    let plan: Plan | null = null;
    let conflict: string | null = null;
    try {
      plan = await this.#plan(db, operations, direction, at);
    } catch (error) {
      // A conflict is reported after the age and size checks; anything else is a failure.
      if (!(error instanceof PlanConflict)) throw error;
      conflict = error.message;
    }
    const now = this.#now();
    const earliest = Math.min(...operations.map((o) => o.stackedAt ?? now));
    if (now - earliest > DAY_MS) throw new Refusal("expired", REFUSALS.expired);
    const bytes = operations.reduce((sum, o) => sum + (typeof o.size === "number" ? o.size : 0), 0);
    if (operations.length > LIMITS.operations || operations.some((o) => o.overflow) || (plan?.count ?? 0) > LIMITS.writes || bytes > LIMITS.bytes)
      throw new Refusal("too-large", REFUSALS.tooLarge(direction));
    if (conflict !== null || !plan) throw new Refusal("changed", conflict ?? REFUSALS.failed);

    const event = STEP_EVENTS[direction];
    const answer = await this.#mutate<Row>(db, "operations:apply", {
      writes: plan.writes,
      event: { action: event.action, category: "database", description: `${event.verb} "${label}"`, resource_type: "operation", resource_id: step },
    });
    if (answer?.status === "conflict") {
      const expected = direction === "undo" ? "done" : "undone";
      const still = (await this.#stepOperations(db, step)).some((o) => o.state === expected);
      if (still) throw new Refusal("changed", typeof answer.reason === "string" ? answer.reason : REFUSALS.failed);
      return null;
    }
    await this.#rescore(db, plan.mappings);
    return { status: "applied", label, renamed: plan.renamed, next: await this.#next(db, direction) };
  }

  async #rescore(db: string, mappings: string[]): Promise<void> {
    const recount = this.#options.recount;
    if (!recount || mappings.length === 0) return;
    try {
      const documentOf = (id: string) => async () => {
        const content = await this.#query(db, "note_snapshot", { id });
        return isRow(content) && "content" in content ? content.content : content;
      };
      for (const id of mappings) await this.#client.recountMapping(db, id, documentOf(id), recount);
    } catch (error) {
      console.warn(LOG.rescoring, error);
    }
  }

  // ------------------------------------------------------------ trash

  async trash(name: string, args: Row): Promise<unknown> {
    if (name === "operations:purgeMany") return this.#empty();
    const operation = typeof args.operation === "string" ? args.operation : "";
    const members = Array.isArray(args.members) ? texts(args.members) : undefined;
    if (name === "operations:restore") return this.#restore(operation, members);
    return this.#purgeOne(operation, members);
  }

  #gone(): never {
    throw new Error(TRASH_REFUSALS.gone);
  }

  /** A trash entry of a live database, as the store holds it now. */
  async #entry(operation: string): Promise<{ db: string; op: Operation & { trash: TrashBlock; deletedAt: number } }> {
    const colon = operation.lastIndexOf(":");
    const db = operation.slice(0, colon);
    if (colon <= 0 || !this.#data.infos.has(db) || this.#data.isTrashed(db)) this.#gone();
    const id = operation.slice(colon + 1);
    const op = rows(await this.#query(db, "operations_trash")).find((o) => o._id === id) as Operation | undefined;
    if (!op || !isRow(op.trash) || typeof op.deletedAt !== "number" || op.finalizingAt !== undefined) this.#gone();
    return { db, op: op as Operation & { trash: TrashBlock; deletedAt: number } };
  }

  async #restore(operation: string, members: string[] | undefined): Promise<unknown> {
    const database = this.#data.infos.get(operation);
    if (database) {
      if (!trashed(database)) this.#gone();
      const answer = await this.#client.restoreDatabase(operation);
      return { kind: "database", restored: 1, moved: isRow(answer) ? answer.moved === true : false };
    }
    const folder = this.#data.folders.find((f) => f.id === operation);
    if (folder) {
      if (!trashed(folder)) this.#gone();
      if (members && !members.includes(operation)) {
        const chosen = this.#registryMembers(members);
        if (chosen.length === 0) this.#gone();
        let moved = false;
        for (const item of chosen) {
          const answer = item.folder ? await this.#client.restoreFolder(item.id) : await this.#client.restoreDatabase(item.id);
          moved ||= isRow(answer) && answer.moved === true;
        }
        return { kind: "folder", restored: chosen.length, moved };
      }
      const at = folder.deletedAt;
      const together = this.#data.folders.filter((f) => f.deletedAt === at).length + this.#data.databases.filter((d) => d.deletedAt === at).length;
      const answer = await this.#client.restoreFolder(operation);
      return { kind: "folder", restored: together, moved: isRow(answer) && answer.moved === true };
    }

    const { db, op } = await this.#entry(operation);
    const all = texts(op.trash[TRASH_LISTS[op.trash.kind] ?? "records"]);
    const chosen = members ? all.filter((id) => members.includes(id)) : all;
    if (chosen.length === 0) this.#gone();
    const names = await this.#names(db, []);
    const world = await this.#world(db, names, [op.trash]);
    const out = new Writes();
    let pages: string[];
    try {
      pages = restoreTrash(out, op.trash, op.deletedAt, chosen, world);
    } catch (error) {
      if (error instanceof PlanConflict) throw new Error(error.message);
      throw error;
    }
    const split = splitBlock(op.trash, new Set(chosen)).kept;
    const kept = split && { ...split, pages: texts(split.pages).filter((p) => !pages.includes(p)) };
    out.add(
      kept
        ? { kind: "operation", id: op._id, expect: { deletedAt: op.deletedAt, finalizingAt: null }, doc: { ...op, trash: kept, label: trashLabel(kept) } }
        : { kind: "operation", id: op._id, expect: { deletedAt: op.deletedAt, finalizingAt: null } },
    );
    const plan = out.plan();
    const label = op.label || trashLabel(op.trash);
    const answer = await this.#mutate<Row>(db, "operations:apply", {
      writes: plan.writes,
      event: {
        action: RESTORE_ACTIONS[op.trash.kind] ?? "restore_page",
        category: "database",
        description: `Restored "${label}" from the trash`,
        resource_type: "operation",
        resource_id: op._id,
      },
    });
    if (answer?.status === "conflict") throw new Error(typeof answer.reason === "string" ? answer.reason : TRASH_REFUSALS.gone);
    await this.#rescore(db, plan.mappings);
    const result: Row = { kind: op.trash.kind, restored: chosen.length, moved: false };
    if (plan.renamed.length > 0) result.renamed = plan.renamed;
    return result;
  }

  /** Databases and folders named among `members` that are in the trash. */
  #registryMembers(members: string[]): { id: string; folder: boolean; deletedAt: number }[] {
    const found: { id: string; folder: boolean; deletedAt: number }[] = [];
    for (const id of members) {
      const folder = this.#data.folders.find((f) => f.id === id);
      const database = this.#data.infos.get(id);
      if (folder && trashed(folder)) found.push({ id, folder: true, deletedAt: folder.deletedAt as number });
      else if (database && trashed(database)) found.push({ id, folder: false, deletedAt: database.deletedAt as number });
    }
    return found;
  }

  async #purgeOne(operation: string, members: string[] | undefined): Promise<null> {
    const database = this.#data.infos.get(operation);
    if (database) {
      if (!trashed(database)) this.#gone();
      await this.#client.purgeDatabase(operation, database.deletedAt as number);
      return null;
    }
    const folder = this.#data.folders.find((f) => f.id === operation);
    if (folder) {
      if (!trashed(folder)) this.#gone();
      if (members && !members.includes(operation)) {
        for (const item of this.#registryMembers(members).filter((m) => !m.folder)) await this.#client.purgeDatabase(item.id, item.deletedAt);
      } else await this.#client.purgeFolder(operation, folder.deletedAt as number);
      return null;
    }
    const { db, op } = await this.#entry(operation);
    if (members && members.length === 0) return null;
    const all = texts(op.trash[TRASH_LISTS[op.trash.kind] ?? "records"]);
    const chosen = members ? all.filter((id) => members.includes(id)) : all;
    if (members && chosen.length === 0) return null;
    let target = op._id;
    const { purged, kept } = splitBlock(op.trash, new Set(chosen));
    if (kept) {
      // The purged part becomes an entry of its own, so finalising it leaves the rest in the trash.
      target = this.#newId();
      const { step: _s, state: _t, stackedAt: _a, ...rest } = op;
      const answer = await this.#mutate<Row>(db, "operations:apply", {
        writes: [
          { kind: "operation", id: target, expect: null, doc: { ...rest, _id: target, trash: purged, label: trashLabel(purged) } },
          { kind: "operation", id: op._id, expect: { deletedAt: op.deletedAt, finalizingAt: null }, doc: { ...op, trash: kept, label: trashLabel(kept) } },
        ],
      });
      if (answer?.status === "conflict") this.#gone();
    }
    await this.#mutate(db, "operations:finalize", { operation: target, fence: op.deletedAt });
    return null;
  }

  /** Trashed databases and folders that went to the trash on their own, not with a trashed parent. */
  #trashedTops(before = Infinity): { id: string; folder: boolean; deletedAt: number }[] {
    const folders = new Map(this.#data.folders.map((f) => [f.id, f]));
    const alone = (parent: string | null | undefined, at: number) => !parent || folders.get(parent)?.deletedAt !== at;
    return [
      ...this.#data.folders.filter((f) => trashed(f) && alone(f.parent, f.deletedAt as number)).map((f) => ({ id: f.id, folder: true, deletedAt: f.deletedAt as number })),
      ...this.#data.databases.filter((d) => trashed(d) && alone(d.parent, d.deletedAt as number)).map((d) => ({ id: d.id, folder: false, deletedAt: d.deletedAt as number })),
    ].filter((t) => t.deletedAt <= before);
  }

  async #purgeTop(top: { id: string; folder: boolean; deletedAt: number }): Promise<void> {
    if (top.folder) await this.#client.purgeFolder(top.id, top.deletedAt);
    else await this.#client.purgeDatabase(top.id, top.deletedAt);
  }

  #liveDatabases(): string[] {
    return this.#data.databases.filter((d) => !trashed(d)).map((d) => d.id);
  }

  async #empty(): Promise<null> {
    for (const db of this.#liveDatabases()) {
      let entries: Row[] = [];
      try {
        entries = rows(await this.#query(db, "operations_trash"));
      } catch (error) {
        console.warn(LOG.emptySkipped(db), error);
      }
      for (const entry of entries) {
        if (entry.finalizingAt !== undefined && entry.finalizingAt !== null) continue;
        try {
          await this.#mutate(db, "operations:finalize", { operation: entry._id, fence: entry.deletedAt });
        } catch (error) {
          console.warn(LOG.emptySkipped(String(entry._id)), error);
        }
      }
    }
    for (const top of this.#trashedTops())
      await this.#purgeTop(top).catch((error) => console.warn(LOG.purgeSkipped(top.id), error));
    return null;
  }

  // ------------------------------------------------------------ upkeep

  async purge(): Promise<void> {
    const before = this.#now() - WEEK_MS;
    for (const db of this.#liveDatabases()) {
      try {
        for (const entry of rows(await this.#query(db, "operations_due", { before })))
          await this.#mutate(db, "operations:finalize", { operation: entry._id, fence: entry.deletedAt });
        await this.trim(db);
      } catch (error) {
        console.warn(LOG.purgeFailed(db), error);
      }
    }
    for (const top of this.#trashedTops(before)) await this.#purgeTop(top).catch((error) => console.warn(LOG.purgeFailed(top.id), error));
    await this.#sweepOrphans().catch((error) => console.warn(LOG.orphanSweep, error));
  }

  async #sweepOrphans(): Promise<void> {
    const editor = this.#options.editorStorage ?? indexedDbEditorStorage;
    const storage = this.#options.storage ?? (typeof localStorage === "undefined" ? undefined : localStorage);
    const now = this.#now();
    let seen: Record<string, number> = {};
    try {
      const stored = JSON.parse(storage?.getItem(ORPHANS_KEY) ?? "{}");
      if (isRow(stored)) seen = stored as Record<string, number>;
    } catch {
      seen = {};
    }
    const next: Record<string, number> = {};
    for (const { name, db } of await editor.list()) {
      if (this.#data.infos.has(db)) continue;
      const first = typeof seen[name] === "number" ? seen[name] : now;
      if (now - first >= ORPHAN_GRACE_MS) await editor.remove(name);
      else next[name] = first;
    }
    storage?.setItem(ORPHANS_KEY, JSON.stringify(next));
  }

  async trim(db: string): Promise<void> {
    const summaries = rows(await this.#query(db, "operations_steps"));
    const steps = new Map<string, { stackedAt: number; changedAt: number; size: number; operations: string[]; undone: boolean }>();
    let newest = -Infinity;
    for (const s of summaries) {
      const step = String(s.step);
      const stackedAt = Number(s.stackedAt) || 0;
      newest = Math.max(newest, stackedAt);
      const group = steps.get(step) ?? { stackedAt, changedAt: 0, size: 0, operations: [], undone: true };
      group.stackedAt = Math.min(group.stackedAt, stackedAt);
      group.changedAt = Math.max(group.changedAt, Number(s.changedAt) || 0);
      group.size += Number(s.size) || 0;
      group.operations.push(...texts(s.operations));
      group.undone &&= s.state === "undone";
      steps.set(step, group);
    }
    const now = this.#now();
    let kept = 0;
    let bytes = 0;
    const retired: string[] = [];
    for (const group of [...steps.values()].sort((a, b) => b.stackedAt - a.stackedAt)) {
      const keep =
        kept < LIMITS.keptSteps &&
        bytes + group.size <= LIMITS.keptBytes &&
        now - group.stackedAt <= DAY_MS &&
        group.operations.length <= LIMITS.operations &&
        !(group.undone && group.changedAt < newest);
      if (keep) {
        kept += 1;
        bytes += group.size;
      } else retired.push(...group.operations);
    }
    if (retired.length > 0) await this.#client.mutate(db, "operations:retire", { operations: retired }, { silent: true });
  }
}

/** A trash block cut in two: the chosen members with what hangs on them, and the rest (null when nothing is left). */
export function splitBlock(trash: TrashBlock, chosen: Set<string>): { purged: TrashBlock; kept: TrashBlock | null } {
  const list = TRASH_LISTS[trash.kind] ?? "records";
  const members = texts(trash[list]);
  const rest = members.filter((id) => !chosen.has(id));
  const names = texts(trash.names);
  const namesOf = (ids: string[]) => names.filter((_, i) => i < members.length && ids.includes(members[i])).slice(0, 5);
  const fragments = Array.isArray(trash.fragments) ? trash.fragments.filter(isRow) : [];
  const mine = (f: Row) => fragmentOf(f, chosen);
  const purged: TrashBlock = {
    ...trash,
    [list]: members.filter((id) => chosen.has(id)),
    names: namesOf([...chosen]),
    // Record pages go with their records when those are finalised; the rest keeps them.
    pages: [],
    fragments: fragments.filter(mine),
  };
  if (rest.length === 0) return { purged: trash, kept: null };
  const kept: TrashBlock = { ...trash, [list]: rest, names: namesOf(rest), fragments: fragments.filter((f) => !mine(f)) };
  return { purged, kept };
}

export type { Write };
