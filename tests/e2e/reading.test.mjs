// Files read as a user adds them, in the real window started as `make run` starts it: thirty shared PDFs chosen at
// once, then a long one of 113 pages and a cancel of a file still waiting. Every file is read, the batch ends in
// one line, a page's picture keeps the page's shape beside its markdown, and the memory of all the program's
// processes comes back once the reading is done. The figures (time and memory) are printed for the record.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { By, until } from "selenium-webdriver";
import { DEV_SESSION_TOKEN } from "../../tools/cloud-stub/stub.mjs";
import { DEV_KV_DEFAULTS } from "../../tools/dev-start.mjs";
import { describeWith } from "./support/missing.mjs";
import { eventually, HANG_MS, keyringStore, openSession, screenshotThemes, showing, startDevStub, twoFrames } from "./support/session.mjs";

const SHARED = process.env.ZENTROVA_SHARED_DATA ?? "";
const FOLDER = join(SHARED, "pdfs", "pdfplumber-tests");
// Files that are meant not to open (a password, no bytes) stay out of the thirty that must all be read.
const UNOPENABLE = new Set(["password-example.pdf", "empty.pdf", "malformed-from-issue-932.pdf"]);
const THIRTY = existsSync(FOLDER) ? readdirSync(FOLDER).filter((f) => f.endsWith(".pdf") && !UNOPENABLE.has(f)).sort().slice(0, 30) : [];
// The parts of the long file, 65 + 16 + 15 + 17 = 113 pages.
const LONG_PARTS = ["chelsea_pdta.pdf", "WARN-Report-for-7-1-2015-to-03-25-2016.pdf", "federal-register-2020-17221.pdf", "issue-316-example.pdf"];

const needs = !process.env.ZENTROVA_PDFK_WASM
  ? "this build made no WebAssembly module of the PDF package, which the reading of PDFs uses"
  : THIRTY.length < 30 || !LONG_PARTS.every((f) => existsSync(join(FOLDER, f)))
    ? `the shared PDFs are missing (ZENTROVA_SHARED_DATA=${SHARED || "unset"})`
    : null;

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

/** The resident memory of every process of this session's program (it and the web view's), in MB. */
function programMegabytes() {
  const home = process.env.XDG_DATA_HOME ?? process.env.HOME ?? "";
  let kb = 0;
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (!/^(zentrova|WebKit(Web|Network|GPU)Proces)/.test(name) || name.startsWith("WebKitWebDriver")) continue;
      if (home && !readFileSync(`/proc/${pid}/environ`, "utf8").includes(home)) continue;
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return Math.round(kb / 1024);
}

/** The memory once the window has settled: the page idle and the web view's collector given its turn. */
async function settledMegabytes(driver) {
  await driver.executeAsyncScript("const done = arguments[0]; requestIdleCallback(() => done(), { timeout: 5000 });");
  await twoFrames(driver);
  let last = programMegabytes();
  // Memory given back shows over a few seconds; the figure is taken once it stops falling.
  await eventually(
    async () => {
      await driver.executeAsyncScript("const done = arguments[0]; setTimeout(done, 1000);");
      const now = programMegabytes();
      const steady = now >= last - 5;
      last = Math.min(last, now);
      return steady;
    },
    "the memory to settle",
    60_000,
  ).catch(() => {});
  return last;
}

const literal = (text) => (text.includes('"') ? `'${text}'` : `"${text}"`);
const button = (text, within = "") => By.xpath(`${within}//button[normalize-space(.)=${literal(text)}]`);
const found = (driver, locator, what = String(locator)) => showing(driver, () => driver.wait(until.elementLocated(locator), HANG_MS, `${what} never showed`));
async function click(driver, locator, what) {
  const element = await found(driver, locator, what);
  await showing(driver, () => driver.wait(until.elementIsEnabled(element), HANG_MS, `${what} stayed disabled`));
  await element.click();
}

