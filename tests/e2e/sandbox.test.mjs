// The execute tool in the real window: a script's module worker and the
// interpreter's WebAssembly load from the application's own scheme, and the
// script reads and writes a device-local database through the local-data layer.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { currentPath, eventually, inPage, keyringStore, openSession } from "./support/session.mjs";

let stub = null;
let session = null;
beforeAll(async () => {
  stub = await startCloudStub();
  keyringStore("session_token", DEV_SESSION_TOKEN);
});
afterAll(async () => {
  await stub?.close();
});
afterEach(async () => {
  await session?.close();
  session = null;
});

describe("execute", () => {
  it("runs a script against a device-local database", async () => {
    session = await openSession({ stub });
    const { driver } = session;
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");
    await eventually(() => inPage(driver, "return Boolean(local?.store && window.__zentrovaDev.agents);"), "the agent hooks");
    const db = await inPage(driver, `const e = await local.store.createDatabase("Scripts", ""); await local.router.data.refresh(); return e.id;`);
    const code = `const before = await listPages({ database: params.db });
      const made = await createPage({ database: params.db, name: "Claim notes", type: "note" });
      const after = await listPages({ database: params.db });
      console.log("pages", before.pages.length, after.pages.length);
      return { made: made.page, names: after.pages.map((p) => p.name) };`;
    const result = await inPage(
      driver,
      `return window.__zentrovaDev.agents.tool("execute", { name: "Add a note page", code: arguments[0], params: [{ key: "db", value: arguments[1] }] }, arguments[1]);`,
      code,
      db,
    );
    expect(result).toMatchObject({ ok: true, stats: { calls: 3, tools: { listPages: 2, createPage: 1 } } });
    const value = JSON.parse(result.result);
    expect(value.made).toMatch(/^l0c/);
    expect(value.names).toContain("Claim notes");
    expect(result.logs).toMatch(/^pages \d+ \d+$/);
    const stored = await inPage(driver, `return local.store.query(arguments[0], "pages_by_db", {});`, db);
    expect(stored.map((p) => p.name)).toContain("Claim notes");
  });
});
