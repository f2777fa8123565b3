import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeOplog } from "../../test/fakeOplog";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../../test/fakeStore";
import { LocalData } from "../localData";
import { LocalStoreClient } from "../storeClient";
import { DAY_MS, OperationHistory, ORPHANS_KEY, WEEK_MS, type EditorStorage } from "./operationHistory";
import { trashRows } from "./trashRows";

type Row = Record<string, unknown>;

const DB = lid("d1");
const GONE_DB = lid("d2");
const LOOSE_DB = lid("d3");
const FOLDER = lid("f1");
const INNER = lid("f2");
const PRODUCT = lid("pr1");
const PRODUCT2 = lid("pr2");
const PAGE = lid("pg1");
const ATTR = lid("at1");
const NOW = 10 * WEEK_MS;

let store: FakeStore;
let oplog: FakeOplog;
let data: LocalData;
let history: OperationHistory;
let warnings: string[];
let editor: EditorStorage & { names: { name: string; db: string }[]; removed: string[] };
let storage: Map<string, string>;

async function start() {
  data = new LocalData(new LocalStoreClient());
  await data.refresh();
  history = new OperationHistory(data, {
    now: () => oplog.now,
    newId: () => oplog.id("n"),
    editorStorage: editor,
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
  });
}

beforeEach(async () => {
  store = installFakeStore();
  store.databases = [
    databaseEntry(DB, { name: "Alpha" }),
    databaseEntry(GONE_DB, { name: "Beta", parent: FOLDER, deletedAt: NOW - WEEK_MS - 1 }),
    databaseEntry(LOOSE_DB, { name: "Gamma", parent: null, deletedAt: NOW - 5 }),
  ];
  store.folders = [
    { id: FOLDER, name: "Old", parent: null, createdAt: 1, updatedAt: 1, deletedAt: NOW - WEEK_MS - 1 },
    { id: INNER, name: "Inner", parent: FOLDER, createdAt: 1, updatedAt: 1, deletedAt: NOW - WEEK_MS - 1 },
  ];
  oplog = new FakeOplog(DB, store);
  oplog.now = NOW;
  oplog.put("attributes", { _id: ATTR, name: "Status", object: "patent" });
  oplog.put("products", { _id: PRODUCT, name: "Drill" });
  oplog.put("products", { _id: PRODUCT2, name: "Saw" });
  warnings = [];
  storage = new Map();
  editor = { names: [], removed: [], list: async () => editor.names, remove: async (name) => void editor.removed.push(name) };
  vi.spyOn(console, "warn").mockImplementation((message: string) => void warnings.push(message));
  await start();
});

const restore = (operation: string, members?: string[]) => history.trash("operations:restore", members ? { operation, members } : { operation });
const purge = (operation: string, members?: string[]) => history.trash("operations:purge", members ? { operation, members } : { operation });
const entryOf = (op: Row) => `${DB}:${op._id}`;

