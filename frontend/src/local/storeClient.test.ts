import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { databaseEntry, installFakeStore, lid } from "../test/fakeStore";
import type { Platform } from "../platform/types";
import { createLibraryActions } from "./libraryActions";
import { LocalData } from "./localData";
import { LocalStoreClient, NativeOptimisticStore } from "./storeClient";

const DB = lid("d1");
let bridge: FakeBridge;
let client: LocalStoreClient;

beforeEach(() => {
  bridge = installFakeBridge();
  client = new LocalStoreClient();
});

const bytes = Uint8Array.from([1, 2, 3]);

// Each case: the call, the command it sends and the arguments as sent.
const cases: [string, (c: LocalStoreClient) => Promise<unknown>, string, unknown][] = [
  ["mutate", (c) => c.mutate(DB, "pages:rename", { page: "p" }), "local_mutate", { db: DB, fnName: "pages:rename", args: { page: "p" }, silent: false }],
  [
    "mutate with options",
    (c) => c.mutate(DB, "pages:rename", {}, { silent: true, step: "s1", agent: "g" }),
    "local_mutate",
    { db: DB, fnName: "pages:rename", args: {}, silent: true, step: "s1", agent: "g" },
  ],
  ["listDatabases", (c) => c.listDatabases(), "local_db_list", {}],
  ["createDatabase", (c) => c.createDatabase("Alpha", "org1"), "local_db_create", { name: "Alpha", org: "org1" }],
  ["trashDatabase", (c) => c.trashDatabase(DB), "local_db_trash", { id: DB }],
  ["restoreDatabase", (c) => c.restoreDatabase(DB), "local_db_restore", { id: DB }],
  ["purgeDatabase", (c) => c.purgeDatabase(DB, 42), "local_db_purge", { id: DB, fence: 42 }],
  ["moveDatabase", (c) => c.moveDatabase(DB, "f1"), "local_db_move", { id: DB, parent: "f1" }],
  ["moveDatabase to the top", (c) => c.moveDatabase(DB), "local_db_move", { id: DB }],
  ["listFolders", (c) => c.listFolders(), "local_folder_list", {}],
  ["createFolder", (c) => c.createFolder("F", "f0"), "local_folder_create", { name: "F", parent: "f0" }],
  ["renameFolder", (c) => c.renameFolder("f1", "G"), "local_folder_rename", { id: "f1", name: "G" }],
  ["moveFolder", (c) => c.moveFolder("f1", "f2"), "local_folder_move", { id: "f1", parent: "f2" }],
  ["trashFolder", (c) => c.trashFolder("f1"), "local_folder_trash", { id: "f1" }],
  ["restoreFolder", (c) => c.restoreFolder("f1"), "local_folder_restore", { id: "f1" }],
  ["purgeFolder", (c) => c.purgeFolder("f1", 7), "local_folder_purge", { id: "f1", fence: 7 }],
  ["listTags", (c) => c.listTags(), "local_tag_list", {}],
  ["createTag", (c) => c.createTag("Hot", "red"), "local_tag_create", { name: "Hot", color: "red" }],
  ["updateTag", (c) => c.updateTag("t1", { name: "Cold" }), "local_tag_update", { id: "t1", name: "Cold", color: null }],
  ["deleteTag", (c) => c.deleteTag("t1"), "local_tag_delete", { id: "t1" }],
  ["setDatabaseTags", (c) => c.setDatabaseTags(DB, ["t1"]), "local_database_set_tags", { database: DB, tags: ["t1"] }],
  ["exportDatabase", (c) => c.exportDatabase(DB), "local_db_export_bundle", { id: DB }],
  ["importDatabase", (c) => c.importDatabase(bytes), "local_db_import_bundle", { bytes: [1, 2, 3] }],
  ["mediaPutKeyed", (c) => c.mediaPutKeyed(DB, "k1", bytes), "local_media_put_keyed", bytes],
  ["mediaGetBytes", (c) => c.mediaGetBytes(DB, "k1"), "local_media_get_bytes", { db: DB, key: "k1" }],
  ["mediaList", (c) => c.mediaList(DB), "local_query", { db: DB, name: "media_list", params: {} }],
  ["mediaFile", (c) => c.mediaFile(DB, "k1"), "local_media_file", { db: DB, key: "k1" }],
  ["mediaDelete", (c) => c.mediaDelete(DB, "k1"), "local_media_delete", { db: DB, key: "k1" }],
  ["query", (c) => c.query(DB, "manifest", { object: "paper" }), "local_query", { db: DB, name: "manifest", params: { object: "paper" } }],
];

