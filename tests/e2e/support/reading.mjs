// Thirty shared PDFs added at once to a new local database and read, as a user does it on the Files page.
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { buttonByText, click } from "./act.mjs";
import { eventually, HANG_MS, showing } from "./session.mjs";

export const SHARED = process.env.ZENTROVA_SHARED_DATA ?? "";
export const FOLDER = join(SHARED, "pdfs", "pdfplumber-tests");
// Files that are meant not to open (a password, no bytes) stay out of the thirty that must all be read, and so do
// scans without a text layer, which need text recognition, which this system has none of.
const UNOPENABLE = new Set(["password-example.pdf", "empty.pdf", "malformed-from-issue-932.pdf", "issue-203-decimalize.pdf", "issue-297-example.pdf"]);
export const THIRTY = existsSync(FOLDER) ? readdirSync(FOLDER).filter((f) => f.endsWith(".pdf") && !UNOPENABLE.has(f)).sort().slice(0, 30) : [];
/** What is missing for the thirty, or null. */
export const thirtyMissing = () => (THIRTY.length < 30 ? `the shared PDFs are missing (ZENTROVA_SHARED_DATA=${SHARED || "unset"})` : null);

export const found = (driver, locator, what = String(locator)) => showing(driver, () => driver.wait(until.elementLocated(locator), HANG_MS, `${what} never showed`));

/** The state of every file row, by name. */
export const rowStates = (driver) =>
  driver.executeScript(`return Object.fromEntries([...document.querySelectorAll("tr[data-file]")].map((r) => [r.querySelector("td button").textContent.trim(), { state: r.dataset.reading ?? "", text: r.querySelector("td:nth-child(3)").textContent.trim() }]));`);

export const addFiles = async (driver, paths) => (await found(driver, By.css('section[aria-label="Files"] input[type="file"]'), "the files' chooser")).sendKeys(paths.join("\n"));

/** The library as it first shows, with no database yet. */
export const emptyLibrary = (driver) => found(driver, By.xpath('//*[normalize-space(.)="Looks a little empty here."]'), "the empty library");

/** From a database's page back to the library. */
export const backToLibrary = (driver) => click(driver, By.css('button[aria-label="Back to library"]'), { what: "Back to library" });

/** From the library: a new database, its Files page. */
export async function newDatabaseFiles(driver) {
  await click(driver, buttonByText("Create database", "//main"), { what: "Create database" });
  await found(driver, By.xpath('//h1[normalize-space(.)="Untitled database"]'), "the new database");
  await click(driver, buttonByText("Files", '//nav[@aria-label="Pages"]'), { what: "Files" });
}

/**
 * Adds the thirty at once and waits until every one is read or failed; `each` is called at each look at the rows
 * meanwhile (ten a second). Answers the rows' states, the seconds it took and the most rows reading at once.
 */
export async function readThirty(driver, each = () => {}) {
  const started = Date.now();
  await addFiles(driver, THIRTY.map((f) => join(FOLDER, f)));
  let reading = 0;
  await showing(driver, () =>
    eventually(
      async () => {
        each();
        const states = Object.values(await rowStates(driver));
        reading = Math.max(reading, states.filter((s) => s.state === "reading").length);
        return states.length === 30 && states.every((s) => s.state === "read" || s.state === "failed");
      },
      "the thirty files read",
      600_000,
    ),
  );
  return { states: await rowStates(driver), seconds: (Date.now() - started) / 1000, reading };
}
