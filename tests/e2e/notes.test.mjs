// Notes and claim charts in the real window, over databases kept on this computer: two
// editors of one note typing at once converge through the store's step submissions, three
// files uploaded into a note from its insert menu are all there after it is opened again, and a
// chart of two rows with one "yes" scores 0.5, as the view and the store's claim row say.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { By, until } from "selenium-webdriver";
import { eventually, HANG_MS, inPage, invoke, showing, waitForText } from "./support/session.mjs";
import { localDataReady, noteEditorShown, sessionPerTest } from "./support/hooks.mjs";

const sessions = sessionPerTest();

async function localDatabase(driver, name) {
  await localDataReady(driver);
  return inPage(
    driver,
    `const entry = await local.store.createDatabase(arguments[0], "");
     await local.router.data.refresh();
     return entry.id;`,
    name,
  );
}

const editorTexts = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll(".ProseMirror")].map((e) => e.textContent);`);

describe("notes", () => {
  it("two editors of one note typing at once converge", async () => {
    const session = await sessions.open();
    const { driver } = session;
    const db = await localDatabase(driver, "Notes");
    const inserted = await inPage(driver, `return local.router.runLocalMutation("pages:insert", { database: arguments[0], name: "Intro", type: "note" });`, db);
    const page = typeof inserted === "string" ? inserted : inserted?._id;
    expect(typeof page).toBe("string");

    await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", `/workspace-${db}?p=${page}`);
    // A new note page may come with its document, or offer to start one.
    await noteEditorShown(driver);
    await eventually(() => driver.executeScript("return Boolean(window.__zentrovaDev.notes);"), "the notes development hook");
    await driver.executeScript("window.__zentrovaDev.notes.mount(arguments[0], arguments[1])", db, page);
    await driver.wait(until.elementLocated(By.css("#second-editor .ProseMirror")), HANG_MS);

    const [first, second] = await driver.findElements(By.css(".ProseMirror"));
    await first.sendKeys("alpha ");
    await second.sendKeys("beta ");
    // Typed in the same moment: both editors hold unsent steps against one version, so one of
    // them is told to rebase over the other's.
    await driver.executeScript(
      `const [one, two] = [...document.querySelectorAll(".ProseMirror")].map((e) => e.editor);
       one.commands.insertContent("gamma ");
       two.commands.insertContent("delta ");`,
    );
    await eventually(
      async () => {
        const [one, two] = await editorTexts(driver);
        return one === two && ["alpha", "beta", "gamma", "delta"].every((w) => one.includes(w));
      },
      "both editors holding every word",
      HANG_MS,
    );
    const latest = await inPage(driver, `return local.store.query(arguments[0], "note_latest_version", { id: arguments[1] });`, db, page);
    expect(latest).toBeGreaterThan(1);
    await driver.executeScript("window.__zentrovaDev.notes.unmount()");
  });
});

// The front end's own package makes the uploaded files.
const { PDFDocument, StandardFonts } = createRequire(new URL("../../frontend/package.json", import.meta.url))("pdf-lib");

async function onePagePdf(text) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  doc.addPage([612, 792]).drawText(text, { x: 72, y: 700, size: 14, font });
  return Buffer.from(await doc.save());
}

/** The names of the file nodes of the shown note's editor, in document order. */
const fileNodes = (driver) =>
  driver.executeScript(
    `const names = [];
     document.querySelector(".ProseMirror").editor.state.doc.descendants((node) => void (node.type.name === "file" && names.push(node.attrs.name)));
     return names;`,
  );

describe("uploads into a note", () => {
  it("keeps three files uploaded one after another from the insert menu, also when the note is opened again", async () => {
    const folder = mkdtempSync(join(tmpdir(), "zentrova-note-uploads-"));
    try {
      const names = ["clip.pdf", "spring.pdf", "housing.pdf"];
      for (const name of names) writeFileSync(join(folder, name), await onePagePdf(`The ${name.replace(".pdf", "")} of the fastener.`));
      const session = await sessions.open();
      const { driver } = session;
      const db = await localDatabase(driver, "Uploads");
      const inserted = await inPage(driver, `return local.router.runLocalMutation("pages:insert", { database: arguments[0], name: "Findings", type: "note" });`, db);
      const page = typeof inserted === "string" ? inserted : inserted?._id;
      const note = `/workspace-${db}?p=${page}`;
      await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", note);
      await noteEditorShown(driver);
      await driver.findElement(By.css(".ProseMirror")).sendKeys("Parts found in the teardown: ");

      for (const [i, name] of names.entries()) {
        await driver.findElement(By.xpath('//*[@role="toolbar"]//button[normalize-space(.)="Insert"]')).click();
        await driver.wait(until.elementLocated(By.xpath('//*[@role="menuitem"][normalize-space(.)="Upload a file"]')), HANG_MS).then((item) => item.click());
        // What the file chooser the entry opens answers: WebDriver chooses through the input behind it.
        await driver.findElement(By.css('input[data-testid="upload-input"]')).sendKeys(join(folder, name));
        await showing(driver, () => eventually(async () => (await fileNodes(driver)).length === i + 1, `${name} in the note`));
      }
      expect(await fileNodes(driver)).toEqual(names);
      expect(await driver.findElements(By.css('.ProseMirror [data-type="file"]'))).toHaveLength(3);

      // Opened again from the store once its snapshot holds them.
      await eventually(
        async () => {
          const snapshot = await inPage(driver, `return local.store.query(arguments[0], "note_snapshot", { id: arguments[1] });`, db, page);
          return typeof snapshot?.content === "string" && names.every((n) => snapshot.content.includes(n));
        },
        "the note stored with its files",
      );
      await driver.executeScript("window.__zentrovaDev.navigate('/library')");
      await eventually(async () => (await driver.findElements(By.css(".ProseMirror"))).length === 0, "the note closed");
      await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", note);
      await noteEditorShown(driver);
      await showing(driver, () => eventually(async () => (await fileNodes(driver)).length === 3, "the files after opening the note again"));
      expect(await fileNodes(driver)).toEqual(names);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

const chart = (yes, no) => ({
  type: "doc",
  content: [
    {
      type: "claimColumn",
      content: [
        { type: "claimElement", attrs: { rowId: "r1" }, content: [{ type: "text", text: "A clip comprising" }] },
        { type: "claimElement", attrs: { rowId: "r2" }, content: [{ type: "text", text: "a spring" }] },
      ],
    },
    {
      type: "mappingColumn",
      content: [
        { type: "mappingElement", attrs: { rowId: "r1", status: yes }, content: [{ type: "paragraph", content: [{ type: "text", text: "Seen in the manual" }] }] },
        { type: "mappingElement", attrs: { rowId: "r2", status: no }, content: [{ type: "paragraph" }] },
      ],
    },
  ],
});

describe("claim charts", () => {
  it("a chart of two rows with one yes scores 0.5, in its view, its table cell and the store", async () => {
    const session = await sessions.open();
    const { driver, stub } = session;
    stub.serve(
      "/documents/EP1000001/EP1000001.json",
      JSON.stringify({ publication_number: "EP1000001", country: "EP", doc_number: "1000001", kind: "A1", title: "Clip", publication_date: "2020-01-02", sources: {} }),
      "application/json",
    );
    const db = await localDatabase(driver, "Charts");
    const { value, table } = await inPage(
      driver,
      `const db = arguments[0];
       await local.router.runLocalAction("records:insert", { database: db, object: "patent", records: ["EP1000001"] });
       const claims = await local.router.runLocalMutation("mappings:insert", { database: db, patent: "EP1000001", target: "W4382300818", kind: "paper", claims: [{ number: 1 }] });
       const value = claims[0]._id;
       await local.router.runLocalMutation("mappings:submitSnapshot", { database: db, id: value, version: 1, content: JSON.stringify(arguments[1]) });
       const page = await local.router.runLocalMutation("pages:insert", { database: db, name: "Patents", type: "table", object: "patent", settings: { columns: [{ id: "publication_number" }, { id: "W4382300818" }] } });
       return { value, table: typeof page === "string" ? page : page._id };`,
      db,
      chart("yes", "no"),
    );
    await eventually(
      async () => {
        const rows = await inPage(driver, `return local.store.query(arguments[0], "mappings_by_record", { record: "EP1000001" });`, db);
        const row = rows.find((r) => r._id === value);
        return row?.value?.matched === 1 && row?.value?.total === 2 && row?.value?.score === 0.5;
      },
      "the claim row counted matched 1 of 2",
      HANG_MS,
    );

    await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", `/workspace-${db}?p=mapping:EP1000001:W4382300818&claim=1`);
    await showing(driver, () => waitForText(driver, "EP1000001 / Claim 1 vs W4382300818"));
    await waitForText(driver, "50% (Low (0-60%))");
    await waitForText(driver, "Seen in the manual");

    const rebuilt = await invoke(driver, "local_export_rebuild", { db, patentDocumentsBaseUrl: `${stub.url}/documents` });
    // The program's own rebuild, scheduled once the changes settle, may have written the export first:
    // then this one finds it clean. Either way nothing is left to fetch, and the table shows the score.
    expect(rebuilt.value).toMatchObject({ pending: 0 });
    await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", `/workspace-${db}?p=${table}`);
    const cell = By.xpath('//*[@role="cell"]//a[normalize-space(.)="Low (0-60%)"]');
    await showing(driver, () => driver.wait(until.elementLocated(cell), HANG_MS));
  });
});
