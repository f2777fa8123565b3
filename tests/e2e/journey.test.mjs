// A newcomer's first hour, in the program started exactly as `make run` starts it: tools/dev-start.sh with
// its cloud stand-in and made-up patent corpus, its own session bus, keyring and data, no seeded data and no
// hooks of the development window. The library of a new account; a database made from it; three patents found
// in the corpus and imported; a patent's page and a claim chart started against another of them;
// a table page with a new column and a value, undone and redone; a page deleted and brought back;
// then the program closed and started again, with everything still there. Each screen is saved as a PNG.
import {
  chmodSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { By, Key, until } from "selenium-webdriver";
import {
  clickToastAction,
  currentPath,
  eventually,
  openSession,
  program,
  showing,
  waitForText,
} from "./support/session.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../..");
const home = process.env.HOME ?? "";
// The screens of the journey, to be looked at.
const screens =
  process.env.ZENTROVA_E2E_SCREENSHOTS ?? join(home, "journey-screens");

/** A build folder of the test's own, holding the development program: dev-start keeps its data under it. */
function buildFolder() {
  const build = join(home, "journey-build");
  mkdirSync(join(build, "src", "app"), { recursive: true });
  const linked = join(build, "src", "app", "zentrova-desktop-dev");
  if (!existsSync(linked)) symlinkSync(program, linked);
  // What the driver launches: the development start itself, handed the driver's arguments.
  const start = join(build, "start.sh");
  writeFileSync(
    start,
    `#!/bin/sh\nexec bash '${join(repo, "tools", "dev-start.sh")}' '${build}' "$@"\n`,
  );
  chmodSync(start, 0o755);
  return { build, start };
}

let shots = 0;
async function shot(driver, name) {
  mkdirSync(screens, { recursive: true });
  shots += 1;
  writeFileSync(
    join(screens, `${String(shots).padStart(2, "0")}-${name}.png`),
    await driver.takeScreenshot(),
    "base64",
  );
}

const button = (text) =>
  By.xpath(`//button[normalize-space(.)=${JSON.stringify(text)}]`);
const startsWith = (text) =>
  By.xpath(
    `//button[starts-with(normalize-space(.), ${JSON.stringify(text)})]`,
  );
const menuItem = (text) =>
  By.xpath(
    `//*[@role="menuitem" and normalize-space(.)=${JSON.stringify(text)}]`,
  );
const row = (id) => By.css(`[role="row"][data-row="${id}"]`);
const located = (driver, locator, what, timeout = 30_000) =>
  showing(driver, () =>
    driver.wait(until.elementLocated(locator), timeout, `${what} never showed`),
  );
const click = async (driver, locator, what) =>
  (await located(driver, locator, what)).click();
const bodyText = (driver) =>
  driver.executeScript("return document.body.innerText;");
const shows = async (driver, text) => (await bodyText(driver)).includes(text);

// The development start ends when its window closes: the stand-in and the private bus go with it.
async function closeWindow(session) {
  const { driver } = session;
  await click(
    driver,
    By.css('button[aria-label="Close"]'),
    "the title bar's Close",
  );
  await eventually(
    async () => {
      try {
        await driver.getTitle();
        return false;
      } catch {
        return true;
      }
    },
    "the window to close",
    30_000,
  );
  await session.close();
}

// What the development start and its program logged, for a failure's message.
function devLogs(build) {
  const logs = join(build, "dev", "data", "com.zentrova.desktop", "logs");
  const program = existsSync(logs)
    ? readdirSync(logs)
        .map((f) => readFileSync(join(logs, f), "utf8"))
        .join("")
    : "";
  const stub = existsSync(join(build, "dev", "cloud-stub.log"))
    ? readFileSync(join(build, "dev", "cloud-stub.log"), "utf8")
    : "";
  return `program log (end):\n${program.slice(-6000)}\nstub log (end):\n${stub.slice(-2000)}`;
}

let session = null;
afterEach(async () => {
  await session?.close();
  session = null;
});

describe("a newcomer's first hour", () => {
  it("goes from an empty library to a database with patents, a claim chart and a table, and finds it all after a restart", async () => {
    const { start, build } = buildFolder();
    try {
      await walk(start, build);
    } catch (error) {
      error.message = `${error.message}\n${devLogs(build)}`;
      throw error;
    }
  });
});

