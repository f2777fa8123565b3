import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../test/fakeStore";
import { LOCAL_REFUSAL } from "./errors";
import { emptyHistory } from "./history";
import { LocalData } from "./localData";
import { LocalRouter } from "./router";
import { LocalStoreClient } from "./storeClient";
import type { LocalWriteOptions } from "./writes";

type Row = Record<string, unknown>;

const DB = lid("d1");
const BIN = lid("d2");
const FOLDER = lid("f1");
const FOLDER2 = lid("f2");
const TAG = lid("t1");
const PRODUCT = lid("p1");

let store: FakeStore;
let data: LocalData;
let router: LocalRouter;
let cloud: FakeCloud;
let historyCalls: unknown[][];
let draw: number;
let warnings: string[];

async function setUp(write: LocalWriteOptions = {}) {
  data = new LocalData(new LocalStoreClient(), {
    history: {
      ...emptyHistory,
      trash: async (name, args) => void historyCalls.push(["trash", name, args]),
      step: async (name, db, args) => (historyCalls.push(["step", name, db, args]), { status: "done" }),
      trim: async (db) => void historyCalls.push(["trim", db]),
    },
    random: () => draw,
  });
  router = new LocalRouter(data, { write });
  router.attachCloud(cloud);
  await data.refresh();
}

beforeEach(async () => {
  store = installFakeStore();
  store.databases = [databaseEntry(DB), databaseEntry(BIN, { deletedAt: 99 })];
  store.folders = [
    { id: FOLDER, name: "Mine", parent: null, createdAt: 1, updatedAt: 1, deletedAt: null },
    { id: FOLDER2, name: "Also", parent: null, createdAt: 1, updatedAt: 1, deletedAt: null },
  ];
  store.tags = [{ id: TAG, name: "Hot", color: "red", databases: [DB], createdAt: 1, updatedAt: 1 }];
  store.answer(DB, "products_by_db", [{ _id: PRODUCT, name: "Old" }]);
  cloud = new FakeCloud();
  historyCalls = [];
  draw = 0.5;
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((message: string) => void warnings.push(message));
  await setUp();
});

const commands = (name: string) => store.bridge.namesCalled(name) as Row[];

describe("routeMutation", () => {
  const local = { kind: "local", key: "" };
  const reject = (reason: string) => ({ kind: "reject", reason });
  it.each<[string, Row, unknown]>([
    ["operations:restore", { operation: `${DB}:op1` }, local],
    ["operations:purge", { operation: "cloudop" }, { kind: "cloud" }],
    ["operations:purgeMany", {}, local],
    ["folders:move", { folder: "cloudfolder", destination: FOLDER }, reject("Device-local and shared folders cannot be changed in one call.")],
    ["folders:move", { folder: FOLDER2, destination: FOLDER }, local],
    ["folders:move", { folder: FOLDER2, destination: "library" }, local],
    ["folders:removeMany", { folders: [FOLDER, "cloudfolder"] }, reject("Device-local and shared folders cannot be changed in one call.")],
    ["folders:rename", { folder: "cloudfolder" }, { kind: "cloud" }],
    ["tags:update", { tag: TAG }, local],
    ["tags:insert", { name: "x", databases: [DB, "clouddb"] }, reject("Device-local and shared tags cannot be changed in one call.")],
    ["pages:insert", { database: DB }, local],
    ["mappings:insert", { database: DB }, local],
    ["websets:start", { database: DB }, local],
    ["products:rename", { product: PRODUCT }, local],
    ["snapshots:submit", { database: DB }, reject(LOCAL_REFUSAL)],
    ["databases:insert", { name: "New" }, { kind: "cloud" }],
    ["agents:insert", { database: "clouddb" }, reject("This conversation is stored in the cloud, so it is saved through its turns.")],
    ["agents:append", { agent: DB }, local],
    ["pages:insert", { database: "clouddb" }, { kind: "cloud" }],
  ])("%s %j", (name, args, route) => {
    expect(router.routeMutation(name, args)).toEqual(route);
  });

  it("sends new databases to this computer while the storage setting says so", async () => {
    await setUp({ storesLocally: () => true });
    expect(router.routeMutation("databases:insert", { name: "New" })).toEqual({ kind: "local", key: "" });
  });
});

