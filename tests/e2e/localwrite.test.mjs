// Writing to a database kept on this computer through the router, as the
// views do: products get their pages, papers get theirs, and the papers'
// columns are fetched from the cloud and cached soon after.
import { describe, expect, it } from "vitest";
import { eventually, inPage } from "./support/session.mjs";
import { localDataReady, sessionPerTest } from "./support/hooks.mjs";

const PAPERS = ["W4382300818", "W4382300819"];

const sessions = sessionPerTest();

describe("writing to a local database", () => {
  it("adds product and paper pages and caches the papers' cloud columns", async () => {
    const session = await sessions.open();
    const { driver, stub } = session;
    const asked = [];
    stub.on("papers:getColumns", ({ ids }) => {
      asked.push(...ids);
      return ids.map((id) => ({ id, doc: { title: `Paper ${id}` } }));
    });
    await localDataReady(driver);

    const id = await inPage(
      driver,
      `const entry = await local.store.createDatabase("Gears", "");
       await local.router.data.refresh();
       return entry.id;`,
    );
    const pageNames = () => inPage(driver, `return (await local.store.query(arguments[0], "pages_by_db")).map((p) => p.name);`, id);

    const first = await pageNames();
    await inPage(driver, `await local.router.runLocalMutation("products:insert", { database: arguments[0], name: "Widget" });`, id);
    expect(await pageNames()).toEqual([...first, "Widget"]);
    await inPage(driver, `await local.router.runLocalMutation("products:insert", { database: arguments[0], name: "Sprocket" });`, id);
    expect(await pageNames()).toEqual([...first, "Widget", "Products"]);

    const inserted = await inPage(
      driver,
      `return local.router.runLocalAction("records:insert", { database: arguments[0], object: "paper", records: arguments[1] });`,
      id,
      PAPERS,
    );
    expect(inserted).toMatchObject({ inserted: PAPERS, notFound: [] });
    expect(await pageNames()).toContain("Papers");

    const pending = () => inPage(driver, `return local.store.query(arguments[0], "records_pending", { object: "paper" });`, id);
    // Well before a paused fetch would try again (a minute): the insert itself set it going.
    await eventually(async () => asked.length === PAPERS.length && (await pending()).length === 0, "the papers' columns to be cached", 30_000);
    expect(asked.sort()).toEqual([...PAPERS].sort());
  });
});