async function walk(start, build) {
  session = await openSession({
    withStub: false,
    kvDefaults: {},
    binary: start,
  });
  let { driver } = session;

  // The library of a new account: empty, and saying so.
  await waitForText(driver, "Looks a little empty here.", 60_000);
  expect(await shows(driver, "The cloud could not be reached")).toBe(false);
  await shot(driver, "library");

  // A database, made where the library is empty; it opens on its patents table.
  await click(driver, button("Create database"), "Create database");
  await eventually(
    async () => /^\/[a-z0-9]{32}$/.test(await currentPath(driver)),
    "the new database",
  );
  const databasePath = await currentPath(driver);
  await located(
    driver,
    button("Add patents"),
    "the patents table's Add patents",
  );
  await shot(driver, "new-database");

  // Three patents found in the corpus and imported.
  await click(driver, button("Add patents"), "Add patents");
  await located(
    driver,
    By.xpath('//h1[normalize-space(.)="Search"]'),
    "the search screen",
  );
  await (
    await located(
      driver,
      By.xpath(
        '//select[@aria-label="Add filter"]/option[normalize-space(.)="Text"]',
      ),
      "the Text filter",
    )
  ).click();
  const value = await located(
    driver,
    By.xpath(
      '//*[@role="group" and @aria-label="Filter 1"]//*[@aria-label="Value"]',
    ),
    "the filter's value",
  );
  await value.sendKeys("battery");
  await located(
    driver,
    By.css('table[aria-label="Preview"] tr[data-record="EP1000001"]'),
    "the preview of the matches",
  );
  await shot(driver, "search");
  await click(
    driver,
    By.css('table[aria-label="Preview"] input[aria-label="Select all"]'),
    "Select all",
  );
  for (const number of ["EP1000001", "EP1000007", "EP1000013"])
    await click(
      driver,
      By.css(
        `table[aria-label="Preview"] tr[data-record="${number}"] input[aria-label="Select row"]`,
      ),
      `the row of ${number}`,
    );
  await click(driver, button("Add patents (3)"), "Add patents (3)");
  await click(driver, startsWith("Save 3 of"), "the import's Save");
  await eventually(
    async () => (await currentPath(driver)) === databasePath,
    "the database after the import",
    30_000,
  );
  // Their documents come from the stand-in's corpus: the rows show their titles.
  await located(
    driver,
    By.xpath(
      '//*[@role="row" and @data-row="EP1000001"]//*[normalize-space(.)="Battery cell housing"]',
    ),
    "the imported patent's title",
    60_000,
  );
  for (const number of ["EP1000007", "EP1000013"])
    await located(driver, row(number), `the row of ${number}`);
  expect(await driver.findElements(row("EP1000019"))).toHaveLength(0);
  expect(await shows(driver, "could not be loaded")).toBe(false);
  await shot(driver, "imported");

  // A patent's page, from its row.
  await click(
    driver,
    By.xpath(
      '//*[@role="row" and @data-row="EP1000001"]//a[normalize-space(.)="EP1000001"]',
    ),
    "the patent's link",
  );
  await located(
    driver,
    By.xpath('//h1[normalize-space(.)="EP1000001: Battery cell housing"]'),
    "the patent page",
  );
  await waitForText(driver, "A battery assembly comprising a housing");
  await shot(driver, "patent-page");

  // A claim chart of its claims against another of the imported patents, started from the interface.
  await (
    await located(
      driver,
      By.xpath(
        '//select[@aria-label="Chart against"]/option[normalize-space(.)="EP1000007"]',
      ),
      "EP1000007 to chart against",
    )
  ).click();
  await click(driver, button("Open claim chart"), "Open claim chart");
  await located(
    driver,
    By.xpath('//h2[starts-with(normalize-space(.), "EP1000001 / Claim 1 vs")]'),
    "the claim chart",
  );
  await click(driver, button("Start the chart of claim 1"), "Start the chart");
  await located(driver, button("Version history"), "the started chart's tools");
  await eventually(() => shows(driver, "Claim 1 score"), "the chart's score line");
  await shot(driver, "claim-chart");

  // A table page of its own, with a new column and a value; the value undone and done again.
  await driver.navigate().back();
  await driver.navigate().back();
  await eventually(
    async () => (await currentPath(driver)) === databasePath,
    "the database again",
  );
  await click(driver, button("Add"), "the page list's Add");
  await click(driver, menuItem("Table of patents"), "Table of patents");
  await located(
    driver,
    By.css('button[aria-current="page"][data-page]'),
    "the new page",
  );
  await eventually(
    async () =>
      (await driver
        .findElement(By.css('button[aria-current="page"][data-page]'))
        .getText()) === "Patents (2)",
    "the page named Patents (2)",
  );
  await click(driver, button("Add column"), "Add column");
  const name = await located(
    driver,
    By.css('input[aria-label="Column name"]'),
    "the column's name",
  );
  await name.sendKeys(Key.chord(Key.CONTROL, "a"), "Relevance");
  await click(
    driver,
    By.xpath(
      '//*[@role="group" and @aria-label="Add column"]//button[normalize-space(.)="Add"]',
    ),
    "the column's Add",
  );
  await located(
    driver,
    By.xpath(
      '//*[@role="columnheader"]//button[normalize-space(.)="Relevance"]',
    ),
    "the Relevance column",
  );
  await click(
    driver,
    By.css('[role="row"][data-row="EP1000001"] [aria-label="Edit Relevance"]'),
    "a Relevance cell",
  );
  await (
    await located(
      driver,
      By.css('input[aria-label="Relevance"]'),
      "the cell's field",
    )
  ).sendKeys("high", Key.ENTER);
  const cell = By.css(
    '[role="row"][data-row="EP1000001"] [aria-label="Edit Relevance"]',
  );
  await eventually(
    async () => (await driver.findElement(cell).getText()) === "high",
    "the value in its cell",
  );
  await shot(driver, "table-value");
  await click(driver, startsWith("Undo Edit Relevance"), "Undo");
  await eventually(
    async () => (await driver.findElement(cell).getText()) === "",
    "the value undone",
  );
  await click(driver, startsWith("Redo Edit Relevance"), "Redo");
  await eventually(
    async () => (await driver.findElement(cell).getText()) === "high",
    "the value done again",
  );
  await shot(driver, "table-redone");

  // A page deleted from its menu and brought back by its toast's Undo.
  await click(
    driver,
    By.css('button[aria-label="Actions for Patents (2)"]'),
    "the page's menu",
  );
  await click(driver, menuItem("Delete"), "Delete");
  await eventually(
    async () =>
      (
        await driver.findElements(
          By.css('button[aria-label="Actions for Patents (2)"]'),
        )
      ).length === 0,
    "the page gone from the list",
  );
  await shot(driver, "page-deleted");
  await clickToastAction(
    driver,
    "Undo",
    async () =>
      (
        await driver.findElements(
          By.css('button[aria-label="Actions for Patents (2)"]'),
        )
      ).length === 1,
    "the page back",
  );
  await shot(driver, "page-restored");

  // Closed and started again: the database, its patents, its pages, the column and its value are all there.
  await closeWindow(session);
  session = await openSession({
    withStub: false,
    kvDefaults: {},
    binary: start,
  });
  driver = session.driver;
  await click(
    driver,
    By.xpath('//a[normalize-space(.)="Untitled database"]'),
    "the database in the library",
  );
  await eventually(
    async () => (await currentPath(driver)) === databasePath,
    "the database after the restart",
  );
  await located(
    driver,
    By.xpath('//*[@role="row" and @data-row="EP1000013"]'),
    "the imported patents",
  );
  await click(
    driver,
    By.xpath('//button[@data-page and normalize-space(.)="Patents (2)"]'),
    "the page Patents (2)",
  );
  await eventually(
    async () =>
      (await driver.findElements(cell)).length === 1 &&
      (await driver.findElement(cell).getText()) === "high",
    "the value after the restart",
  );
  await shot(driver, "after-restart");
  await closeWindow(session);
  session = null;

  // What the development start keeps lies in its build folder, and the stand-in said nothing went wrong.
  expect(
    existsSync(join(build, "dev", "data", "com.zentrova.desktop", "store")),
  ).toBe(true);
  expect(
    readFileSync(join(build, "dev", "cloud-stub.log"), "utf8"),
  ).not.toMatch(/error/i);
}