describe("the registry mutations", () => {
  it("purges locally, then asks the cloud to purge its own trash", async () => {
    await router.runLocalMutation("operations:purgeMany", {});
    expect(historyCalls).toEqual([["trash", "operations:purgeMany", {}]]);
    expect(cloud.calls).toEqual([{ kind: "mutation", name: "operations:purgeMany", args: {} }]);
  });

  it.each<[string, Row, string]>([
    ["folders:insert", { name: "x", destination: "cloudfolder" }, "A device-local folder cannot be created inside a shared folder."],
    ["folders:move", { folder: FOLDER, destination: "cloudfolder" }, "Device-local folders can only nest inside other device-local folders."],
    ["databases:move", { database: DB, destination: "cloudfolder" }, "A database stored on this device can only move into device-local folders."],
    ["databases:rename", { name: "x" }, "local mutation without local scope: databases:rename"],
  ])("%s %j is refused", async (name, args, message) => {
    await expect(data.mutate(name, args)).rejects.toThrow(message);
  });

  it("refuses a mixed call made directly, changing nothing", async () => {
    await expect(router.runLocalMutation("folders:removeMany", { folders: [FOLDER, "cloudfolder"] })).rejects.toMatchObject({
      name: "LocalDatabaseUnsupportedError",
      message: "Device-local and shared folders cannot be changed in one call.",
    });
    await expect(router.runLocalMutation("tags:remove", { tag: TAG, databases: ["clouddb"] })).rejects.toThrow(
      "Device-local and shared tags cannot be changed in one call.",
    );
    expect(commands("local_folder_trash")).toEqual([]);
    expect(commands("local_tag_delete")).toEqual([]);
  });

  it("refuses what it cannot route", async () => {
    await expect(router.runLocalMutation("pages:insert", { database: "clouddb" })).rejects.toThrow("unroutable local mutation: pages:insert");
    await expect(router.runLocalAction("records:insert", { database: "clouddb", object: "patent" })).rejects.toThrow(
      "unroutable local action: records:insert",
    );
  });

  it("adds a new tag to each database beside its other tags", async () => {
    const NEW = lid("t2");
    store.bridge.answers.local_tag_create = () => ({ id: NEW, name: "New", color: "blue", databases: [] });
    expect(await router.runLocalMutation("tags:insert", { name: "New", color: "blue", databases: [DB] })).toBe(NEW);
    expect(commands("local_database_set_tags")).toEqual([{ database: DB, tags: [TAG, NEW] }]);
  });

  it("trashes folders: the many form answers the list, the single form the first id", async () => {
    expect(await router.runLocalMutation("folders:removeMany", { folders: [FOLDER, FOLDER2] })).toEqual([FOLDER, FOLDER2]);
    expect(await router.runLocalMutation("folders:remove", { folder: FOLDER2 })).toBe(FOLDER2);
    expect(commands("local_folder_trash")).toEqual([{ id: FOLDER }, { id: FOLDER2 }, { id: FOLDER2 }]);
  });

  it("moves folders to the top for the library and into a local folder", async () => {
    await router.runLocalMutation("folders:move", { folder: FOLDER2, destination: FOLDER });
    await router.runLocalMutation("folders:move", { folder: FOLDER2, destination: "library" });
    expect(commands("local_folder_move")).toEqual([
      { id: FOLDER2, parent: FOLDER },
      { id: FOLDER2, parent: null },
    ]);
  });
});

describe("a trashed database", () => {
  it.each<[string, unknown]>([
    ["operations:undo", { status: "gone", next: null }],
    ["operations:redo", { status: "gone", next: null }],
    ["operations:retire", null],
  ])("%s answers %j", async (name, answer) => {
    expect(await router.runLocalMutation(name, { database: BIN })).toEqual(answer);
    expect(historyCalls).toEqual([]);
  });

  it.each(["mappings:insert", "mappings:remove", "websets:start", "pages:insert", "values:update"])("refuses %s", async (name) => {
    await expect(router.runLocalMutation(name, { database: BIN })).rejects.toThrow("That database is in the trash. Restore it to continue.");
    expect(store.mutated()).toEqual([]);
  });

  it("still runs undo on a live one through the history", async () => {
    expect(await router.runLocalMutation("operations:undo", { database: DB, expected: "s1" })).toEqual({ status: "done" });
    expect(historyCalls).toEqual([["step", "operations:undo", DB, { database: DB, expected: "s1" }]]);
  });
});