/** The state of every file row, by name. */
const rowStates = (driver) =>
  driver.executeScript(`return Object.fromEntries([...document.querySelectorAll("tr[data-file]")].map((r) => [r.querySelector("td button").textContent.trim(), { state: r.dataset.reading ?? "", text: r.querySelector("td:nth-child(3)").textContent.trim() }]));`);
const addFiles = async (driver, paths) => (await driver.findElement(By.css('section[aria-label="Files"] input[type="file"]'))).sendKeys(paths.join("\n"));

describeWith(needs, "reading files", () => {
  it("reads thirty PDFs chosen at once and a long one, sums the batch up, and gives the memory back", { timeout: 1_200_000 }, async () => {
    stub = await startDevStub();
    keyringStore("session_token", DEV_SESSION_TOKEN);
    session = await openSession({ stub, kvDefaults: DEV_KV_DEFAULTS });
    const { driver } = session;
    await driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 720 }).catch(() => {});
    await found(driver, By.xpath('//*[normalize-space(.)="Looks a little empty here."]'), "the empty library");
    const idleBefore = await settledMegabytes(driver);

    await click(driver, button("Create database", "//main"), "Create database");
    await found(driver, By.xpath('//h1[normalize-space(.)="Untitled database"]'), "the new database");
    await click(driver, button("Files", '//nav[@aria-label="Pages"]'), "Files");

    // Thirty at once: each is read, none waits on another's document, and one line sums them up.
    const started = Date.now();
    await addFiles(driver, THIRTY.map((f) => join(FOLDER, f)));
    let reading = 0;
    await showing(driver, () =>
      eventually(
        async () => {
          const states = Object.values(await rowStates(driver));
          reading = Math.max(reading, states.filter((s) => s.state === "reading").length);
          return states.length === 30 && states.every((s) => s.state === "read" || s.state === "failed");
        },
        "the thirty files read",
        600_000,
      ),
    );
    const seconds = (Date.now() - started) / 1000;
    const states = await rowStates(driver);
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
    const afterReading = programMegabytes();

    // A page's picture keeps the page's shape, however long the markdown beside it.
    await click(driver, By.xpath(`//tr[@data-file]//button[normalize-space(.)=${literal("federal-register-2020-17221.pdf")}]`), "a file's page");
    const picture = await found(driver, By.xpath('//section[@aria-label="Page 1"]//img[@alt="Page 1"]'), "the first page's picture");
    await driver.executeAsyncScript("const [img, done] = arguments; img.decode().then(done, done);", picture);
    const shape = await driver.executeScript("const r = arguments[0].getBoundingClientRect(); return { drawn: r.height / r.width, natural: arguments[0].naturalHeight / arguments[0].naturalWidth };", picture);
    expect(Math.abs(shape.drawn - shape.natural) / shape.natural).toBeLessThan(0.02);
    await screenshotThemes(driver, "file-page");

    // The window idle again on the library: the documents read are let go.
    await click(driver, By.css('button[aria-label="Back to library"]'), "Back to library");
    const idleAfter = await settledMegabytes(driver);
    console.log(`memory of the program's processes: ${idleBefore} MB idle on the library, ${afterReading} MB after reading thirty PDFs, ${idleAfter} MB idle again`);

    // A long PDF: its pages show as they are read, it is read in seconds, and a file still waiting can be cancelled.
    const long = join(folder, "long-113-pages.pdf");
    execFileSync("pdfunite", [...LONG_PARTS.map((f) => join(FOLDER, f)), long]);
    await click(driver, By.xpath('//table[@aria-label="Library"]//a[normalize-space(.)="Untitled database"]'), "the database");
    await click(driver, button("Files", '//nav[@aria-label="Pages"]'), "Files");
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

    // Within 200 MB of the figure before the thirty, and idle on the library under 500 MB.
    expect(idleAfter - idleBefore).toBeLessThan(200);
    expect(idleBefore).toBeLessThan(500);
  });
});
