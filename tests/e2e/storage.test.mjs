// Cloud databases downloaded to this computer from the storage section, the
// cloud copy removed only when everything came across, and the organisation
// export saved through the save dialog, its database archives imported back.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { readZip } from "../../frontend/src/test/readZip.ts";
import { currentPath, eventually, HANG_MS, invoke, waitForText } from "./support/session.mjs";
import { buttonByText, click } from "./support/act.mjs";
import { cloudForFile } from "./support/hooks.mjs";

const KV_DEFAULTS = { aiConfig: { answered: true }, localStorageModeChoice: true };
const USER = "user_fake_1";
const NOTE = { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Claim 1 reads on the widget." }] }] };

const env = cloudForFile({ signIn: "each" });

/** A cloud database of the user's own: 2 pages, 1 attribute, 1 product, a note, 2 indexed patents and 1 attachment. */
function cloudDatabases(names) {
  const database = (id) => ({ _id: id, name: names[id], organization: "org_fake_1", access: [{ user: USER, permission: "full-access" }] });
  let listed = [];
  const purged = [];
  env.stub
    .on("databases:getMany", () => listed.map(database))
    .on("databases:get", ({ database: id }) => (names[id] ? database(id) : null))
    .on("pages:getManyByDatabase", ({ database: id }) => [
      { _id: `${id}_table`, type: "table", name: "Patents", settings: { object: "patent" }, order: 1024 },
      { _id: `${id}_note`, type: "note", name: "Findings", order: 2048 },
    ])
    .on("attributes:getManyByDatabaseAndObject", ({ database: id, object }) =>
      object === "patent" ? [{ _id: `${id}_files`, object: "patent", name: "Files", type: "files" }] : [],
    )
    .on("products:getManyByDatabase", ({ database: id }) => [{ _id: `${id}_product`, name: "Widget" }])
    .on("records:getIndexManifest", ({ database: id, object }) => (object === "patent" ? { url: `${env.stub.url}/index/${id}`, removed: [] } : null))
    .on("values:getManyByDatabase", ({ database: id }) => ({
      page: [
        {
          _id: `${id}_value`,
          record: "EP1000001",
          attribute: `${id}_files`,
          value: [{ url: `${env.stub.url}/files/${id}/report.pdf`, key: "report", name: "report.pdf", type: "application/pdf" }],
        },
      ],
      isDone: true,
    }))
    .on("notes:getSnapshot", () => ({ content: NOTE }))
    .on("events:getManyByDatabase", [])
    .on("tags:getMany", [])
    .on("apps:getManyByDatabases", [])
    .on("databases:purge", (args) => {
      purged.push(args);
      return null;
    });
  for (const id of Object.keys(names)) {
    env.stub.serve(`/index/${id}`, deflateSync("EP1000001\nEP1000002\n"));
    env.stub.serve(`/files/${id}/report.pdf`, `%PDF-1.4 report of ${id}`, "application/pdf");
  }
  return {
    purged,
    list(ids) {
      listed = ids;
      env.stub.changed("databases:getMany");
    },
  };
}

/** Where a session's organisation export is saved: its save dialog is answered with this path. */
function exportTarget() {
  const folder = join(process.env.XDG_DATA_HOME, "exports");
  mkdirSync(folder, { recursive: true });
  return join(folder, `organization-${Date.now()}.zip`);
}

/** Saves the organisation export through the save dialog; answers the saved archive's entries. */
async function exportThroughDialog(driver, saved, outcome) {
  await openSettings(driver, "organization-account", "Download all data from your organization workspace.");
  await click(driver, buttonByText("Export"));
  await waitForText(driver, outcome, HANG_MS);
  expect(existsSync(saved)).toBe(true);
  return readZip(new Uint8Array(readFileSync(saved)));
}

const answer = async (driver, command, args) => {
  const got = await invoke(driver, command, args);
  if (got.error !== undefined) throw new Error(`${command}: ${got.error}`);
  return got.value;
};
const openSettings = async (driver, section, text) => {
  await driver.executeScript(`window.__zentrovaDev.navigate('/library?settings=${section}')`);
  await waitForText(driver, text);
};

describe("storage location and organisation export", () => {
  it("downloads cloud databases, keeps the copy that lost an attachment, and exports archives that import back", async () => {
    const cloud = cloudDatabases({ c1: "Cells", c2: "Second" });
    cloud.list(["c1"]);
    const saved = exportTarget();
    const session = await env.open({ stub: env.stub, kvDefaults: KV_DEFAULTS, args: ["--dev-dialog-answer", saved] });
    const { driver } = session;
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");

    await openSettings(driver, "storage-location", "1 database is stored in cloud");
    await click(driver, buttonByText("Download"));
    await eventually(() => cloud.purged.length > 0, "the cloud copy purged");
    expect(cloud.purged).toEqual([{ databases: ["c1"] }]);
    const [first] = await answer(driver, "local_db_list", {});
    expect(first.name).toBe("Cells");
    const pages = await answer(driver, "local_query", { db: first.id, name: "pages_by_db", params: {} });
    expect(pages.filter((p) => !p.deletedAt).map((p) => [p.type, p.name]).sort()).toEqual([["note", "Findings"], ["table", expect.any(String)]]);
    const notePage = pages.find((p) => p.type === "note");
    const note = await answer(driver, "local_query", { db: first.id, name: "note_snapshot", params: { id: notePage._id } });
    expect(JSON.stringify(note)).toContain("Claim 1 reads on the widget.");
    expect(await answer(driver, "local_query", { db: first.id, name: "records_list", params: { object: "patent" } })).toEqual(["EP1000001", "EP1000002"]);

    // The second database's attachment cannot be downloaded: it is converted, but its cloud copy stays.
    env.stub.failHttp("/files/c2/report.pdf", 500);
    cloud.list(["c2"]);
    await waitForText(driver, "1 database is stored in cloud");
    await click(driver, buttonByText("Download"));
    await waitForText(driver, "Converted, but 1 attachment could not be carried over.");
    expect(cloud.purged).toHaveLength(1);
    const local = await answer(driver, "local_db_list", {});
    expect(local.map((db) => db.name).sort()).toEqual(["Cells", "Second"]);

    const entries = await exportThroughDialog(driver, saved, "Export complete. 1 entry could not be read and are listed in the manifest.");
    const names = entries.map((e) => e.name);
    expect(names.slice(0, 7)).toEqual(["README.md", "organization.json", "members.ndjson", "folders.ndjson", "skills.ndjson", "memories.ndjson", "databases/c2.zip"]);
    expect(names.slice(7, -1).sort()).toEqual(local.map((db) => `databases/${db.id}.zip`).sort());
    expect(names.at(-1)).toBe("manifest.json");
    const manifest = JSON.parse(new TextDecoder().decode(entries.at(-1).data));
    expect(manifest.unavailable).toEqual([
      { entry: "databases/c2.zip", id: "report.pdf", name: "report.pdf", kind: "media", reason: "attachment could not be downloaded" },
    ]);

    // Every database archive imports back; the ones of this computer once their databases are gone.
    for (const db of local) await answer(driver, "local_db_trash", { id: db.id });
    for (const db of await answer(driver, "local_db_list", {})) await answer(driver, "local_db_purge", { id: db.id, fence: db.deletedAt });
    expect(await answer(driver, "local_db_list", {})).toEqual([]);
    const imported = [];
    for (const entry of entries.filter((e) => e.name.startsWith("databases/")))
      imported.push((await answer(driver, "local_db_import_bundle", { bytes: Array.from(entry.data) })).name);
    expect(imported.sort()).toEqual(["Cells", "Second", "Second"]);
  });

  it("downloads, exports and syncs back a cloud database with a dashboard, a note value, a claim chart and history, every row carried over", async () => {
    const doc = (text) => ({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] });
    env.stub
      .on("databases:getMany", [{ _id: "r1", name: "Rich", access: [{ user: USER, permission: "full-access" }] }])
      .on("databases:get", { _id: "r1", name: "Rich", organization: "org_fake_1", settings: { pinned: "r1_dashboard" } })
      .on("pages:getManyByDatabase", ({ database }) =>
        database === "r1"
          ? [
              { _id: "r1_table", type: "table", name: "Patents", settings: { object: "patent", sortBy: "r1_memo" }, order: 1024 },
              { _id: "r1_dashboard", type: "dashboard", name: "Overview", order: 2048 },
              { _id: "r1_note", type: "note", name: "Findings" },
            ]
          : [{ _id: `${database}_table`, type: "table", name: "Patents", settings: { object: "patent" } }],
      )
      .on("attributes:getManyByDatabaseAndObject", ({ object }) => (object === "patent" ? [{ _id: "r1_memo", object: "patent", name: "Memo", type: "note" }] : []))
      .on("products:getManyByDatabase", [{ _id: "r1_product", name: "Widget" }])
      .on("records:getIndexManifest", ({ object }) => (object === "patent" ? { url: `${env.stub.url}/index/r1`, removed: ["EP1000002"] } : null))
      .on("charts:getManyByPage", [{ _id: "r1_chart", config: { attribute: "r1_memo" }, width: 2, height: 1 }])
      .on("values:getManyByDatabase", {
        page: [
          { _id: "r1_v_note", record: "EP1000001", attribute: "r1_memo", value: { summary: "Short memo" } },
          { _id: "r1_v_claim", record: "EP1000001", attribute: "r1_product", value: { kind: "product", claim: 1, matched: 2, total: 3, score: 0.6 } },
        ],
        isDone: true,
      })
      .on("notes:getSnapshot", ({ id }) => ({ content: doc(id === "r1_note" ? "Page findings" : "Memo body") }))
      .on("mappings:getSnapshot", { content: doc("Chart of claim 1") })
      .on("events:getManyByDatabase", [{ _id: "r1_event", action: "renamed", category: "database", description: "Renamed", resource_type: "page", resource_id: "r1_table", created_at: 1 }]);
    env.stub.serve("/index/r1", deflateSync("EP1000001\nEP1000002\nEP1000003\n"));
    const purged = [];
    env.stub.on("databases:purge", (args) => {
      purged.push(args);
      return null;
    });
    const saved = exportTarget();
    const session = await env.open({ stub: env.stub, kvDefaults: KV_DEFAULTS, args: ["--dev-dialog-answer", saved] });
    const { driver } = session;
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");

    // The same rows, whether the database was downloaded or its exported archive imported.
    const carriedOver = async (id, { archived }) => {
      const query = (name, params = {}) => answer(driver, "local_query", { db: id, name, params });
      const pages = (await query("pages_by_db")).filter((p) => !p.deletedAt);
      const byName = Object.fromEntries(pages.map((p) => [p.name, p]));
      expect(pages).toHaveLength(3);
      expect(Object.fromEntries(pages.map((p) => [p.type, p.name]))).toEqual({ table: expect.any(String), dashboard: "Overview", note: "Findings" });
      const table = pages.find((p) => p.type === "table");
      if (archived) expect(pages.map((p) => p.order)).toEqual([1024, 2048, 3072]);
      const [memo] = await query("attributes_by_db");
      const [product] = await query("products_by_db");
      expect(table.settings.sortBy).toBe(memo._id);
      expect((await query("charts_all")).map((c) => [c.page, c.config.attribute])).toEqual([[byName.Overview._id, memo._id]]);
      expect(await query("records_list", { object: "patent" })).toEqual(["EP1000001", "EP1000003"]);
      const values = await query("values_all");
      const noteValue = values.find((v) => v.attribute === memo._id);
      const claimValue = values.find((v) => v.attribute === product._id);
      expect(noteValue.value.note).toEqual(expect.any(String));
      expect(claimValue.value).toMatchObject({ kind: "product", claim: 1, matched: 2, total: 3 });
      const documentText = async (key) => JSON.stringify(await query("note_snapshot", { id: key }));
      expect(await documentText(byName.Findings._id)).toContain("Page findings");
      expect(await documentText(noteValue.value.note)).toContain("Memo body");
      expect(await documentText(claimValue._id)).toContain("Chart of claim 1");
      expect((await query("events_by_db")).map((e) => [e.action, e.resource_id])).toEqual([["renamed", table._id]]);
    };

    await openSettings(driver, "storage-location", "1 database is stored in cloud");
    const before = (await answer(driver, "local_db_list", {})).map((db) => db.id);
    await click(driver, buttonByText("Download"));
    await eventually(() => purged.length > 0, "the cloud copy purged");
    const downloaded = (await answer(driver, "local_db_list", {})).find((db) => !before.includes(db.id));
    expect(downloaded.name).toBe("Rich");
    await carriedOver(downloaded.id, { archived: false });

    const entries = await exportThroughDialog(driver, saved, "Export complete.");
    const archive = entries.find((e) => e.name === "databases/r1.zip");
    const { id } = await answer(driver, "local_db_import_bundle", { bytes: Array.from(archive.data) });
    await carriedOver(id, { archived: true });

    // Back to the cloud: the imported copy alone, with storage set to Cloud.
    const made = {};
    const insert = (name) => () => {
      made[name] = [...(made[name] ?? []), `${name.split(":")[0]}_${(made[name]?.length ?? 0) + 1}`];
      return made[name].at(-1);
    };
    for (const name of ["databases:insert", "pages:insert", "attributes:insert", "products:insert", "notes:insert", "charts:insert"]) env.stub.on(name, insert(name));
    env.stub.on("mappings:insert", ({ claims }) => claims.map((c) => ({ _id: `claim_${c.number}`, claim: c.number })));
    for (const db of await answer(driver, "local_db_list", {})) if (db.id !== id && !db.deletedAt) await answer(driver, "local_db_trash", { id: db.id });
    await openSettings(driver, "storage-location", "Choose where your data is stored.");
    await click(driver, 'input[aria-label="Cloud"]');
    await click(driver, buttonByText("Sync to cloud"));
    await eventually(async () => !(await answer(driver, "local_db_list", {})).some((db) => db.id === id), "the local copy removed");

    const sent = (name) => env.stub.messages.filter((m) => (m.type === "Mutation" || m.type === "Action") && m.udfPath === name).map((m) => m.args[0]);
    const [cloudDb] = made["databases:insert"];
    expect(sent("databases:insert")).toEqual([expect.objectContaining({ name: "Rich" })]);
    expect(sent("records:insert")).toEqual([{ database: cloudDb, object: "patent", records: ["EP1000001", "EP1000003"] }]);
    const [memoId] = made["attributes:insert"];
    const [productId] = made["products:insert"];
    expect(sent("charts:insert").map((c) => c.config.attribute)).toEqual([memoId]);
    expect(sent("mappings:insert")).toEqual([expect.objectContaining({ database: cloudDb, patent: "EP1000001", kind: "product", target: productId, claims: [{ number: 1, elements: [] }] })]);
    const documents = [...sent("notes:submitSnapshot"), ...sent("mappings:submitSnapshot")];
    expect(documents.every((d) => d.content?.type === "doc")).toBe(true);
    expect(documents.map((d) => JSON.stringify(d.content).match(/Page findings|Memo body|Chart of claim 1/)?.[0]).sort()).toEqual(["Chart of claim 1", "Memo body", "Page findings"]);
    expect(sent("events:insertMany").flatMap((c) => c.events).map((e) => [e.action, e.resource_id])).toEqual([["renamed", `${cloudDb}_table`]]);
  });
});