describe("LocalStoreClient", () => {
  it.each(cases)("%s", async (_, run, command, args) => {
    bridge.answers.local_media_file = () => ({ path: "/x" });
    await run(client);
    expect(bridge.calls.find((c) => c.command === command)).toEqual({ command, args });
  });

  it("sends a media file raw, its name as Base64 of UTF-8 and its hash only when known", async () => {
    await client.mediaPut(DB, "é.pdf", "application/pdf", bytes);
    await client.mediaPut(DB, "a.pdf", "application/pdf", bytes, "abc");
    const headers = bridge.invoke.mock.calls.map((call) => [call[0], call[1], call[2]?.headers]);
    expect(headers).toEqual([
      ["local_media_put", bytes, { db: DB, name: "w6kucGRm", mime: "application/pdf" }],
      ["local_media_put", bytes, { db: DB, name: "YS5wZGY=", mime: "application/pdf", hash: "abc" }],
    ]);
    expect(bridge.invoke.mock.calls.map((call) => call[1])[0]).toBe(bytes);
  });

  it("answers bytes as bytes, unreadable media as none, and rejects with the store's message", async () => {
    bridge.answers.local_db_export_bundle = () => [80, 75];
    await expect(client.exportDatabase(DB)).resolves.toEqual(Uint8Array.from([80, 75]));
    bridge.answers.local_media_get_bytes = () => {
      throw { kind: "io", message: "missing" };
    };
    await expect(client.mediaGetBytes(DB, "k")).resolves.toBeNull();
    bridge.answers.local_mutate = () => {
      throw { kind: "io", message: `unknown local database: ${DB}` };
    };
    await expect(client.mutate(DB, "pages:rename", {})).rejects.toThrow(`unknown local database: ${DB}`);
  });
});

describe("NativeOptimisticStore", () => {
  it("loads a database's inserts and saves them without waiting, logging a failure", async () => {
    const store = new NativeOptimisticStore();
    bridge.answers.optimistic_get = () => ({ inserts: ["EP1"] });
    await expect(store.load(DB)).resolves.toEqual(["EP1"]);
    expect(bridge.namesCalled("optimistic_get")).toEqual([{ database: DB }]);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let fail!: (e: unknown) => void;
    bridge.answers.optimistic_set = () => new Promise((_, reject) => (fail = reject));
    expect(store.save(DB, { inserts: ["EP1", "EP2"] })).toBeUndefined();
    expect(bridge.namesCalled("optimistic_set")).toEqual([{ database: DB, inserts: ["EP1", "EP2"] }]);
    fail({ kind: "sqlite", message: "full" });
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("[local] optimistic persist failed", expect.anything()));
    warn.mockRestore();
  });
});

describe("library actions", () => {
  it("exports under the database's name, imports through the dialog and makes folders", async () => {
    const store = installFakeStore();
    store.databases = [databaseEntry(DB, { name: "Prior art" }), databaseEntry(lid("d2"), { name: "" })];
    const data = new LocalData(new LocalStoreClient());
    await data.refresh();
    const saveFile = vi.fn(async () => "saved");
    const actions = createLibraryActions({ saveFile } as unknown as Platform, data);
    store.bridge.answers.local_db_export_save = (args) => (args as { id: string }).id === DB;
    await expect(actions.exportDatabase(DB)).resolves.toBe(true);
    await expect(actions.exportDatabase(lid("d2"))).resolves.toBe(false);
    expect(store.bridge.namesCalled("local_db_export_save")).toEqual([
      { id: DB, fileName: "Prior art.zip" },
      { id: lid("d2"), fileName: "database.zip" },
    ]);
    expect(saveFile).not.toHaveBeenCalled();

    await expect(actions.importDatabase()).resolves.toBeUndefined();
    const imported = lid("d3");
    store.bridge.answers.local_db_import_pick = () => {
      store.databases.push(databaseEntry(imported, { name: "Imported" }));
      return { id: imported, name: "Imported" };
    };
    await expect(actions.importDatabase()).resolves.toEqual({ id: imported, name: "Imported" });
    expect(data.infos.has(imported)).toBe(true);

    store.bridge.answers.local_folder_create = () => ({ id: lid("f1"), name: "F" });
    await expect(actions.createFolder("F")).resolves.toBe(lid("f1"));
  });
});