describe("document mutations", () => {
  it("drops the token, passes the step only to step-bearing names, and learns a new local id", async () => {
    const NEW = lid("n1");
    store.mutations.set("pages:rename", NEW);
    await router.runLocalMutation("pages:rename", { database: DB, page: "p", name: "x", token: "t", step: "s1" });
    await router.runLocalMutation("agents:updateOrder", { database: DB, order: [], step: "s2" });
    expect(store.mutated().map(({ fnName, args, step }) => ({ fnName, args, step }))).toEqual([
      { fnName: "pages:rename", args: { database: DB, page: "p", name: "x" }, step: "s1" },
      { fnName: "agents:updateOrder", args: { database: DB, order: [] }, step: undefined },
    ]);
    expect(data.databaseOf(NEW)).toBe(DB);
  });

  it("answers a removed product as database and id", async () => {
    store.mutations.set("products:remove", "op7");
    expect(await router.runLocalMutation("products:remove", { product: PRODUCT })).toBe(`${DB}:op7`);
  });

  it("gives the first product a record page and makes the table page before the second", async () => {
    store.answer(DB, "products_by_db", []);
    store.mutations.set("products:insert", lid("p9"));
    await router.runLocalMutation("products:insert", { database: DB, name: "Widget", step: "s1" });
    await router.runLocalMutation("products:insert", { database: DB, step: "s2" });
    store.answer(DB, "products_by_db", [{ _id: lid("p9") }]);
    await router.runLocalMutation("products:insert", { database: DB, step: "s3" });
    const pages = store.mutated().filter((m) => m.fnName === "pages:insert");
    expect(pages.map((p) => p.args)).toEqual([
      { database: DB, name: "Widget", type: "record", object: "product", settings: { object: "product", record: lid("p9") } },
      { database: DB, name: "Untitled product", type: "record", object: "product", settings: { object: "product", record: lid("p9") } },
      { database: DB, name: "Products", type: "table", object: "product" },
    ]);
    expect(store.mutated().map((m) => m.fnName).slice(-2)).toEqual(["pages:insert", "products:insert"]);
  });

  it("makes no product page when the table page exists", async () => {
    store.answer(DB, "pages_by_db", [{ _id: "pg", name: "Products", type: "table", object: "product" }]);
    await router.runLocalMutation("products:insert", { database: DB, name: "W" });
    expect(store.mutated().map((m) => m.fnName)).toEqual(["products:insert"]);
  });

  it.each<[Row[], string | null]>([
    [[], "Papers"],
    [[{ name: "Papers", type: "record" }], "Papers (2)"],
    [[{ name: "Papers" }, { name: "Papers (2)" }], "Papers (3)"],
    [[{ name: "Mine", type: "table", object: "paper" }], null],
    // As the store keeps it: the kind in the page's settings.
    [[{ name: "Papers", type: "table", settings: { object: "paper" } }], null],
  ])("a paper insert beside pages %j adds %s", async (pages, page) => {
    store.answer(DB, "pages_by_db", pages);
    store.mutations.set("records:insert", { inserted: ["10.1/x"], duplicates: [] });
    await router.runLocalMutation("records:insert", { database: DB, object: "paper", records: ["10.1/x"] });
    const added = store.mutated().filter((m) => m.fnName === "pages:insert").map((m) => m.args.name);
    expect(added).toEqual(page === null ? [] : [page]);
  });

  it("adds no papers page when nothing was inserted", async () => {
    store.mutations.set("records:insert", { inserted: [], duplicates: ["10.1/x"] });
    await router.runLocalMutation("records:insert", { database: DB, object: "paper", records: ["10.1/x"] });
    expect(store.mutated().map((m) => m.fnName)).toEqual(["records:insert"]);
  });

  describe("attributes", () => {
    beforeEach(() => {
      store.answer(DB, "attributes_by_db", [
        { _id: "a1", name: "Score", object: "patent", config: { digits: 2, unit: "%" } },
        { _id: "a2", name: "Notes", object: "patent" },
        { _id: "a3", name: "Status", object: "product" },
      ]);
    });

    const taken = (whose: string) => `Attribute "Score" already exists for ${whose} (a1). Write to it instead of creating another.`;
    it.each<[string, Row, string | null]>([
      ["attributes:insert", { name: "Score", object: "patent" }, taken("patents")],
      ["attributes:insert", { name: "Status", object: "patent" }, null],
      ["attributes:insert", { name: " score ", object: "paper" }, null],
      ["attributes:insert", { name: "Score" }, taken("patents and products")],
      ["attributes:update", { attribute: "a2", name: "Score" }, taken("patents")],
      ["attributes:update", { attribute: "a1", name: "Score" }, null],
      ["attributes:update", { attribute: "a3", name: "Score" }, null],
    ])("%s %j refused: %s", async (name, args, refusal) => {
      const run = router.runLocalMutation(name, { database: DB, ...args });
      if (refusal) await expect(run).rejects.toThrow(refusal);
      else await run;
      expect(store.mutated().length).toBe(refusal ? 0 : 1);
    });

    it("merges a changed config into the stored one", async () => {
      await router.runLocalMutation("attributes:update", { database: DB, attribute: "a1", config: { digits: 3 } });
      expect(store.mutated()[0].args.config).toEqual({ digits: 3, unit: "%" });
    });
  });

  it("trims the undo history on one draw in sixteen of the stepped calls", async () => {
    draw = 0.01;
    await router.runLocalMutation("pages:rename", { database: DB, page: "p", name: "x", step: "s1" });
    await router.runLocalMutation("agents:updateOrder", { database: DB, step: "s1" });
    draw = 0.07;
    await router.runLocalMutation("pages:rename", { database: DB, page: "p", name: "x", step: "s2" });
    expect(historyCalls).toEqual([["trim", DB]]);
  });
});

