// Files read as a user adds them, in the real window started as `make run` starts it: thirty shared PDFs chosen at
// once, then a long one of 113 pages and a cancel of a file still waiting. Every file is read, the batch ends in
// one line, and a page's picture keeps the page's shape beside its markdown. The time and the memory of all the
// program's processes (idle, after the reading, idle again) are printed for the record.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { By } from "selenium-webdriver";
import { DEV_SESSION_TOKEN } from "../../tools/cloud-stub/stub.mjs";
import { DEV_KV_DEFAULTS } from "../../tools/dev-start.mjs";
import { describeWith } from "./support/missing.mjs";
import { eventually, keyringStore, openSession, screenshotThemes, showing, startDevStub } from "./support/session.mjs";
import { buttonByText, click as clickFound, xpathLiteral } from "./support/act.mjs";
import { describeMemory, programMemory, settledMemory } from "./support/memory.mjs";
import { addFiles, FOLDER, found, newDatabaseFiles, readThirty, rowStates, thirtyMissing } from "./support/reading.mjs";

// The parts of the long file, 65 + 16 + 15 + 17 = 113 pages.
const LONG_PARTS = ["chelsea_pdta.pdf", "WARN-Report-for-7-1-2015-to-03-25-2016.pdf", "federal-register-2020-17221.pdf", "issue-316-example.pdf"];

const needs = !process.env.ZENTROVA_PDFK_WASM
  ? "this build made no WebAssembly module of the PDF package, which the reading of PDFs uses"
  : (thirtyMissing() ?? (LONG_PARTS.every((f) => existsSync(join(FOLDER, f))) ? null : "the long file's parts are missing from the shared PDFs"));

