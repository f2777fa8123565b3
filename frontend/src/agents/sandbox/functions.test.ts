import { beforeEach, describe, expect, it } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { LocalData } from "../../local/localData";
import { LocalRouter } from "../../local/router";
import { LocalStoreClient } from "../../local/storeClient";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../../test/fakeStore";
import { routeToolCall } from "../tools/router";
import { executeHandler } from "./execute";
import { GROUPS, SCRIPT_FUNCTIONS } from "./functions";
import type { ExecuteResult } from "./host";
import { localCalls } from "./calls";
import { LOCAL_FUNCTIONS } from "./localFunctions";
import { sdkTopic, signature } from "./sdk";
import { portSandbox, testWasmModule } from "./testing";

describe("the script function catalogue", () => {
  it("holds 82 functions whose scopes follow their capability and group", () => {
    const names = Object.keys(SCRIPT_FUNCTIONS);
    expect(names).toHaveLength(82);
    for (const [name, f] of Object.entries(SCRIPT_FUNCTIONS)) {
      const expected =
        name === "search" ? "patents:read" : name === "transferWebset" ? "research:write" : f.group === "websets" ? "web:read" : f.capability === "read" ? "research:read" : "research:write";
      expect([name, f.requiredScope]).toEqual([name, expected]);
      expect(f.inputSchema).toMatchObject({ type: "object", additionalProperties: false });
    }
    const count = (g: string) => names.filter((n) => SCRIPT_FUNCTIONS[n]!.group === g).length;
    expect(GROUPS.map(count)).toEqual([7, 16, 5, 6, 6, 4, 5, 9, 4, 5, 1, 4, 2, 8]);
    const paged = Object.fromEntries(names.filter((n) => SCRIPT_FUNCTIONS[n]!.paged).map((n) => [n, SCRIPT_FUNCTIONS[n]!.paged]));
    expect(paged).toEqual({
      listAppFiles: "files", listAppCommits: "commits", getTable: "rows", getColumn: "records", listFiles: "files",
      getRecords: "records", search: "results", listTrash: "items", getWebsetItems: "items",
    });
    const destroys = names.filter((n) => SCRIPT_FUNCTIONS[n]!.capability === "destroy");
    expect(destroys).toEqual(["deleteApp", "discardAppChanges", "deleteAttribute", "deleteChart", "deleteDatabase", "deleteFolder", "deleteMapping", "deletePage", "deleteRecords", "deleteTag", "deleteWebset"]);
  });

  it("maps every local function onto a catalogue function", () => {
    for (const name of Object.keys(LOCAL_FUNCTIONS)) expect(SCRIPT_FUNCTIONS[name], name).toBeDefined();
  });
});

describe("the sdk topics", () => {
  it("prints one signature line per function, with optional marks, defaults and maximums", () => {
    const text = sdkTopic("sdk")!;
    expect(text).toContain("no network, no file system and no timers");
    for (const name of Object.keys(SCRIPT_FUNCTIONS)) expect(text).toContain(`\n${signature(name)}`);
    expect(signature("getTable")).toBe("getTable({ database: string, page: string, offset?: integer (default 0), limit?: integer (default 100, max 500) }) — Reads the rows of a table page.");
    expect(signature("listAgents")).toBe("listAgents() — Lists the agents this conversation started, with their status.");
    expect(text).toContain("64 function calls per script");
    expect(text).toContain("budget-exhausted");
  });

  it("gives a group's arguments in full and nothing for an unknown group", () => {
    const pages = sdkTopic("sdk:pages")!;
    expect(pages).toContain("### createPage");
    expect(pages).toContain("- type: 'table'|'dashboard'|'note' (required)");
    expect(pages).toContain("Paged: the items are in rows; pages by offset.");
    expect(pages).toContain("Works on databases stored on this device.");
    expect(pages).not.toContain("### listApps");
    expect(sdkTopic("sdk:webset")).toBeNull();
  });
});

