// Undo, redo and the trash of a database kept on this computer, through the
// real store: a cell edited again refuses its undo, a deleted page is listed
// in the trash and comes back, and a rename goes back and forth.
import { describe, expect, it } from "vitest";
import { eventually, inPage } from "./support/session.mjs";
import { localDataReady, sessionPerTest } from "./support/hooks.mjs";

const sessions = sessionPerTest();

describe("local undo, redo and trash", () => {
  it("refuses an undo after a later edit, restores a deleted page and round-trips a rename", async () => {
    const session = await sessions.open();
    const { driver } = session;
    await localDataReady(driver, "local?.router && local?.store && local?.trash");

    const { db, product, status } = await inPage(
      driver,
      `const entry = await local.store.createDatabase("History", "");
       await local.router.data.refresh();
       const run = (name, args) => local.router.runLocalMutation(name, { database: entry.id, ...args });
       const product = await run("products:insert", { name: "Drill" });
       const status = await run("attributes:insert", { object: "product", name: "Status", type: "text", config: {} });
       return { db: entry.id, product, status };`,
    );
    const run = (name, args) =>
      inPage(driver, `return local.router.runLocalMutation(arguments[0], { database: arguments[1], ...arguments[2] });`, name, db, args);
    const stack = () => inPage(driver, `return local.router.runLocalQuery("operations:getStack", { database: arguments[0] });`, db);

    // A cell edited with a step, then again without one: the undo would overwrite the later value.
    await run("values:update", { record: product, attribute: status, value: "open", step: "edit-1" });
    expect((await stack()).undo).toMatchObject({ step: "edit-1", label: "Edit Status" });
    await run("values:update", { record: product, attribute: status, value: "closed" });
    expect(await run("operations:undo", { expected: "edit-1" })).toMatchObject({
      status: "refused",
      reason: "changed",
      message: "Status has changed since then.",
    });
    expect((await stack()).undo?.step).not.toBe("edit-1");

    // A page deleted with a step is listed in the trash and comes back from it.
    const page = await run("pages:insert", { name: "Intro", type: "table", object: "patent" });
    await run("pages:remove", { page, step: "delete-1" });
    const trashRow = () => inPage(driver, `return local.trash.snapshot().find((row) => row.label === "Delete page Intro") ?? null;`);
    await eventually(async () => (await trashRow()) !== null, "the deleted page in the trash list");
    const row = await trashRow();
    expect(row).toMatchObject({ kind: "page", count: 1, database: { id: db, name: "History" }, local: true, step: "delete-1" });
    expect(row.purgeAt - row.deletedAt).toBe(604_800_000);
    await run("operations:restore", { operation: row._id });
    const restored = await inPage(driver, `return local.store.query(arguments[0], "page_get", { page: arguments[1] });`, db, page);
    expect(restored).toMatchObject({ _id: page, name: "Intro" });

    // A rename goes back and forth through the back end's apply.
    await run("pages:rename", { page, name: "Start", step: "rename-1" });
    const pageName = async () => (await inPage(driver, `return local.store.query(arguments[0], "page_get", { page: arguments[1] });`, db, page)).name;
    expect(await run("operations:undo", { expected: "rename-1" })).toMatchObject({ status: "applied", label: "Rename page Intro" });
    expect(await pageName()).toBe("Intro");
    expect((await stack()).redo).toMatchObject({ step: "rename-1", label: "Rename page Intro" });
    expect(await run("operations:redo", { expected: "rename-1" })).toMatchObject({ status: "applied" });
    expect(await pageName()).toBe("Start");
  });
});
