import { beforeEach, describe, expect, it } from "vitest";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../test/fakeStore";
import { LOCAL_REFUSAL } from "./errors";
import { cacheKey } from "./ids";
import { LocalData } from "./localData";
import { LocalRouter } from "./router";
import { LocalStoreClient } from "./storeClient";

const DB = lid("d1");
const GONE = lid("d2");
const RECORD = lid("r1");

let store: FakeStore;
let data: LocalData;
let router: LocalRouter;
let settled = true;

beforeEach(async () => {
  store = installFakeStore();
  store.databases = [databaseEntry(DB, { name: "Alpha", createdAt: 5, updatedAt: 7, counts: { patents: 2 } })];
  store.answer(DB, "products_by_db", [{ _id: RECORD, name: "Widget" }]);
  data = new LocalData(new LocalStoreClient());
  router = new LocalRouter(data, { signInSettled: () => settled });
  settled = true;
  await data.refresh();
});

describe("routeQuery", () => {
  it.each([
    ["websets:getActiveByDatabase", { database: DB }, { kind: "cloud" }],
    ["pages:getManyByDatabase", { database: DB }, { kind: "local", key: cacheKey(DB, "pages:getManyByDatabase", { database: DB }) }],
    ["anything:atAll", { database: GONE }, { kind: "local", key: cacheKey(GONE, "anything:atAll", { database: GONE }) }],
    ["values:getManyByRecord", { record: RECORD }, { kind: "local", key: cacheKey(DB, "values:getManyByRecord", { record: RECORD }) }],
    ["files:getMany", { keys: ["cloud", RECORD] }, { kind: "local", key: cacheKey(DB, "files:getMany", { keys: ["cloud", RECORD] }) }],
    ["operations:get", { operation: `${DB}:op1` }, { kind: "local", key: cacheKey(DB, "operations:get", { operation: `${DB}:op1` }) }],
    ["operations:get", { operation: lid("f9") }, { kind: "local", key: cacheKey("", "operations:get", { operation: lid("f9") }) }],
    ["operations:hasTrashed", {}, { kind: "merge", key: "merge|trashmix" }],
    ["databases:getMany", {}, { kind: "merge", key: "merge|dbmix" }],
    ["folders:getMany", {}, { kind: "merge", key: "merge|foldermix" }],
    ["tags:getMany", {}, { kind: "merge", key: "merge|tagmix" }],
    ["pages:getManyByDatabase", { database: "cloud1" }, { kind: "cloud" }],
    ["values:getManyByRecord", { record: lid("unseen") }, { kind: "cloud" }],
  ])("%s %j", (name, args, route) => {
    expect(router.routeQuery(name, args)).toEqual(route);
  });

  it("takes the first argument in object order that names a known database", () => {
    const other = lid("d3");
    data.ids.set(lid("r3"), other);
    expect(router.scope({ first: lid("r3"), second: RECORD })).toBe(other);
    expect(router.scope({ first: "cloud", second: [RECORD] })).toBe(DB);
    expect(router.scope({ a: `${RECORD}:x:y` })).toBeNull();
    expect(router.scope({ a: `${DB}:op` })).toBe(DB);
  });
});

describe("runLocalQuery", () => {
  it("answers a local query once, and refuses calls without local scope", async () => {
    store.answer(DB, "pages_by_db", [{ _id: lid("p1"), name: "Intro" }]);
    await expect(router.runLocalQuery("pages:getManyByDatabase", { database: DB })).resolves.toEqual([{ _id: lid("p1"), name: "Intro" }]);
    await expect(router.runLocalQuery("pages:getManyByDatabase", { database: "cloud" })).rejects.toMatchObject({
      name: "LocalDatabaseUnsupportedError",
      message: LOCAL_REFUSAL,
    });
    await expect(router.runLocalQuery("teams:list", { database: DB })).rejects.toThrow("no local resolver for teams:list");
    await expect(router.runLocalQuery("pages:getManyByDatabase", { database: GONE })).rejects.toThrow(`unknown local database: ${GONE}`);
  });
});