describe("script functions through the router", () => {
  const DB = lid("d1");
  let store: FakeStore;
  let router: LocalRouter;

  beforeEach(async () => {
    store = installFakeStore();
    store.databases = [databaseEntry(DB), databaseEntry(lid("d2"), { deletedAt: 5 })];
    store.answer(DB, "pages_by_db", [{ _id: lid("p1"), name: "Patents", type: "table" }]);
    store.mutations.set("pages:insert", lid("p2"));
    router = new LocalRouter(new LocalData(new LocalStoreClient()));
    await router.data.refresh();
  });

  const execute = async (code: string, cloud = new FakeCloud(), database?: string) => {
    const ctx = {
      cloud,
      agent: { agent: "ag1", database },
      local: { execute: executeHandler({ cloud, agent: { agent: "ag1", database }, local: router, grant: "full", spawn: portSandbox, wasmModule: testWasmModule }) },
      newStep: () => "s1",
    };
    return (await routeToolCall("execute", { name: "t", code }, ctx)) as ExecuteResult;
  };

  it("runs a device-local database's functions through the local-data layer", async () => {
    const result = await execute(
      `const { pages } = await listPages({ database: "${DB}" });
       const made = await createPage({ database: "${DB}", name: "Claims " + pages.length, type: "note" });
       const also = await listPages({});
       return [pages.map((p) => p.name), made, also.pages.length]`,
      new FakeCloud(),
      DB,
    );
    expect(JSON.parse(result.result!)).toEqual([["Patents"], { page: lid("p2") }, 1]);
    expect(store.mutated()).toEqual([expect.objectContaining({ db: DB, fnName: "pages:insert", args: expect.objectContaining({ name: "Claims 1", type: "note" }) })]);
  });

  it.each<[string, Record<string, unknown>, string, Record<string, unknown>]>([
    ["createChart", { page: "pg", config: { type: "bar" }, width: 2 }, "charts:insert", { page: "pg", config: { type: "bar" }, width: 2 }],
    ["moveChart", { chart: "c1", index: 3 }, "charts:move", { chart: "c1", order: 3072 }],
    ["setAttribute", { attribute: "a1", record: "US1", value: "yes", extra: 1 }, "values:update", { attribute: "a1", record: "US1", value: "yes" }],
    ["updatePage", { page: "pg", name: "Renamed" }, "pages:rename", { page: "pg", name: "Renamed" }],
    ["addProduct", { name: "Widget", websites: ["https://w.example"] }, "products:insert", { name: "Widget", websites: ["https://w.example"] }],
  ])("writes %s as its local mutation", async (name, args, fnName, expected) => {
    await LOCAL_FUNCTIONS[name]!.run({ database: DB, ...args }, localCalls(router));
    // A first product also brings its table page, which the local-data layer adds after it.
    expect(store.mutated().map((m) => [m.fnName, m.args])[0]).toEqual([fnName, expect.objectContaining({ ...expected, database: DB })]);
    expect(store.mutated()[0]!.args).not.toHaveProperty("extra");
  });

  it("reads records of a device-local database a page at a time", async () => {
    store.answer(DB, "records_list", ["EP1", "EP2", "EP3"]);
    store.answer(DB, "products_by_db", [{ _id: lid("pr1"), name: "Widget" }]);
    store.answer(DB, "product_get", { _id: lid("pr1"), name: "Widget" });
    const calls = localCalls(router);
    const run = (name: string, args: Record<string, unknown>) => LOCAL_FUNCTIONS[name]!.run({ database: DB, ...args }, calls);
    expect(await run("getRecords", { object: "patent", offset: 1, limit: 1 })).toEqual({ records: [{ object: "patent", id: "EP2" }], total: 3, hasMore: true });
    expect(await run("getRecords", { object: "product" })).toMatchObject({ records: [{ name: "Widget" }], total: 1, hasMore: false });
    expect(await run("getRecord", { object: "patent", id: "EP3" })).toEqual({ object: "patent", publication_number: "EP3", values: [] });
    expect(await run("getRecord", { object: "product", id: lid("pr1") })).toMatchObject({ object: "product", name: "Widget", values: [] });
    await expect(run("getRecord", { object: "patent", id: "EP9" })).rejects.toThrow("Patent EP9 is not in this database.");
  });

  it.each<[string, string]>([
    [`listApps({ database: "${lid("d1")}" })`, "listApps is not available for local databases."],
    [`listPages({ database: "${lid("d2")}" })`, "That database is in the trash. Restore it to continue."],
    [`getRecord({ database: "db9", object: "patent", id: "${lid("x")}" })`, `Unknown local id ${lid("x")}. Read it from its database first, or check listDatabases.`],
  ])("refuses %s", async (call, message) => {
    const cloud = new FakeCloud();
    const result = await execute(`try { await ${call}; } catch (e) { return e.message; }`, cloud);
    expect(result.result).toBe(message);
    expect(cloud.calls).toEqual([]);
  });

  it("sends a cloud database's functions to the function bridge", async () => {
    const cloud = new FakeCloud().on("agent.bridge.runFunction", ({ function: fn }: Record<string, unknown>) =>
      fn === "getNote" ? { ok: false, error: "Note n1 is locked.", code: "protected" } : { pages: [{ name: "Cloud page" }] },
    );
    const result = await execute(`const a = await listPages({ database: "db1" }); try { await getNote({ database: "db1", note: "n1" }); } catch (e) { return [a, e.code, e.message]; }`, cloud);
    expect(JSON.parse(result.result!)).toEqual([{ pages: [{ name: "Cloud page" }] }, "protected", "Note n1 is locked."]);
    expect(cloud.calls[0]).toMatchObject({ kind: "action", name: "agent.bridge.runFunction", args: { function: "listPages", arguments: { database: "db1" }, agent: "ag1" } });
  });
});