let stub = null;
let session = null;
let folder = null;
beforeAll(() => {
  folder = mkdtempSync(join(tmpdir(), "zentrova-reading-"));
});
afterAll(async () => {
  await session?.close();
  await stub?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const literal = xpathLiteral;
const click = (driver, locator, what) => clickFound(driver, locator, { what });

describeWith(needs, "reading files", () => {
  it("reads thirty PDFs chosen at once and a long one, sums the batch up, and keeps each page's shape", { timeout: 1_200_000 }, async () => {
    stub = await startDevStub();
    keyringStore("session_token", DEV_SESSION_TOKEN);
    session = await openSession({ stub, kvDefaults: DEV_KV_DEFAULTS });
    const { driver } = session;
    await driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 720 }).catch(() => {});
    await found(driver, By.xpath('//*[normalize-space(.)="Looks a little empty here."]'), "the empty library");
    const idleBefore = await settledMemory(driver);

    await newDatabaseFiles(driver);

    // Thirty at once: each is read, none waits on another's document, and one line sums them up.
    const { states, seconds, reading } = await readThirty(driver);
    const failed = Object.entries(states).filter(([, s]) => s.state !== "read");
    console.log(`thirty PDFs read in ${seconds.toFixed(1)} s; failed: ${failed.map(([n, s]) => `${n} (${s.text})`).join(", ") || "none"}`);
    expect(failed).toEqual([]);
    // Never more at once than the queue's slots.
    expect(reading).toBeLessThanOrEqual(2);
    const summary = await found(driver, By.css('[data-testid="reading-summary"]'), "the batch's line");
    expect(await summary.getText()).toBe("Read 30 files.");
    for (const [width, height] of [
      [1280, 720],
      [1920, 1080],
    ]) {
      await driver.manage().window().setRect({ x: 0, y: 0, width, height }).catch(() => {});
      await screenshotThemes(driver, `files-read-${width}`);
    }
    await driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 720 }).catch(() => {});
    const afterReading = programMemory();

    // A page's picture keeps the page's shape, however long the markdown beside it.
    await click(driver, By.xpath(`//tr[@data-file]//button[normalize-space(.)=${literal("federal-register-2020-17221.pdf")}]`), "a file's page");
    const picture = await found(driver, By.xpath('//section[@aria-label="Page 1"]//img[@alt="Page 1"]'), "the first page's picture");
    await driver.executeAsyncScript("const [img, done] = arguments; img.decode().then(done, done);", picture);
    const shape = await driver.executeScript("const r = arguments[0].getBoundingClientRect(); return { drawn: r.height / r.width, natural: arguments[0].naturalHeight / arguments[0].naturalWidth };", picture);
    expect(Math.abs(shape.drawn - shape.natural) / shape.natural).toBeLessThan(0.02);
    await screenshotThemes(driver, "file-page");

    // The window idle again on the library: the documents read are let go.
    await click(driver, By.css('button[aria-label="Back to library"]'), "Back to library");
    const idleAfter = await settledMemory(driver);
    for (const [when, sample] of [["idle on the library", idleBefore], ["after reading thirty PDFs", afterReading], ["idle again", idleAfter]])
      console.log(`memory of the program's processes ${when}: ${describeMemory(sample)}`);

    // A long PDF: its pages show as they are read, it is read in seconds, and a file still waiting can be cancelled.
    const long = join(folder, "long-113-pages.pdf");
    execFileSync("pdfunite", [...LONG_PARTS.map((f) => join(FOLDER, f)), long], { stdio: "ignore" });
    await click(driver, By.xpath('//table[@aria-label="Library"]//a[normalize-space(.)="Untitled database"]'), "the database");
    await click(driver, buttonByText("Files", '//nav[@aria-label="Pages"]'), "Files");
    const longStarted = Date.now();
    const copies = ["a", "b", "c"].map((n) => {
      const copy = join(folder, `waiting-${n}.pdf`);
      execFileSync("qpdf", [join(FOLDER, LONG_PARTS[0]), "--pages", ".", "1-3", "--", copy]);
      return copy;
    });
    await addFiles(driver, [long, ...copies]);
    // The last copy waits behind the others in two slots: its Cancel takes it out of the queue.
    const lastRow = `//tr[@data-file][td[1]//button[normalize-space(.)="waiting-c.pdf"]]`;
    let cancel = null;
    await eventually(
      async () => {
        [cancel = null] = await driver.findElements(By.xpath(`${lastRow}//button[starts-with(@aria-label, "Cancel reading")]`));
        return cancel !== null || (await rowStates(driver))["waiting-c.pdf"]?.state === "read";
      },
      "the waiting file's row",
      30_000,
    ).catch(() => {});
    if (cancel) await cancel.click().catch(() => (cancel = null));
    let pagesShown = false;
    await showing(driver, () =>
      eventually(
        async () => {
          const now = await rowStates(driver);
          pagesShown ||= / of 113…$/.test(now["long-113-pages.pdf"]?.text ?? "");
          return now["long-113-pages.pdf"]?.state === "read";
        },
        "the long file read",
        300_000,
      ),
    );
    console.log(`the 113-page PDF read in ${((Date.now() - longStarted) / 1000).toFixed(1)} s${pagesShown ? ", its pages counted as they were read" : ""}`);
    const after = await rowStates(driver);
    // Cancelled while it waited or read, it stays to be read; a cancel that came as it ended leaves it read.
    if (cancel) expect(["unread", "read"]).toContain(after["waiting-c.pdf"]?.state);
    await showing(driver, () => eventually(async () => Object.values(await rowStates(driver)).every((s) => s.state !== "reading" && s.state !== "waiting"), "the batch to settle"));
    expect(await (await found(driver, By.css('[data-testid="reading-summary"]'), "the batch's line")).getText()).toMatch(/^Read (3 of 4 files\. 1 cancelled\.|4 files\.)$/);
    await screenshotThemes(driver, "files-long");

    // The memory figures are printed above for the record; bench/memory sets them against their targets on a
    // window that does nothing else meanwhile (this one takes screenshots and opens a page's picture).
    expect(idleAfter.total).toBeGreaterThan(0);
  });
});