describe("merge", () => {
  const cloudDb = { _id: "c1", name: "Shared" };

  it("lists the cloud's databases followed by the local ones, in the cloud's shape", () => {
    const cloud = [cloudDb];
    const merged = router.merge("databases:getMany", undefined, cloud);
    expect(merged).toEqual([
      cloudDb,
      {
        _id: DB,
        _creationTime: 5,
        org: "",
        name: "Alpha",
        settings: {},
        access: [{ group: "org", permission: "full-access" }],
        updated_at: 7,
        metadata: { local: true, counts: { patents: 2 } },
      },
    ]);
    expect(router.merge("databases:getMany", undefined, cloud)).toBe(merged);
    expect(router.merge("databases:getMany", undefined, [cloudDb])).not.toBe(merged);
  });

  it("answers only the local databases while the cloud has none to give", () => {
    expect(router.merge("databases:getMany", undefined, undefined)).toMatchObject([{ _id: DB }]);
    settled = false;
    expect(router.merge("databases:getMany", undefined, [])).toMatchObject([{ _id: DB }]);
    settled = true;
    expect(router.merge("databases:getMany", undefined, [])).toMatchObject([{ _id: DB }]);
  });

  it("gives the cloud value alone without local documents, and nothing while neither is there", async () => {
    store.databases = [];
    await data.refresh();
    const cloud = [cloudDb];
    expect(router.merge("databases:getMany", undefined, cloud)).toBe(cloud);
    expect(router.merge("databases:getMany", undefined, undefined)).toBeUndefined();
    settled = false;
    expect(router.merge("databases:getMany", undefined, [])).toBeUndefined();
  });

  it("takes a null cloud answer as nothing to add: an empty library, or the local databases alone", async () => {
    expect(router.merge("databases:getMany", undefined, null)).toMatchObject([{ _id: DB }]);
    store.databases = [];
    await data.refresh();
    for (const name of ["databases:getMany", "folders:getMany", "tags:getMany"]) expect(router.merge(name, undefined, null)).toEqual([]);
  });

  it("shapes folders with their live items and tags with their live databases", async () => {
    const top = lid("f1");
    const sub = lid("f2");
    const binned = lid("f3");
    const trashedDb = lid("d4");
    store.databases = [databaseEntry(DB, { parent: top }), databaseEntry(trashedDb, { parent: top, deletedAt: 99 })];
    store.folders = [
      { id: top, name: "Top", parent: null, createdAt: 1, updatedAt: 2, deletedAt: null },
      { id: sub, name: "Sub", parent: top, createdAt: 3, updatedAt: 4, deletedAt: null },
      { id: binned, name: "Binned", parent: top, createdAt: 3, updatedAt: 4, deletedAt: 50 },
    ];
    store.tags = [{ id: lid("t1"), name: "Hot", color: "red", databases: [DB, trashedDb], createdAt: 8, updatedAt: 9 }];
    await data.refresh();
    expect(router.merge("folders:getMany", undefined, [])).toEqual([
      {
        _id: top,
        _creationTime: 1,
        org: "",
        name: "Top",
        updated_at: 2,
        access: [{ group: "org", permission: "full-access" }],
        items: [
          { type: "folder", id: sub },
          { type: "database", id: DB },
        ],
      },
      expect.objectContaining({ _id: sub, items: [] }),
    ]);
    expect(router.merge("tags:getMany", undefined, [])).toEqual([
      { _id: lid("t1"), _creationTime: 8, user: "", org: "", name: "Hot", color: "red", updated_at: 9, databases: [DB] },
    ]);
  });

  it("says there is trash when the cloud says so or anything local is in the trash", async () => {
    expect(router.merge("operations:hasTrashed", undefined, false)).toBe(false);
    expect(router.merge("operations:hasTrashed", undefined, true)).toBe(true);
    store.answer(DB, "operations_trash", [{ _id: "op1", trash: { kind: "page", pages: ["p"] }, deletedAt: 3 }]);
    await data.scanTrash(DB);
    expect(router.merge("operations:hasTrashed", undefined, false)).toBe(true);
    expect(router.merge("pages:get", "local", undefined)).toBe("local");
    expect(router.merge("pages:get", "local", "cloud")).toBe("cloud");
  });
});
