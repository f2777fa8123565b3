// Files stored in a local database are read on this computer: a PDF's text
// pages through the window's PDF reader and the back end's markdown, its
// scanned page left unread on a device without text recognition, and an
// office document through the converter's worker. The sidecars are read back
// from the store as any reader of them would. Thirty PDFs chosen one after
// another in the Files page's "Add files" are all read. Files that cannot be
// read say why in the note they were uploaded into and in the file list, and
// can be taken out of both; an office file comes in through "Add files".
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { fileURLToPath } from "node:url";
import { By, until } from "selenium-webdriver";
import { currentPath, dialogClosed, eventually, HANG_MS, inPage, screenshotThemes, showing } from "./support/session.mjs";
import { localDataReady, noteEditorShown, sessionPerTest } from "./support/hooks.mjs";

// The front end's own packages make the fixtures.
const frontendRequire = createRequire(new URL("../../frontend/package.json", import.meta.url));
const { PDFDocument, StandardFonts } = frontendRequire("pdf-lib");
const { Document, Packer, Paragraph, HeadingLevel } = frontendRequire("docx");

const NO_RECOGNITION = "Text recognition is not available on this device.";
const DESKTOP = { name: "desktop", version: 1 };

const sessions = sessionPerTest();

// A 2 x 2 grey PNG, stored uncompressed.
const GREY_PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAAAAABX3VL4AAAADklEQVR4nGNoaGhgYGAAAAQEAQHtCfpRAAAAAElFTkSuQmCC", "base64");

/** Five pages of body text, the third a full-page picture with no text at all. */
async function fivePagePdf() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const png = await doc.embedPng(GREY_PNG);
  for (let n = 1; n <= 5; n++) {
    const page = doc.addPage([612, 792]);
    if (n === 3) {
      page.drawImage(png, { x: 0, y: 0, width: 612, height: 792 });
      continue;
    }
    page.drawText(`Section ${n} of the battery housing`, { x: 72, y: 700, size: 18, font });
    for (let line = 0; line < 8; line++)
      page.drawText(`Page ${n} line ${line + 1}: the coolant channel runs along the cell stack.`, { x: 72, y: 640 - line * 16, size: 11, font });
  }
  return Buffer.from(await doc.save());
}

async function docx() {
  const doc = new Document({
    sections: [
      {
        children: [
          new Paragraph({ text: "Cooling plate", heading: HeadingLevel.HEADING_1 }),
          new Paragraph("The plate carries coolant between the cells of the module."),
        ],
      },
    ],
  });
  return Buffer.from(await Packer.toBuffer(doc));
}

const upload = (driver, db, name, type, bytes) =>
  inPage(
    driver,
    `const bytes = Uint8Array.from(atob(arguments[3]), (c) => c.charCodeAt(0));
     return local.upload(arguments[0], { name: arguments[1], type: arguments[2], bytes });`,
    db,
    name,
    type,
    bytes.toString("base64"),
  );

/** A sidecar as the store holds it, or null while there is none. */
const sidecar = (driver, db, key) =>
  inPage(
    driver,
    `const bytes = await local.store.mediaGetBytes(arguments[0], arguments[1]);
     return bytes && bytes.length > 0 ? JSON.parse(new TextDecoder().decode(bytes)) : null;`,
    db,
    key,
  );

async function finished(driver, db, key) {
  let layout = null;
  await eventually(async () => Boolean((layout = await sidecar(driver, db, `${key}.layout.json`))?.extractor), `the layout of ${key}`, HANG_MS);
  return { layout, markdown: await sidecar(driver, db, `${key}.md.json`) };
}