describe("restoring from the trash", () => {
  const recordPage = (id: string, record: string, object = "product") => oplog.put("pages", { _id: id, name: "Record", type: "record", settings: { object, record } });

  it.each<[string, () => Row, string]>([
    ["a record page whose product is gone", () => (recordPage(PAGE, lid("prX")), oplog.trash(null, "page", "pages", [PAGE])), "The product was deleted permanently."],
    ["a record page whose product is trashed", () => (recordPage(PAGE, PRODUCT), oplog.trash(null, "product", "products", [PRODUCT]), oplog.trash(null, "page", "pages", [PAGE])), "Restore the product first."],
    [
      "a record page whose patent is trashed",
      () => (oplog.put("patents", { pub: "EP1", deletedAt: 3 }), recordPage(PAGE, "EP1", "patent"), oplog.trash(null, "page", "pages", [PAGE])),
      "Restore the patent first.",
    ],
    ["a chart whose dashboard is gone", () => (oplog.put("charts", { _id: "c1", page: lid("pgX") }), oplog.trash(null, "chart", "charts", ["c1"])), "The dashboard was deleted permanently."],
    [
      "a chart whose dashboard is trashed",
      () => (oplog.put("pages", { _id: PAGE, name: "Board" }), oplog.put("charts", { _id: "c1", page: PAGE }), oplog.trash(null, "page", "pages", [PAGE]), oplog.trash(null, "chart", "charts", ["c1"])),
      "Restore the dashboard first.",
    ],
    [
      "a note whose attribute is trashed",
      () => (oplog.put("values", { _id: "n1", record: "EP1", attribute: ATTR, value: { note: "n1" } }), oplog.trash(null, "attribute", "attributes", [ATTR]), oplog.trash(null, "note", "values", ["n1"])),
      "Restore the attribute first.",
    ],
    ["a second page for a record", () => (recordPage(lid("pg2"), PRODUCT), recordPage(PAGE, PRODUCT), oplog.trash(null, "page", "pages", [PAGE])), "This record already has a page."],
    [
      "the 1,001st product",
      () => {
        for (let i = 0; i < 999; i++) oplog.put("products", { _id: lid(`px${i}`), name: `P${i}` });
        return oplog.trash(null, "product", "products", [PRODUCT]);
      },
      "Restoring these products would take this database past 1,000 products.",
    ],
    [
      "a note whose cell has a newer one",
      () => (oplog.put("values", { _id: "n1", record: "EP1", attribute: ATTR, value: { note: "n1" } }), oplog.put("values", { _id: "n2", record: "EP1", attribute: ATTR, value: { note: "n2" } }), oplog.trash(null, "note", "values", ["n1"])),
      "This cell already has a newer note.",
    ],
    [
      "a claim mapped again",
      () => (oplog.put("values", { _id: "m1", record: "EP1", attribute: ATTR, value: { claim: 2 } }), oplog.put("values", { _id: "m2", record: "EP1", attribute: ATTR, value: { claim: 2 } }), oplog.trash(null, "mapping", "values", ["m1"])),
      "This claim was mapped again since it was deleted.",
    ],
  ])("refuses %s", async (_, arrange, message) => {
    const entry = arrange();
    await data.refresh();
    await expect(restore(entryOf(entry))).rejects.toThrow(message);
    expect(oplog.operations.has(entry._id as string)).toBe(true);
  });

  it("brings chosen members back with their pages and leaves the rest as a smaller entry", async () => {
    recordPage(PAGE, PRODUCT);
    recordPage(lid("pg2"), PRODUCT2);
    const entry = oplog.trash("s1", "product", "products", [PRODUCT, PRODUCT2], { pages: [PAGE, lid("pg2")] }, ["Drill", "Saw"]);
    entry.label = "Delete 2 products";
    await data.refresh();
    expect(await restore(entryOf(entry), [PRODUCT])).toEqual({ kind: "product", restored: 1, moved: false });
    expect(oplog.table("products").get(PRODUCT)!.deletedAt).toBeUndefined();
    expect(oplog.table("pages").get(PAGE)!.deletedAt).toBeUndefined();
    expect(oplog.table("pages").get(lid("pg2"))!.deletedAt).toBe(entry.deletedAt);
    expect(oplog.operations.get(entry._id as string)).toMatchObject({ label: "Delete product Saw", trash: { products: [PRODUCT2], names: ["Saw"] } });
    expect(oplog.applied[0].event).toEqual({ action: "restore_product", category: "database", description: 'Restored "Delete 2 products" from the trash', resource_type: "operation", resource_id: entry._id });

    expect(await restore(entryOf(entry))).toMatchObject({ restored: 1 });
    expect(oplog.operations.has(entry._id as string)).toBe(false);
    await expect(restore(entryOf(entry))).rejects.toThrow("That item is no longer in the trash.");
  });

  it("renames a restored attribute whose name was taken meanwhile", async () => {
    const entry = oplog.trash(null, "attribute", "attributes", [ATTR], {}, ["Status"]);
    oplog.put("attributes", { _id: lid("at2"), name: "Status", object: "patent" });
    await data.refresh();
    expect(await restore(entryOf(entry))).toEqual({ kind: "attribute", restored: 1, moved: false, renamed: [{ from: "Status", to: "Status 2" }] });
    expect(oplog.applied[0].event).toMatchObject({ action: "restore_field" });
  });

  it("restores databases and folders through the registry, without an event", async () => {
    store.bridge.answers.local_db_restore = () => ({ moved: true });
    expect(await restore(LOOSE_DB)).toEqual({ kind: "database", restored: 1, moved: true });
    await expect(restore(DB)).rejects.toThrow("That item is no longer in the trash.");
    expect(await restore(FOLDER)).toEqual({ kind: "folder", restored: 3, moved: false });
    expect(await restore(FOLDER, [GONE_DB])).toEqual({ kind: "folder", restored: 1, moved: true });
    await expect(restore(FOLDER, [DB])).rejects.toThrow("That item is no longer in the trash.");
    expect(store.bridge.calls.filter((c) => c.command.startsWith("local_") && c.command.includes("restore")).map((c) => [c.command, (c.args as Row).id])).toEqual([
      ["local_db_restore", LOOSE_DB],
      ["local_folder_restore", FOLDER],
      ["local_db_restore", GONE_DB],
    ]);
    expect(oplog.applied).toEqual([]);
  });
});

