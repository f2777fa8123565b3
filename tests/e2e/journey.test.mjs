// A newcomer's first hour in the real window, started as `make run` starts the program: the development start's
// stub program with its made-up corpus, its environment and first-run answers (tools/dev-start.mjs), the stored
// development session, and nothing else: no data put in ahead, no development hooks, every step clicked and typed
// as a person does. The library, a database made and named, two PDFs and a Word file added and read, three
// patents found in the corpus and imported, a patent page and a claim chart that cites a claim, a table page with
// a column and a value taken back and given again, a page deleted and restored from the trash, a model connected
// and an agent asked to add a column; then the program is closed and started again on the same data, and
// everything made is there. Each screen is saved to ZENTROVA_E2E_SCREENSHOTS.
import { copyFileSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, expect, it } from "vitest";
import { By, Key, until } from "selenium-webdriver";
import { DEV_SESSION_TOKEN } from "../../tools/cloud-stub/stub.mjs";
import { DEV_KV_DEFAULTS } from "../../tools/dev-start.mjs";
import { startFakeAi } from "../../tools/fake-ai/server.mjs";
import { describeWith } from "./support/missing.mjs";
import { currentPath, eventually, gone, HANG_MS, keyringStore, openSession, screenshot, showing, startDevStub } from "./support/session.mjs";

const SHARED = process.env.ZENTROVA_SHARED_DATA ?? "";
const PDFS = ["pdf_structure.pdf", "2023-06-20-PV.pdf"].map((name) => join(SHARED, "pdfs", "pdfplumber-tests", name));
const WORD = new URL("../../frontend/src/paperloom/fixtures/fixture.docx", import.meta.url).pathname;

const needs = !process.env.ZENTROVA_PDFK_WASM
  ? "this build made no WebAssembly module of the PDF package (tools/wasm/build-toolchain.sh, then the build), which reads the PDFs"
  : !PDFS.every((file) => existsSync(file))
    ? `the shared PDFs are missing (ZENTROVA_SHARED_DATA=${SHARED || "unset"})`
    : null;

const DB = "Hinge research";
const FILE_NAMES = ["pdf_structure.pdf", "2023-06-20-PV.pdf", "fastener-report.docx"];
const COLUMN = "Verdict";
const VALUE = "Reads on claim 1";
// The hinge patents of the stub's made-up corpus, the first three the search finds.
const PATENTS = ["EP1000002", "EP1000008", "EP1000014"];
const AGENT_COLUMN = "Priority";

