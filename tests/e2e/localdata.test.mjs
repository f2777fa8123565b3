// A database kept on this computer, as the library meets it: made and written
// through the page's store client, read back through the router, listed after
// the cloud's databases, gone from the list once trashed, and never named to
// the cloud.
import { describe, expect, it } from "vitest";
import { eventually, inPage } from "./support/session.mjs";
import { localDataReady, sessionPerTest } from "./support/hooks.mjs";

const sessions = sessionPerTest();

describe("a local database", () => {
  it("is read locally, listed after the cloud's databases until trashed, and never reaches the cloud", async () => {
    const session = await sessions.open();
    const { driver, stub } = session;
    stub.on("databases:getMany", [{ _id: "cloud_db_1", _creationTime: 1, name: "Shared research" }]);
    await localDataReady(driver);

    const id = await inPage(
      driver,
      `const entry = await local.store.createDatabase("Prior art on this device", "");
       await local.store.mutate(entry.id, "pages:insert", { database: entry.id, name: "Claim notes", type: "table", object: "patent" });
       return entry.id;`,
    );
    expect(id).toMatch(/^l0c[a-z0-9]{29}$/);
    const pages = await inPage(driver, `return local.router.runLocalQuery("pages:getManyByDatabase", { database: arguments[0] });`, id);
    expect(pages.map((p) => p.name)).toContain("Claim notes");

    // Watched as a view watches it: the cloud's answer merged at every change of either side.
    await inPage(
      driver,
      `const { router } = local;
       let cloudValue;
       const show = () => { window.__e2eDatabases = router.merge("databases:getMany", undefined, cloudValue); };
       window.__zentrovaDev.cloud.watch("databases:getMany", {}, (value) => { cloudValue = value; show(); });
       router.subscribe(show);
       show();`,
    );
    const listed = () => inPage(driver, "return (window.__e2eDatabases ?? []).map((d) => d._id);");
    await eventually(async () => JSON.stringify(await listed()) === JSON.stringify(["cloud_db_1", id]), "the cloud list then the local one");
    const local = await inPage(driver, "return window.__e2eDatabases.at(-1);");
    expect(local).toMatchObject({ _id: id, name: "Prior art on this device", org: "", metadata: { local: true } });

    await inPage(driver, "await local.store.trashDatabase(arguments[0]);", id);
    await eventually(async () => JSON.stringify(await listed()) === JSON.stringify(["cloud_db_1"]), "the trashed database to leave the list");

    const queries = stub.messages.filter((m) => JSON.stringify(m).includes("udfPath"));
    expect(queries.length).toBeGreaterThan(0);
    expect(JSON.stringify(stub.messages)).not.toContain(id);
  });
});