describe("purging", () => {
  it("splits an entry by members, finalises the purged part and keeps the rest under its id", async () => {
    const entry = oplog.trash("s1", "product", "products", [PRODUCT, PRODUCT2], {}, ["Drill", "Saw"]);
    await data.refresh();
    expect(await purge(entryOf(entry), [])).toBeNull();
    expect(store.mutated()).toEqual([]);
    await purge(entryOf(entry), [PRODUCT]);
    const [apply, finalize] = store.mutated();
    expect(apply.fnName).toBe("operations:apply");
    const [purged, kept] = apply.args.writes as Row[];
    expect(purged).toMatchObject({ kind: "operation", expect: null, doc: { trash: { products: [PRODUCT] }, label: "Delete product Drill" } });
    expect((purged.doc as Row).step).toBeUndefined();
    expect(kept).toMatchObject({ id: entry._id, doc: { trash: { products: [PRODUCT2] }, label: "Delete product Saw", step: "s1" } });
    expect(finalize).toMatchObject({ fnName: "operations:finalize", args: { operation: purged.id, fence: entry.deletedAt } });
    expect(oplog.table("products").has(PRODUCT)).toBe(false);
    expect(oplog.table("products").get(PRODUCT2)!.deletedAt).toBe(entry.deletedAt);
  });

  it("purges databases and folders with their trash time as the fence", async () => {
    await purge(LOOSE_DB);
    await purge(FOLDER, [GONE_DB]);
    await purge(FOLDER);
    await expect(purge(DB)).rejects.toThrow("That item is no longer in the trash.");
    expect(store.bridge.calls.filter((c) => c.command.endsWith("_purge")).map((c) => [c.command, c.args])).toEqual([
      ["local_db_purge", { id: LOOSE_DB, fence: NOW - 5 }],
      ["local_db_purge", { id: GONE_DB, fence: NOW - WEEK_MS - 1 }],
      ["local_folder_purge", { id: FOLDER, fence: NOW - WEEK_MS - 1 }],
    ]);
  });

  it("empties everything, going on past failures", async () => {
    const first = oplog.trash(null, "product", "products", [PRODUCT]);
    const second = oplog.trash(null, "product", "products", [PRODUCT2]);
    const finalize = store.mutations.get("operations:finalize") as (args: Row) => unknown;
    store.mutations.set("operations:finalize", (args) => {
      if (args.operation === second._id) throw { kind: "sqlite", message: "locked" };
      return finalize(args);
    });
    store.bridge.answers.local_folder_purge = () => {
      throw { kind: "io", message: "busy" };
    };
    await history.trash("operations:purgeMany", {});
    expect(oplog.operations.has(first._id as string)).toBe(false);
    expect(warnings).toContain(`[local operations] empty skipped ${second._id}`);
    expect(warnings).toContain(`[local operations] purge skipped ${FOLDER}`);
    // Beta and Inner went with their folder, so only the folder and Gamma are purged on their own.
    expect(store.bridge.calls.filter((c) => c.command.endsWith("_purge")).map((c) => (c.args as Row).id)).toEqual([FOLDER, LOOSE_DB]);
  });
});

