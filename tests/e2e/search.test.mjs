// The search screen and a standard's cited clause in the real window, signed in through the
// stub: a patent search of two filters (1,200 and 300 matches) is added to a database kept on
// this computer, whose store takes the 300 in its insert chunks and whose table lists them; a
// standard opened with a clause citation shows that clause open and marked.
import { describe, expect, it } from "vitest";
import { By, until } from "selenium-webdriver";
import { currentPath, eventually, HANG_MS, inPage, invoke, showing, waitForText } from "./support/session.mjs";
import { buttonByText, click } from "./support/act.mjs";
import { localDataReady, sessionPerTest } from "./support/hooks.mjs";

const sessions = sessionPerTest();

const number = (i) => `EP${1_000_000 + i}`;
// 1,200 patents about batteries, the first 300 of them granted.
const PATENTS = Array.from({ length: 1200 }, (_, i) => ({
  publication_number: number(i),
  title: `Cell housing ${i}`,
  status: i < 300 ? "granted" : "pending",
  terms: { Claims: ["battery"], Status: [i < 300 ? "granted" : "pending"] },
}));

const filter = (n) => `//*[@role="group" and @aria-label="Filter ${n}"]`;

async function addFilter(driver, field, value) {
  await driver.findElement(By.xpath(`//select[@aria-label="Add filter"]/option[normalize-space(.)=${JSON.stringify(field)}]`)).click();
  const n = (await driver.findElements(By.xpath('//*[@role="group" and starts-with(@aria-label, "Filter ")]'))).length;
  const input = await driver.wait(until.elementLocated(By.xpath(`${filter(n)}//*[@aria-label="Value"]`)), HANG_MS);
  await input.sendKeys(value);
  return n;
}

describe("search", () => {
  it("adds 300 of 1,200 patents to a local database: the store takes them in chunks and the table lists them", async () => {
    const session = await sessions.open();
    const { driver, stub } = session;
    stub.search.put("patent", PATENTS);
    for (const [i, patent] of PATENTS.slice(0, 300).entries())
      stub.serve(
        `/documents/${patent.publication_number}/${patent.publication_number}.json`,
        JSON.stringify({ publication_number: patent.publication_number, country: "EP", doc_number: String(1_000_000 + i), kind: "B1", title: patent.title, publication_date: "2021-03-04", sources: {} }),
        "application/json",
      );
    await localDataReady(driver);
    const db = await inPage(
      driver,
      `const entry = await local.store.createDatabase("Cells", "");
       await local.router.data.refresh();
       // Every insert the store is asked for, as it is asked.
       window.__inserts = [];
       const mutate = local.store.mutate.bind(local.store);
       local.store.mutate = (db, fnName, args, options) => {
         if (fnName === "records:insert") window.__inserts.push({ db, count: args.records.length, first: args.records[0], silent: Boolean(options?.silent), imported: args.imported ?? null });
         return mutate(db, fnName, args, options);
       };
       return entry.id;`,
    );

    await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", `/search?object=patents&db=${db}`);
    await showing(driver, () => driver.wait(until.elementLocated(By.xpath('//h1[normalize-space(.)="Search"]')), HANG_MS));
    await addFilter(driver, "Claims", "battery");
    await addFilter(driver, "Status", "granted");
    const limit = await driver.findElement(By.css('input[aria-label="Limit"]'));
    await limit.sendKeys("500");
    await showing(driver, () => driver.wait(until.elementLocated(buttonByText("Add patents (300)")), HANG_MS));
    expect(await driver.findElement(By.xpath(`${filter(1)}//output`)).getText()).toBe("1,200");
    expect(await driver.findElement(By.xpath(`${filter(2)}//output`)).getText()).toBe("300");
    // The preview shows the matches before anything is added.
    await driver.wait(until.elementLocated(By.css('table[aria-label="Preview"] tr[data-record="EP1000000"]')), HANG_MS);

    await click(driver, buttonByText("Add patents (300)"));
    await click(driver, buttonByText("Save 300 documents"));
    await showing(driver, () => eventually(async () => (await currentPath(driver)) === `/${db}`, "the database after the import", HANG_MS));

    const inserts = await driver.executeScript("return window.__inserts;");
    expect(inserts.reduce((sum, chunk) => sum + chunk.count, 0)).toBe(300);
    expect(inserts.every((chunk) => chunk.db === db)).toBe(true);
    expect(inserts.at(-1)).toMatchObject({ silent: false, imported: { count: 300, object: "patent" } });
    expect(inserts.slice(0, -1).every((chunk) => chunk.silent)).toBe(true);
    expect(inserts[0].first).toBe("EP1000000");

    const rebuilt = await invoke(driver, "local_export_rebuild", { db, patentDocumentsBaseUrl: `${stub.url}/documents` });
    expect(rebuilt.value).toMatchObject({ rebuilt: true });
    await showing(driver, () => driver.wait(until.elementLocated(By.css('[role="row"][data-row="EP1000000"]')), HANG_MS));
    await driver.wait(until.elementLocated(By.css('[role="row"][data-row="EP1000001"]')), HANG_MS);
    expect(await driver.findElements(By.css('[role="row"][data-row="EP1000300"]'))).toHaveLength(0);
  });
});

describe("standards", () => {
  it("a standard opened with a clause citation shows that clause open and marked", async () => {
    const session = await sessions.open();
    const { driver, stub } = session;
    stub.on("standards:get", (args) =>
      args.id === "etsi:79236"
        ? {
            standard_id: "etsi:79236",
            designation: "ETSI TS 179 236",
            title: "Radio links",
            organization: "ETSI",
            status: "published",
            has_full_text: true,
            clauses: [
              { clause: "5.1", heading: "General" },
              { clause: "5.2", heading: "Scope" },
            ],
          }
        : null,
    );
    stub.on("standards:getClause", (args) => ({ clause: args.clause, text: `The text of clause ${args.clause}.` }));
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");

    await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", `/standard/etsi/79236?cite=${encodeURIComponent("clause:5.2|Scope")}`);
    const marked = await showing(driver, () => driver.wait(until.elementLocated(By.css('li[data-clause="5.2"][data-highlighted="true"]')), HANG_MS));
    await waitForText(driver, "The text of clause 5.2.");
    // The markup, not WebDriver's visible text: the driver reads no text inside the designed buttons, which lay
    // their label out as a flex row.
    expect(await marked.getAttribute("textContent")).toContain("5.2 Scope");
    expect(await driver.findElements(By.css('li[data-highlighted="true"]'))).toHaveLength(1);
    expect(await driver.findElement(By.css('li[data-clause="5.2"] button')).getAttribute("aria-expanded")).toBe("true");
  });
});
