import { beforeEach, describe, expect, it } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { OperationHistory } from "../../local/history/operationHistory";
import { LocalData } from "../../local/localData";
import { LocalRouter } from "../../local/router";
import { LocalStoreClient } from "../../local/storeClient";
import { FakeOplog } from "../../test/fakeOplog";
import { databaseEntry, installFakeStore, lid, type FakeStore, type MutationCall } from "../../test/fakeStore";
import { menuText, outcomeOf, readStack } from "../../workspace/undo";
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

  it("adds patents and files a tag from a device-local conversation, and still searches the corpus in the cloud", async () => {
    store.mutations.set("records:insert", (args: Record<string, unknown>) => ({ inserted: args.records, duplicates: [] }));
    const cloud = new FakeCloud().on("agent.bridge.runFunction", () => ({ results: [], total: 0 }));
    const result = await execute(
      `const added = await addRecords({ object: "patent", ids: ["EP 1234567 A1", "US2020123456A1"] });
       const tag = await createTag({ name: "Prior art" });
       const found = await search({ object: "patent", query: "latch" });
       let refused; try { await addRecords({ object: "patent", ids: ["EP1"], extra: 1 }); } catch (e) { refused = e.message; }
       return [added.added, typeof tag.tag, found.total, refused]`,
      cloud,
      DB,
    );
    expect(result.error).toBeUndefined();
    expect(JSON.parse(result.result!)).toEqual([["EP1234567A1", "US20200123456A1"], "string", 0, "addRecords: extra is not an argument of addRecords. It takes database, object, ids."]);
    expect(store.mutated().find((m) => m.fnName === "records:insert")).toMatchObject({ db: DB, agent: "ag1", step: expect.any(String), args: { object: "patent", records: ["EP1234567A1", "US20200123456A1"] } });
    expect(cloud.calls.map((c) => (c.args as Record<string, unknown>).function)).toEqual(["search"]);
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

describe("a script's writes to a device-local database on the undo stack", () => {
  const DB = lid("d1");
  let oplog: FakeOplog;
  let router: LocalRouter;

  // The back end's part: a write sent with a step is recorded as an operation of that step, under the agent it names.
  const recording = (table: string, row: (args: Record<string, unknown>, id: string) => Record<string, unknown>) => (args: Record<string, unknown>, call: MutationCall) => {
    const id = typeof args.database === "string" && table === "databases" ? args.database : oplog.id(table.slice(0, 2));
    oplog.change(call.step ?? null, [{ table, id, after: { ...oplog.table(table).get(id), ...row(args, id) } }], call.agent === undefined ? {} : { agent: call.agent });
    return table === "databases" ? null : id;
  };

  beforeEach(async () => {
    oplog = new FakeOplog(DB, installFakeStore());
    oplog.put("databases", { _id: DB, name: "Claims", description: "" });
    oplog.store.answer(DB, "agents_history", [{ _id: "ag1", title: "Claim analyst" }]);
    const mutations = oplog.store.mutations;
    mutations.set("pages:insert", recording("pages", (a, id) => ({ _id: id, name: a.name, type: a.type })));
    mutations.set("attributes:insert", recording("attributes", (a, id) => ({ _id: id, name: a.name, object: a.object, type: a.type })));
    mutations.set("databases:rename", recording("databases", (a) => ({ name: a.name })));
    mutations.set("databases:customize", recording("databases", (a) => ({ description: a.description })));
    const data = new LocalData(new LocalStoreClient(), { random: () => 0.5 });
    data.history = new OperationHistory(data, { now: () => oplog.now });
    router = new LocalRouter(data);
    await router.data.refresh();
  });

  const runScript = async (code: string, agent: string | undefined) => {
    const cloud = new FakeCloud();
    const acting = { agent, database: DB };
    const ctx = { cloud, agent: acting, local: { execute: executeHandler({ cloud, agent: acting, local: router, grant: "full", spawn: portSandbox, wasmModule: testWasmModule }) } };
    const result = (await routeToolCall("execute", { name: "t", code }, ctx)) as ExecuteResult;
    expect(result.error).toBeUndefined();
    expect(cloud.calls).toEqual([]);
  };
  const stack = async () => readStack(await router.runLocalQuery("operations:getStack", { database: DB }));
  const undo = (step: string) => router.runLocalMutation("operations:undo", { database: DB, expected: step });

  it("sends each function call's writes with one step of their own and the acting agent", async () => {
    await runScript(`await updateDatabase({ name: "Renamed", description: "About" }); await createAttribute({ object: "patent", name: "Scope", type: "text" });`, "ag1");
    const sent = oplog.store.mutated().map((m) => ({ fnName: m.fnName, step: m.step, agent: m.agent }));
    expect(sent.map((m) => [m.fnName, m.agent])).toEqual([["databases:rename", "ag1"], ["databases:customize", "ag1"], ["attributes:insert", "ag1"]]);
    const [rename, customize, insert] = sent.map((m) => m.step);
    expect(typeof rename).toBe("string");
    expect(customize).toBe(rename);
    expect(insert).not.toBe(rename);
    expect(typeof insert).toBe("string");
  });

  it("puts the agent's change on top of the user's, named and undone as the agent's", async () => {
    await router.runLocalMutation("pages:insert", { database: DB, name: "Notes", type: "note", step: "u1" });
    expect(menuText("undo", (await stack()).undo!)).toBe("Undo Add page Notes");

    await runScript(`await updateDatabase({ name: "Renamed", description: "About" }); await createAttribute({ object: "patent", name: "Claim scope", type: "text" });`, "ag1");
    const top = (await stack()).undo!;
    expect(menuText("undo", top)).toBe("Undo Add attribute Claim scope");
    expect(top.agent).toEqual({ id: "ag1", title: "Claim analyst" });

    const first = (await undo(top.step)) as Record<string, unknown>;
    expect(outcomeOf("undo", top, first)).toEqual({ kind: "done", title: "Undone", description: "Claim analyst: Add attribute Claim scope" });
    expect([...oplog.table("attributes").values()].filter((a) => a.deletedAt === undefined)).toEqual([]);

    // The script's other call is the next step, both its writes together, and under it the user's own.
    const next = (await stack()).undo!;
    expect([next.label, next.agent?.id]).toEqual(["Rename database and 1 more change", "ag1"]);
    await undo(next.step);
    expect(oplog.table("databases").get(DB)).toMatchObject({ name: "Claims", description: "" });
    expect((await stack()).undo).toMatchObject({ step: "u1", label: "Add page Notes", agent: null });
  });

  it("still stacks a script's change of a conversation not yet stored, with no agent to name", async () => {
    await runScript(`await createPage({ name: "Draft", type: "note" });`, undefined);
    expect(oplog.store.mutated()[0]).toMatchObject({ fnName: "pages:insert", step: expect.any(String) });
    expect(oplog.store.mutated()[0]).not.toHaveProperty("agent");
    expect((await stack()).undo).toMatchObject({ label: "Add page Draft", agent: null });
  });
});