describe("automatic purge", () => {
  it("finalises week-old entries, purges week-old trash and sweeps orphaned editor storage after an hour", async () => {
    const old = oplog.trash(null, "product", "products", [PRODUCT]);
    old.deletedAt = NOW - WEEK_MS;
    oplog.table("products").get(PRODUCT)!.deletedAt = NOW - WEEK_MS;
    const fresh = oplog.trash(null, "product", "products", [PRODUCT2]);
    editor.names = [
      { name: `notes-${DB}`, db: DB },
      { name: `notes-${lid("zz")}`, db: lid("zz") },
      { name: `notes-${lid("yy")}`, db: lid("yy") },
    ];
    storage.set(ORPHANS_KEY, JSON.stringify({ [`notes-${lid("yy")}`]: NOW - 3_600_000 }));
    await history.purge();
    expect(oplog.operations.has(old._id as string)).toBe(false);
    expect(oplog.operations.has(fresh._id as string)).toBe(true);
    expect(store.bridge.calls.filter((c) => c.command.endsWith("_purge")).map((c) => (c.args as Row).id)).toEqual([FOLDER]);
    expect(editor.removed).toEqual([`notes-${lid("yy")}`]);
    expect(JSON.parse(storage.get(ORPHANS_KEY)!)).toEqual({ [`notes-${lid("zz")}`]: NOW });

    editor.list = async () => {
      throw new Error("blocked");
    };
    store.answer(DB, "operations_due", () => {
      throw { kind: "sqlite", message: "locked" };
    });
    await history.purge();
    expect(warnings).toEqual(expect.arrayContaining([`[local operations] purge failed for ${DB}`, "[local operations] orphan sweep failed"]));
  });

  it.each<[string, (steps: Row[]) => void, string[]]>([
    ["keeps the newest 100 steps", (steps) => steps.push(...Array.from({ length: 100 }, (_, i) => ({ step: `n${i}`, stackedAt: NOW - i, size: 10, operations: [`n${i}`] }))), ["old"]],
    ["stops before 32 MiB", (steps) => steps.push({ step: "big", stackedAt: NOW, size: 33_554_432 - 5, operations: ["big"] }), ["old"]],
    ["lets go of steps older than a day", (steps) => (steps[0].stackedAt = NOW - 25 * 3_600_000), ["old"]],
    ["keeps a step of exactly a day", (steps) => (steps[0].stackedAt = NOW - DAY_MS), []],
    ["lets go of a step of 257 operations", (steps) => (steps[0].operations = Array.from({ length: 257 }, (_, i) => `o${i}`)), Array.from({ length: 257 }, (_, i) => `o${i}`)],
    ["lets go of a step undone before the newest change", (steps) => steps.push({ step: "u", state: "undone", stackedAt: NOW - 200, changedAt: NOW - 150, size: 1, operations: ["u"] }), ["u"]],
  ])("trims the undo history: %s", async (_, arrange, retired) => {
    const steps: Row[] = [{ step: "old", state: "done", stackedAt: NOW - 100, changedAt: NOW - 100, size: 10, operations: ["old"] }];
    arrange(steps);
    store.answer(DB, "operations_steps", steps);
    await history.trim(DB);
    const retire = store.mutated().find((m) => m.fnName === "operations:retire");
    expect(retire?.args.operations ?? []).toEqual(retired);
  });
});

describe("trash rows", () => {
  it("lists what went to the trash on its own, newest first, with entries of live databases only", async () => {
    oplog.store.answer(DB, "agents_history", [{ _id: "g1", title: "Researcher" }]);
    const entry = oplog.trash("s1", "product", "products", [PRODUCT, PRODUCT2], {}, ["Drill", "Saw"]);
    Object.assign(entry, { label: "Delete 2 products", agent: "g1", cause: "undo" });
    await data.refresh();
    // What a trashed database held is in the trash only through the database itself.
    data.trashEntries.set(LOOSE_DB, [{ _id: "inside", trash: { kind: "page", pages: ["x"] }, deletedAt: NOW + 1 }]);
    const common = { user: "", app: null, local: true };
    expect(trashRows(data)).toEqual([
      {
        _id: `${DB}:${entry._id}`,
        kind: "product",
        label: "Delete 2 products",
        count: 2,
        names: ["Drill", "Saw"],
        database: { id: DB, name: "Alpha" },
        folder: null,
        agent: { id: "g1", title: "Researcher" },
        cause: "undo",
        deletedAt: NOW,
        purgeAt: NOW + WEEK_MS,
        step: "s1",
        ...common,
      },
      {
        _id: LOOSE_DB,
        kind: "database",
        label: "Delete database Gamma",
        count: 1,
        names: ["Gamma"],
        database: { id: LOOSE_DB, name: "Gamma" },
        folder: null,
        agent: null,
        cause: null,
        deletedAt: NOW - 5,
        purgeAt: NOW - 5 + WEEK_MS,
        step: null,
        ...common,
      },
      {
        _id: FOLDER,
        kind: "folder",
        label: "Delete folder Old",
        count: 3,
        names: ["Old"],
        database: null,
        folder: null,
        agent: null,
        cause: null,
        deletedAt: NOW - WEEK_MS - 1,
        purgeAt: NOW - 1,
        step: null,
        ...common,
      },
    ]);
  });

  it("keeps one snapshot until local data changes", async () => {
    const { libraryActions: _unused, createLibraryActions } = await import("../libraryActions");
    const list = createLibraryActions({} as never, data).trash;
    const first = list.snapshot();
    expect(list.snapshot()).toBe(first);
    const seen = new Promise<void>((resolve) => list.subscribe(resolve));
    oplog.trash(null, "chart", "charts", [oplog.put("charts", { _id: "c1", page: PAGE })._id as string]);
    await data.scanTrash(DB);
    await seen;
    expect(list.snapshot()).not.toBe(first);
    expect(list.snapshot()[0]).toMatchObject({ kind: "chart", label: "trash chart" });
  });
});