describe("importing into a local database", () => {
  it("reads a PDF's text pages, records its scanned page as unread, and converts a .docx", async () => {
    const session = await sessions.open();
    const { driver } = session;
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");
    await eventually(() => inPage(driver, "return Boolean(local?.upload);"), "the upload hook");
    const db = await inPage(driver, `return (await local.store.createDatabase("Imports", "")).id;`);

    const pdf = await fivePagePdf();
    const stored = await upload(driver, db, "housing.pdf", "application/pdf", pdf);
    expect(stored).toMatchObject({ url: "", size: pdf.length });
    const { layout, markdown } = await finished(driver, db, stored.key);
    expect(layout.extractor).toEqual({ ...DESKTOP, engine: "pdfjs-text" });
    expect(layout.pages.map((p) => [p.pageNumber, p.width, p.height])).toEqual([1, 2, 3, 4, 5].map((n) => [n, 612, 792]));
    expect(layout.pages[2].error).toBe(NO_RECOGNITION);
    expect(layout).not.toHaveProperty("pageErrors");
    const paragraphPages = [...new Set(layout.paragraphs.map((p) => p.position.pageNumber))];
    expect(paragraphPages).toEqual([1, 2, 4, 5]);
    expect(layout.paragraphs.map((p) => p.text).join(" ")).toContain("Page 4 line 2: the coolant channel");
    expect(markdown.extractor).toEqual(layout.extractor);
    expect(markdown.pages.map((p) => p.page)).toEqual([1, 2, 4, 5]);
    for (const page of markdown.pages) expect(page.markdown).toContain(`Section ${page.page} of the battery housing`);

    // The same bytes again are the stored file.
    expect(await upload(driver, db, "copy.pdf", "application/pdf", pdf)).toEqual(stored);

    const word = await upload(driver, db, "plate.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", await docx());
    const office = await finished(driver, db, word.key);
    expect(office.layout.extractor).toEqual({ ...DESKTOP, engine: "paperloom" });
    expect(office.layout.source).toBe("text");
    expect(office.markdown.pages.map((p) => p.markdown).join("\n")).toContain("The plate carries coolant between the cells of the module.");
  });
});

/** Two pages of text naming `n`, so that each file is its own and its markdown says which it is. */
async function numberedPdf(n) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let p = 1; p <= 2; p++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Report ${n} on the hinge, page ${p}`, { x: 72, y: 700, size: 18, font });
    for (let line = 0; line < 6; line++) page.drawText(`Line ${line + 1}: the pin of hinge ${n} turns in its sleeve.`, { x: 72, y: 650 - line * 16, size: 11, font });
  }
  return Buffer.from(await doc.save());
}

async function localDatabase(driver, name) {
  await localDataReady(driver);
  return inPage(driver, `const e = await local.store.createDatabase(arguments[0], ""); await local.router.data.refresh(); return e.id;`, name);
}

/** Opens the database's Files page from its page list, as a user does. */
async function openFilesPage(driver, db) {
  await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", `/workspace-${db}`);
  const files = By.xpath('//nav[@aria-label="Pages"]//button[normalize-space(.)="Files"]');
  await showing(driver, () => eventually(async () => (await driver.findElements(files)).length > 0, "the Files page's button"));
  await driver.findElement(files).click();
  await showing(driver, () => eventually(async () => (await driver.findElements(By.xpath('//button[normalize-space(.)="Add files"]'))).length > 0, "Add files"));
}

// Every row of the Files page: its file's name, key and reading.
const fileRows = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('section[aria-label="Files"] tr[data-file]')].map((row) => ({
       key: row.dataset.file, name: row.cells[0].textContent.trim(), reading: row.cells[2].textContent.trim(), state: row.dataset.reading }));`,
  );