let stub = null;
let session = null;
let fake = null;
let folder = null;
beforeAll(async () => {
  fake = await startFakeAi();
  folder = mkdtempSync(join(tmpdir(), "zentrova-journey-"));
});
afterEach(async () => {
  await session?.close();
  session = null;
  await stub?.close();
  stub = null;
});
afterAll(async () => {
  await fake?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

/** The program as `make run` starts it: a fresh stub program, the stored session, the development start's answers. */
async function start() {
  stub = await startDevStub();
  keyringStore("session_token", DEV_SESSION_TOKEN);
  session = await openSession({ stub, kvDefaults: DEV_KV_DEFAULTS });
  await session.driver.manage().window().setRect({ x: 0, y: 0, width: 1440, height: 900 }).catch(() => {});
  return session.driver;
}

/** Ends the program and its stub, as closing the window and the development start does. */
async function stop() {
  await session.close();
  session = null;
  await stub.close();
  stub = null;
}

// An XPath literal: XPath has no escapes, so a text holding double quotes goes in single ones.
const literal = (text) => (text.includes('"') ? `'${text}'` : `"${text}"`);
const button = (text, within = "") => By.xpath(`${within}//button[normalize-space(.)=${literal(text)}]`);
const buttonStarting = (text, within = "") => By.xpath(`${within}//button[starts-with(normalize-space(.), ${literal(text)})]`);
const linkNamed = (text, within = "") => By.xpath(`${within}//a[normalize-space(.)=${literal(text)}]`);
const withText = (text) => By.xpath(`//*[contains(normalize-space(.), ${literal(text)}) and not(*[contains(normalize-space(.), ${literal(text)})])]`);
const sidebar = (text) => linkNamed(text, '//nav[@aria-label="Main"]');
const menuItem = (text) => By.xpath(`//*[@role="menuitem"][normalize-space(.)=${literal(text)}]`);

/** The element once it shows (and is enabled, for a control); the failure says what the window shows. */
const found = (driver, locator, what = String(locator)) => showing(driver, () => driver.wait(until.elementLocated(locator), HANG_MS, `${what} never showed`));

async function click(driver, locator, what) {
  const element = await found(driver, locator, what);
  await showing(driver, () => driver.wait(until.elementIsEnabled(element), HANG_MS, `${what ?? locator} stayed disabled`));
  await element.click();
  return element;
}

/** The id of the database the window shows, from its address. */
async function shownDatabase(driver) {
  const segment = (await currentPath(driver)).slice(1);
  return /^(?:.*-)?([a-z0-9]{32})$/.exec(segment)?.[1] ?? null;
}

/** Opens a database from the library, by its row. */
async function openFromLibrary(driver, name) {
  await click(driver, sidebar("Library"), "the sidebar's Library");
  await click(driver, linkNamed(name, '//table[@aria-label="Library"]'), `${name} in the library`);
  await found(driver, By.xpath(`//h1[normalize-space(.)=${literal(name)}]`), `the heading of ${name}`);
}

/** Types `text` over what a field holds, as a person selects it all first. */
async function typeOver(driver, field, text) {
  await field.click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).perform();
  await field.sendKeys(text);
}

/** Renames a library row through its actions menu. */
async function renameInLibrary(driver, from, to) {
  await click(driver, By.css(`button[aria-label=${JSON.stringify(`Actions for ${from}`)}]`), `the actions of ${from}`);
  await click(driver, menuItem("Rename"), "Rename");
  const field = await found(driver, By.css('table[aria-label="Library"] input[aria-label="Name"]'), "the name field");
  await typeOver(driver, field, to);
  await field.sendKeys(Key.ENTER);
  await found(driver, linkNamed(to, '//table[@aria-label="Library"]'), `${to} in the library`);
}

/** Opens a page of the shown database from its page list. */
const openPage = (driver, name) => click(driver, By.xpath(`//nav[@aria-label="Pages"]//button[@data-page and normalize-space(.)=${literal(name)}]`), `the page ${name}`);

/** The text of the table's header cells. */
const headers = (driver) => driver.executeScript(`return [...document.querySelectorAll('[role="table"] [role="columnheader"]')].map((h) => h.textContent.trim());`);

describeWith(needs, "a newcomer's first hour", () => {
  it("walks from the empty library to an agent's column, and finds all of it after a restart", { timeout: 1_200_000 }, async () => {
    let driver = await start();
    const step = async (name, body) => {
      try {
        await body();
      } finally {
        await screenshot(driver, name).catch(() => {});
      }
    };

    await step("01-library", async () => {
      await showing(driver, () => eventually(async () => (await currentPath(driver)) === "/library", "the library"));
      await found(driver, withText("Looks a little empty here."), "the empty library");
    });

    await step("02-database", async () => {
      await click(driver, button("Create database", "//main"), "Create database");
      await found(driver, By.xpath('//h1[normalize-space(.)="Untitled database"]'), "the new database");
      await click(driver, By.css('button[aria-label="Back to library"]'), "Back to library");
      await renameInLibrary(driver, "Untitled database", DB);
      await click(driver, linkNamed(DB, '//table[@aria-label="Library"]'), DB);
      await found(driver, By.xpath(`//h1[normalize-space(.)=${literal(DB)}]`), "the named database");
    });

    await step("03-files", async () => {
      await click(driver, button("Files", '//nav[@aria-label="Pages"]'), "Files");
      await found(driver, button("Add files"), "Add files");
      // What the file chooser of "Add files" answers: WebDriver chooses files through the input behind the button.
      const word = join(folder, "fastener-report.docx");
      copyFileSync(WORD, word);
      const input = await driver.findElement(By.css('section[aria-label="Files"] input[type="file"]'));
      await input.sendKeys([...PDFS, word].join("\n"));
      for (const name of FILE_NAMES) {
        const row = By.xpath(`//tr[@data-file][td[1]//button[normalize-space(.)=${literal(name)}]]`);
        await found(driver, row, `the row of ${name}`);
        await showing(driver, () => eventually(async () => (await driver.findElement(row).findElement(By.xpath("./td[3]")).getText()) === "Read", `${name} read`));
      }
    });

    const filePage = async (name, text) => {
      await click(driver, button("Files", '//nav[@aria-label="Pages"]'), "Files");
      await click(driver, By.xpath(`//tr[@data-file]//button[normalize-space(.)=${literal(name)}]`), name);
      const article = `//article[@aria-label=${literal(name)}]`;
      await found(driver, By.xpath(`${article}//*[contains(@class, "file-markdown")]//*[contains(normalize-space(.), ${literal(text)})]`), `the markdown of ${name}`);
      // A PDF's first page is drawn beside its markdown.
      if (name.endsWith(".pdf")) {
        const picture = await found(driver, By.xpath(`${article}//section[@aria-label="Page 1"]//img[@alt="Page 1"]`), `the picture of ${name}'s first page`);
        const drawn = await driver.executeAsyncScript("const [img, done] = arguments; img.decode().then(() => done(img.naturalWidth > 0), () => done(false));", picture);
        expect(drawn).toBe(true);
      }
      return article;
    };
    /** What the markdown of the file page shows in place of markup: raw tags, and lists without their markers. */
    const markupShown = (article) =>
      driver.executeScript(
        `const markdown = [...document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.querySelectorAll(".file-markdown")];
         return {
           rawTags: markdown.some((m) => /<\\/?(u|s|sup|sub)>/.test(m.textContent)),
           underlined: markdown.reduce((n, m) => n + m.querySelectorAll("u").length, 0),
           markers: [...new Set(markdown.flatMap((m) => [...m.querySelectorAll("li")].map((li) => getComputedStyle(li).listStyleType)))],
         };`,
        article,
      );
    await step("04-file-pdf", async () => {
      const article = await filePage("pdf_structure.pdf", "Titre du document");
      // Its numbered list keeps its numbers.
      const { markers } = await markupShown(article);
      expect(markers.length).toBeGreaterThan(0);
      expect(markers).not.toContain("none");
    });
    await step("05-file-pdf-2", async () => {
      const article = await filePage("2023-06-20-PV.pdf", "COMITÉ DE DÉMOLITION");
      // Its underlined headings are underlined, not shown with their tags.
      const { rawTags, underlined } = await markupShown(article);
      expect(rawTags).toBe(false);
      expect(underlined).toBeGreaterThan(0);
    });
    await step("06-file-word", async () => {
      const article = await filePage("fastener-report.docx", "Bolts hold the frame together under load.");
      expect((await markupShown(article)).markers).toEqual(["disc"]);
    });

    await step("07-search", async () => {
      await openPage(driver, "Patents");
      await click(driver, button("Add patents"), "Add patents");
      await found(driver, By.xpath('//h1[normalize-space(.)="Search"]'), "the search screen");
      await click(driver, By.xpath('//select[@aria-label="Add filter"]/option[normalize-space(.)="Claims"]'), "the Claims filter");
      const value = await found(driver, By.xpath('//*[@role="group" and @aria-label="Filter 1"]//*[@aria-label="Value"]'), "the filter's value");
      await value.sendKeys("hinge");
      await (await found(driver, By.css('input[aria-label="Limit"]'), "the limit")).sendKeys("3");
      await found(driver, By.css('table[aria-label="Preview"] tr[data-record]'), "the preview's rows");
      await found(driver, button("Add patents (3)"), "Add patents (3)");
    });

    await step("08-import", async () => {
      await click(driver, button("Add patents (3)"), "Add patents (3)");
      await found(driver, withText(`Into ${DB}`), "the import's target");
      await click(driver, button("Save 3 documents"), "Save 3 documents");
      await found(driver, By.xpath(`//h1[normalize-space(.)=${literal(DB)}]`), "the database after the import");
      for (const n of PATENTS) await found(driver, linkNamed(n, '//*[@role="table"]'), `${n} in the table`);
    });
    const db = await shownDatabase(driver);

    await step("09-patent-page", async () => {
      await click(driver, linkNamed("EP1000002", '//*[@role="table"]'), "EP1000002");
      await found(driver, withText("Concealed furniture hinge"), "the patent's title");
      await found(driver, withText("A hinge assembly comprising a hinge cup,"), "its first claim");
      await found(driver, By.css('select[aria-label="Chart against"]'), "the new claim chart");
    });

    await step("10-claim-chart", async () => {
      await click(driver, By.xpath('//select[@aria-label="Chart against"]/option[normalize-space(.)="EP1000008"]'), "EP1000008 to chart against");
      await click(driver, button("Open claim chart"), "Open claim chart");
      await found(driver, withText("EP1000002 / Claim 1 vs EP1000008"), "the chart's heading");
      await click(driver, button("Start the chart of claim 1"), "Start the chart of claim 1");
      await found(driver, By.css('[role="toolbar"][aria-label="Chart"]'), "the chart's toolbar");
      await click(driver, buttonStarting("Insert", '//*[@role="toolbar" and @aria-label="Chart"]'), "Insert");
      await click(driver, menuItem("Cite EP1000008 claim"), "Cite EP1000008 claim");
      await click(driver, button("Claim 1", '//*[@role="dialog" and @aria-label="Cite EP1000008 claim"]'), "claim 1 of EP1000008");
      const cited = await found(driver, By.css('.ProseMirror span[data-type="claimRef"]'), "the claim citation");
      expect(await cited.getText()).toBe("EP1000008 claim 1");
    });

    await step("11-table-page", async () => {
      await click(driver, button("Add", '//nav[@aria-label="Pages"]'), "Add");
      await click(driver, By.xpath('//*[@role="menu" and @aria-label="Add page"]//*[@role="menuitem"][normalize-space(.)="Table of patents"]'), "Table of patents");
      await found(driver, By.css('[role="table"]'), "the new table");
      await click(driver, button("Add column"), "Add column");
      const name = await found(driver, By.css('input[aria-label="Column name"]'), "the column's name");
      await typeOver(driver, name, COLUMN);
      await click(driver, button("Add", '//*[@role="group" and @aria-label="Add column"]'), "the column's Add");
      await showing(driver, () => eventually(async () => (await headers(driver)).includes(COLUMN), `the ${COLUMN} column`));
      await click(driver, By.css(`[role="row"][data-row="EP1000002"] [data-edit-cell="${COLUMN}"]`), `the ${COLUMN} cell of EP1000002`);
      const cell = await found(driver, By.css(`[role="row"][data-row="EP1000002"] input[aria-label="${COLUMN}"]`), "the cell's field");
      await cell.sendKeys(VALUE, Key.ENTER);
      await found(driver, By.xpath(`//*[@role="row" and @data-row="EP1000002"]//*[@data-edit-cell="${COLUMN}" and normalize-space(.)=${literal(VALUE)}]`), "the value in its cell");
    });

    const valueShown = By.xpath(`//*[@role="row" and @data-row="EP1000002"]//*[@data-edit-cell="${COLUMN}" and normalize-space(.)=${literal(VALUE)}]`);
    await step("12-undo", async () => {
      await click(driver, buttonStarting("Undo", '//*[@role="group" and @aria-label="History"]'), "Undo");
      await found(driver, withText("Undone"), "the undo's toast");
      await gone(driver, valueShown, "the value to go");
    });
    await step("13-redo", async () => {
      await click(driver, buttonStarting("Redo", '//*[@role="group" and @aria-label="History"]'), "Redo");
      await found(driver, withText("Redone"), "the redo's toast");
      await found(driver, valueShown, "the value back");
    });

    await step("14-page-deleted", async () => {
      await click(driver, button("Add", '//nav[@aria-label="Pages"]'), "Add");
      await click(driver, By.xpath('//*[@role="menu" and @aria-label="Add page"]//*[@role="menuitem"][normalize-space(.)="Notes"]'), "Notes");
      await found(driver, By.css('[data-page][aria-current="page"]'), "the notes page");
      const entry = await found(driver, By.xpath('//nav[@aria-label="Pages"]//button[@data-page and normalize-space(.)="Notes"]'), "the notes entry");
      await driver.actions().move({ origin: entry }).perform();
      await click(driver, By.css('button[aria-label="Actions for Notes"]'), "the actions of Notes");
      await click(driver, menuItem("Delete"), "Delete");
      await gone(driver, By.xpath('//nav[@aria-label="Pages"]//button[@data-page and normalize-space(.)="Notes"]'), "the notes page to leave the list");
    });

    await step("15-trash", async () => {
      await click(driver, sidebar("Trash"), "Trash in the sidebar");
      const row = await found(driver, By.css('[role="row"][aria-label="Page Notes"]'), "the page in the trash");
      await row.findElement(By.xpath('.//button[normalize-space(.)="Restore"]')).click();
      await found(driver, withText("Restored"), "the restore's toast");
    });

    await step("16-page-restored", async () => {
      await openFromLibrary(driver, DB);
      await openPage(driver, "Notes");
    });

    await step("17-model", async () => {
      await click(driver, By.css('aside[aria-label="Sidebar"] button[aria-label="Settings"]'), "the sidebar's Settings");
      await found(driver, By.css('[role="dialog"]'), "the settings");
      await click(driver, button("Models", '//nav[@aria-label="Settings sections"]'), "Models");
      const row = await found(driver, By.xpath("//div[div/div[normalize-space(.)='Claude (API key)']]"), "the Claude key row");
      await row.findElement(By.xpath(".//button[normalize-space(.)='Connect']")).click();
      const form = await found(driver, By.css('form[aria-label$="API key"]'), "the key form");
      await form.findElement(By.css('input[type="password"]')).sendKeys("sk-ant-journey");
      await form.findElement(By.css('input[type="url"]')).sendKeys(`${fake.url}/v1`);
      await form.findElement(button("Save")).click();
      await found(driver, button("Disconnect"), "the connected key");
    });

    await step("18-settings-scrolled", async () => {
      // However far the section scrolls, its close button stays in view.
      await driver.executeScript(`const body = document.querySelector("[data-settings-body]"); body.scrollTop = body.scrollHeight;`);
      const inView = await driver.executeScript(`
        const close = document.querySelector('[role="dialog"] button[aria-label="Close settings"]');
        const dialog = close.closest('[role="dialog"]').getBoundingClientRect();
        const box = close.getBoundingClientRect();
        return box.top >= dialog.top && box.bottom <= dialog.bottom && box.height > 0;`);
      expect(inView).toBe(true);
    });
    await step("19-settings-closed", async () => {
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await gone(driver, By.css('[role="dialog"]'), "the settings to close with Escape");
    });

    await step("20-agent", async () => {
      await openPage(driver, "Patents (2)");
      fake.queue(
        {
          toolCalls: [
            {
              id: "call-1",
              name: "execute",
              input: {
                name: `Add the ${AGENT_COLUMN} column`,
                code: `return await createAttribute({ database: ${JSON.stringify(db)}, object: "patent", name: ${JSON.stringify(AGENT_COLUMN)}, type: "text" });`,
              },
            },
          ],
        },
        { text: `Added the **${AGENT_COLUMN}** column.` },
      );
      await click(driver, buttonStarting("Spawn agent"), "Spawn agent");
      const box = await found(driver, By.css("section[data-agent-window] textarea"), "the agent window");
      await box.sendKeys(`Add a ${AGENT_COLUMN} column to the patents.`);
      await click(driver, button("Send", "//section[@data-agent-window]"), "Send");
      await found(driver, By.css('section[data-agent-window] [data-tool="execute"][data-tool-state="done"]'), "the agent's tool call");
      await found(driver, withText(`Added the ${AGENT_COLUMN} column.`), "the agent's answer");
      await showing(driver, () => eventually(async () => (await headers(driver)).includes(AGENT_COLUMN), `the ${AGENT_COLUMN} column`));
    });

    await stop();
    driver = await start();

    await step("21-restart-library", async () => {
      await showing(driver, () => eventually(async () => (await currentPath(driver)) === "/library", "the library"));
      await found(driver, linkNamed(DB, '//table[@aria-label="Library"]'), `${DB} after the restart`);
    });
    await step("22-restart-files", async () => {
      await openFromLibrary(driver, DB);
      await click(driver, button("Files", '//nav[@aria-label="Pages"]'), "Files");
      for (const name of FILE_NAMES) await found(driver, By.xpath(`//tr[@data-file]//button[normalize-space(.)=${literal(name)}]`), `${name} after the restart`);
      await filePage("pdf_structure.pdf", "Titre du document");
    });
    await step("23-restart-table", async () => {
      for (const name of ["Patents", "Patents (2)", "Notes"]) await found(driver, By.xpath(`//nav[@aria-label="Pages"]//button[@data-page and normalize-space(.)=${literal(name)}]`), `the page ${name}`);
      await openPage(driver, "Patents (2)");
      for (const n of PATENTS) await found(driver, linkNamed(n, '//*[@role="table"]'), `${n} after the restart`);
      await found(driver, valueShown, "the value after the restart");
      await showing(driver, () => eventually(async () => (await headers(driver)).includes(AGENT_COLUMN), `the ${AGENT_COLUMN} column after the restart`));
    });
    await step("24-restart-chart", async () => {
      await click(driver, linkNamed("EP1000002", '//*[@role="table"]'), "EP1000002");
      await click(driver, By.xpath('//ul[@aria-label="Charted against"]//a'), "the chart of EP1000002");
      const cited = await found(driver, By.css('.ProseMirror span[data-type="claimRef"]'), "the claim citation after the restart");
      expect(await cited.getText()).toBe("EP1000008 claim 1");
    });
  });
});