describe("local database creation", () => {
  const NEW = lid("d9");

  beforeEach(async () => {
    store.bridge.answers.local_db_create = (args) => {
      store.databases.push(databaseEntry(NEW, { name: (args as Row).name }));
      return databaseEntry(NEW);
    };
    await setUp({ storesLocally: () => true, activeOrg: () => "org1" });
  });

  it("creates, places, sets the icon and tags, and answers the stored database", async () => {
    store.answer(NEW, "database_get", { _id: NEW, name: "New" });
    const answer = await router.runLocalMutation("databases:insert", { name: "New", destination: FOLDER, emoji: "🧪", icon: "x", tags: [TAG] });
    expect(answer).toEqual({ _id: NEW, name: "New" });
    expect(commands("local_db_create")).toEqual([{ name: "New", org: "org1" }]);
    expect(commands("local_db_move")).toEqual([{ id: NEW, parent: FOLDER }]);
    expect(store.mutated().map(({ db, fnName, args }) => ({ db, fnName, args }))).toEqual([
      { db: NEW, fnName: "databases:customize", args: { database: NEW, icon: { type: "emoji", value: "🧪" } } },
    ]);
    expect(commands("local_database_set_tags")).toEqual([{ database: NEW, tags: [TAG] }]);
  });

  it("keeps a database whose placement failed, uses a plain icon, and answers its id when the store has none", async () => {
    await setUp({ storesLocally: () => true });
    store.bridge.answers.local_db_move = () => Promise.reject({ kind: "io", message: "no such folder" });
    store.answer(NEW, "database_get", null);
    const answer = await router.runLocalMutation("databases:insert", { name: "New", destination: FOLDER, icon: { type: "lucide", value: "flask" } });
    expect(answer).toEqual({ _id: NEW });
    expect(commands("local_db_create")).toEqual([{ name: "New", org: "" }]);
    expect(warnings).toContain("[local] local database placement failed");
    expect(store.mutated()[0].args).toEqual({ database: NEW, icon: { type: "lucide", value: "flask" } });
  });
});