describe("adding many files", () => {
  it("reads thirty PDFs chosen one after another in Add files", { timeout: 1_200_000 }, async () => {
    const COUNT = 30;
    const folder = mkdtempSync(join(tmpdir(), "zentrova-import-"));
    try {
      const names = [];
      for (let n = 1; n <= COUNT; n++) {
        const name = `hinge-${String(n).padStart(2, "0")}.pdf`;
        writeFileSync(join(folder, name), await numberedPdf(n));
        names.push(name);
      }
      const session = await sessions.open();
      const { driver } = session;
      const db = await localDatabase(driver, "Hinges");
      await openFilesPage(driver, db);

      // What the file chooser of "Add files" answers, thirty times: WebDriver chooses through the input behind it,
      // each choice made without waiting for the one before to be stored or read.
      const input = await driver.findElement(By.css('section[aria-label="Files"] input[type="file"]'));
      for (const name of names) await input.sendKeys(join(folder, name));

      let rows = [];
      await showing(driver, () =>
        eventually(
          async () => {
            rows = await fileRows(driver);
            return rows.length === COUNT && rows.every((r) => r.reading === "Read");
          },
          "every file read",
          900_000,
        ),
      ).catch((error) => {
        throw new Error(`${error.message}\nThe rows: ${JSON.stringify(rows.map((r) => [r.name, r.reading]))}`);
      });
      expect(rows.map((r) => r.name).sort()).toEqual(names);
      for (const { key, name } of rows) {
        const n = Number(/\d+/.exec(name)[0]);
        const markdown = await sidecar(driver, db, `${key}.md.json`);
        expect(markdown?.pages?.map((p) => p.page), name).toEqual([1, 2]);
        expect(markdown.pages[1].markdown, name).toContain(`Report ${n} on the hinge, page 2`);
      }
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

// A PDF cut off part of the way through, random bytes named .pdf and an empty one: each says what is wrong with it.
const UNREADABLE = {
  "empty.pdf": "The file is empty.",
  "garbage.pdf": "Could not read garbage.pdf. It is not a PDF file.",
  "truncated.pdf": "Could not read truncated.pdf. It is damaged or incomplete.",
};

async function unreadableFiles(folder) {
  const whole = await numberedPdf(7);
  // Random bytes, kept from looking like a PDF anywhere near their start.
  const garbage = Buffer.from(Array.from({ length: 8192 }, (_, i) => (i * 7919 + 13) % 251));
  const bytes = { "empty.pdf": Buffer.alloc(0), "garbage.pdf": garbage, "truncated.pdf": whole.subarray(0, Math.floor(whole.length * 0.4)) };
  for (const [name, data] of Object.entries(bytes)) writeFileSync(join(folder, name), data);
  return Object.keys(bytes).map((name) => join(folder, name));
}

/** The file nodes of the shown note as they show: name, reading, and the reading's text. */
const noteFiles = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('.ProseMirror [data-type="file"]')].map((node) => ({
       name: node.querySelector("[dir=auto]").textContent.trim(), state: node.dataset.reading, reading: node.querySelector('[role="status"]')?.textContent.trim() }));`,
  );

const PPTX = fileURLToPath(new URL("../../frontend/src/paperloom/fixtures/fixture.pptx", import.meta.url));

describe("files that cannot be read", () => {
  it("say why in the note and in the file list and are removed from both; an office file comes in through Add files", { timeout: 600_000 }, async () => {
    const folder = mkdtempSync(join(tmpdir(), "zentrova-unreadable-"));
    try {
      const bad = await unreadableFiles(folder);
      const deck = join(folder, "fastener-deck.pptx");
      copyFileSync(PPTX, deck);
      const session = await sessions.open();
      const { driver } = session;
      const db = await localDatabase(driver, "Unreadable");

      // Uploaded together into a note from its insert menu.
      const inserted = await inPage(driver, `return local.router.runLocalMutation("pages:insert", { database: arguments[0], name: "Sources", type: "note" });`, db);
      const page = typeof inserted === "string" ? inserted : inserted?._id;
      await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", `/workspace-${db}?p=${page}`);
      await noteEditorShown(driver);
      await driver.findElement(By.css(".ProseMirror")).sendKeys("Sources sent by the supplier:");
      await driver.findElement(By.xpath('//*[@role="toolbar"]//button[normalize-space(.)="Insert"]')).click();
      await driver.wait(until.elementLocated(By.xpath('//*[@role="menuitem"][normalize-space(.)="Upload a file"]')), HANG_MS).then((item) => item.click());
      await driver.findElement(By.css('input[data-testid="upload-input"]')).sendKeys(bad.join("\n"));
      let nodes = [];
      await showing(driver, () =>
        eventually(async () => {
          nodes = await noteFiles(driver);
          return nodes.length === 3 && nodes.every((n) => n.state === "failed");
        }, "the three files failed in the note"),
      ).catch((error) => {
        throw new Error(`${error.message}\nThe nodes: ${JSON.stringify(nodes)}`);
      });
      for (const node of nodes) expect(node.reading, node.name).toBe(`Could not be read ${UNREADABLE[node.name]}`);
      expect(nodes.map((n) => n.name)).toEqual(Object.keys(UNREADABLE));
      await screenshotThemes(driver, "note-unreadable");
      for (const name of Object.keys(UNREADABLE)) {
        const node = await driver.findElement(By.xpath(`//div[contains(@class, "ProseMirror")]//*[@data-type="file"][.//*[normalize-space(.)=${JSON.stringify(name)}]]`));
        await node.findElement(By.xpath('.//button[@aria-label="Remove from the note"]')).click();
      }
      await eventually(async () => (await noteFiles(driver)).length === 0, "the files out of the note");
      expect(await driver.findElement(By.css(".ProseMirror")).getText()).toContain("Sources sent by the supplier:");

      // The file list says the same, and takes an office file beside them.
      await openFilesPage(driver, db);
      await driver.findElement(By.css('section[aria-label="Files"] input[type="file"]')).sendKeys(deck);
      let rows = [];
      await showing(driver, () =>
        eventually(async () => {
          rows = await fileRows(driver);
          return rows.length === 4 && rows.every((r) => r.state === (r.name === "fastener-deck.pptx" ? "read" : "failed"));
        }, "the file list's readings"),
      ).catch((error) => {
        throw new Error(`${error.message}\nThe rows: ${JSON.stringify(rows)}`);
      });
      for (const row of rows) expect(row.reading, row.name).toBe(row.name === "fastener-deck.pptx" ? "Read" : `Could not be read ${UNREADABLE[row.name]}`);
      const slides = await sidecar(driver, db, `${rows.find((r) => r.name === "fastener-deck.pptx").key}.md.json`);
      expect(slides.pages.map((p) => p.markdown).join("\n")).toContain("Bolts hold the frame together under load.");
      await screenshotThemes(driver, "files-unreadable");

      // The file's own page says why.
      await driver.findElement(By.xpath('//tr[@data-file]//button[normalize-space(.)="truncated.pdf"]')).click();
      await showing(driver, () => eventually(async () => (await driver.findElements(By.xpath(`//article[@aria-label="truncated.pdf"]//*[@role="status"][contains(., ${JSON.stringify(UNREADABLE["truncated.pdf"])})]`))).length > 0, "the reason on the file's page"));
      await screenshotThemes(driver, "file-unreadable");

      // Read again from the page itself: the queue takes it, and it fails again for the same reason. Every
      // reading the page shows is noted as it shows, so that a short-lived one is not missed.
      const article = '//article[@aria-label="truncated.pdf"]';
      await driver.executeScript(
        `const article = document.querySelector('article[aria-label="truncated.pdf"]');
         window.__fileReadings = [];
         new MutationObserver(() => window.__fileReadings.push(article.querySelector('[role="status"]')?.textContent ?? "")).observe(article, { subtree: true, childList: true, characterData: true });`,
      );
      await driver.findElement(By.xpath(`${article}//button[normalize-space(.)="Read again"]`)).click();
      let seen = [];
      await showing(driver, () =>
        eventually(async () => {
          seen = await driver.executeScript("return window.__fileReadings;");
          const back = (await driver.findElements(By.xpath(`${article}//button[normalize-space(.)="Read again"]`))).length === 1;
          return back && seen.some((t) => t === "Waiting to be read" || t === "Reading…") && seen.at(-1) === `Could not be read ${UNREADABLE["truncated.pdf"]}`;
        }, "truncated.pdf read again from its page"),
      ).catch((error) => {
        throw new Error(`${error.message}\nThe readings: ${JSON.stringify(seen)}`);
      });

      // Removed from the page itself, which then goes back to the list.
      const removed = rows.filter((r) => r.name in UNREADABLE).map((r) => r.key);
      await driver.findElement(By.xpath(`${article}//button[@aria-label="Remove truncated.pdf"]`)).click();
      const confirm = await driver.wait(until.elementLocated(By.css('[role="alertdialog"]')), HANG_MS);
      await confirm.findElement(By.xpath('.//button[normalize-space(.)="Remove"]')).click();
      await showing(driver, () =>
        eventually(async () => {
          const names = (await fileRows(driver)).map((r) => r.name);
          return names.length === 3 && !names.includes("truncated.pdf");
        }, "the file list without truncated.pdf"),
      );
      expect(new URL(await driver.getCurrentUrl()).searchParams.get("p")).toBe("files");
      await dialogClosed(driver);

      await openFilesPage(driver, db);
      for (const name of Object.keys(UNREADABLE).filter((n) => n !== "truncated.pdf")) {
        await showing(driver, async () => {
          const row = await driver.wait(until.elementLocated(By.xpath(`//tr[@data-file][td[1]//button[normalize-space(.)=${JSON.stringify(name)}]]`)), HANG_MS);
          await row.findElement(By.xpath(`.//button[@aria-label=${JSON.stringify(`Remove ${name}`)}]`)).click();
          const dialog = await driver.wait(until.elementLocated(By.css('[role="alertdialog"]')), HANG_MS);
          if (name === "empty.pdf") await screenshotThemes(driver, "files-remove-confirm");
          await dialog.findElement(By.xpath('.//button[normalize-space(.)="Remove"]')).click();
          await eventually(async () => !(await fileRows(driver)).some((r) => r.name === name), `${name} removed`);
          await dialogClosed(driver);
        });
      }
      rows = await fileRows(driver);
      expect(rows.map((r) => [r.name, r.reading])).toEqual([["fastener-deck.pptx", "Read"]]);
      // Gone from the store with what was read from them.
      const left = await inPage(driver, "return (await local.store.mediaList(arguments[0])).map((m) => m.key);", db);
      expect(left.filter((k) => removed.some((key) => k.startsWith(key)))).toEqual([]);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
