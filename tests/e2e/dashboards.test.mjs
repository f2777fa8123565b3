// Dashboards in the real window, over a database kept on this computer whose
// patent columns are built here from served documents: a new dashboard's
// "Filings over time" counts the filings by year, and a deleted chart comes
// back with "Undo".
import { describe, expect, it } from "vitest";
import { By, until } from "selenium-webdriver";
import { clickLandsOn, clickToastAction, eventually, HANG_MS, holdToasts, inPage, invoke, waitForText } from "./support/session.mjs";
import { buttonByText, buttonStarting, click } from "./support/act.mjs";
import { localDataReady, sessionPerTest } from "./support/hooks.mjs";

const FILINGS = { EP1000001: "2019-04-02", EP1000002: "2021-01-05", EP1000003: "2021-09-30" };

const sessions = sessionPerTest();

const region = (name) => By.css(`section[aria-label=${JSON.stringify(name)}]`);

/** The rows of a chart's figure table, as text. */
async function figures(driver, title) {
  return driver.executeScript(
    `const table = document.querySelector('table[aria-label="' + arguments[0] + ' figures"]');
     return table ? [...table.querySelectorAll("tbody tr")].map((r) => [...r.cells].map((c) => c.textContent)) : null;`,
    title,
  );
}

describe("dashboards", () => {
  it("shows the filings by year from locally built columns, and a deleted chart comes back with Undo", async () => {
    const session = await sessions.open();
    const { driver, stub } = session;
    for (const [number, date] of Object.entries(FILINGS))
      stub.serve(
        `/documents/${number}/${number}.json`,
        JSON.stringify({ publication_number: number, country: "EP", doc_number: number.slice(2), kind: "A1", title: `Gear ${number}`, publication_date: date, sources: {} }),
        "application/json",
      );
    await localDataReady(driver);

    const db = await inPage(
      driver,
      `const entry = await local.store.createDatabase("Gears", "");
       await local.router.data.refresh();
       await local.router.runLocalAction("records:insert", { database: entry.id, object: "patent", records: arguments[0] });
       return entry.id;`,
      Object.keys(FILINGS),
    );
    const rebuilt = await invoke(driver, "local_export_rebuild", { db, patentDocumentsBaseUrl: `${stub.url}/documents` });
    expect(rebuilt.value).toMatchObject({ rebuilt: true, fetched: 3 });

    await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", `/workspace-${db}`);
    // The page list settles as the database loads; the menu is opened again until it holds its entry.
    const entry = By.xpath('//*[@role="menuitem" and normalize-space(.)="Dashboard"]');
    await driver.wait(until.elementLocated(By.css('[aria-expanded]')), HANG_MS);
    await eventually(async () => {
      if ((await driver.findElements(entry)).length > 0) return true;
      const add = await driver.findElements(By.xpath('//button[@aria-expanded="false" and normalize-space(.)="Add"]'));
      if (add.length > 0) await add[0].click();
      return (await driver.findElements(entry)).length > 0;
    }, "the add menu's Dashboard entry");
    await click(driver, entry, { what: "the Dashboard entry" });
    await click(driver, buttonByText("Add your first chart"), { what: "Add your first chart" });
    await click(driver, buttonStarting("Filings over time"), { what: "the Filings over time template" });
    await eventually(async () => JSON.stringify(await figures(driver, "Filings over time")) === JSON.stringify([["2019", "1"], ["2020", "0"], ["2021", "2"]]), "the filings by year", HANG_MS);

    // The closed template dialog leaves nothing over the page, and the next click reaches the button.
    expect(await driver.findElements(By.css('[role="dialog"]'))).toHaveLength(0);
    expect(await clickLandsOn(driver, await driver.findElement(buttonByText("Add chart")))).toBe("the element");
    // The store keeps a dashboard's last chart, so a second one goes first.
    await click(driver, buttonByText("Add chart"), { what: "Add chart" });
    await click(driver, buttonStarting("Total patents"), { what: "the Total patents template" });
    await eventually(async () => (await driver.findElements(By.css('[aria-label="Total patents value"]'))).length === 1, "the total");
    await eventually(async () => (await driver.findElement(By.css('[aria-label="Total patents value"]')).getText()) === "3", "three patents");

    await click(driver, By.xpath('//section[@aria-label="Filings over time"]//button[normalize-space(.)="Delete chart"]'), { what: "Delete chart" });
    const confirm = await driver.wait(until.elementLocated(By.css('[role="alertdialog"]')), HANG_MS);
    expect(await confirm.getText()).toContain('"Filings over time" moves to the trash for 7 days.');
    await click(driver, buttonByText("Delete", '//*[@role="alertdialog"]'));
    // XPath 1 has no escape for a quote inside a quoted text, so the toast is found without its quotes.
    await eventually(async () => (await driver.executeScript("return document.body.innerText")).includes('Deleted "Filings over time"'), "the delete toast");
    await holdToasts(driver);
    await eventually(async () => (await driver.findElements(region("Filings over time"))).length === 0, "the chart gone");

    // The toast's own "Undo", not the workspace's undo menu.
    await clickToastAction(driver, "Undo");
    await eventually(async () => (await driver.findElements(region("Filings over time"))).length === 1, "the chart back");
    await eventually(async () => JSON.stringify(await figures(driver, "Filings over time")) === JSON.stringify([["2019", "1"], ["2020", "0"], ["2021", "2"]]), "the chart back with its filings", HANG_MS);
  });
});
