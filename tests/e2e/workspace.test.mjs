// The database workspace in the real window: a page renamed from the page list and
// undone with Ctrl+Z goes back through the store's apply, and the toast says so.
import { describe, expect, it } from "vitest";
import { By, Key, until } from "selenium-webdriver";
import { eventually, HANG_MS, inPage, waitForText } from "./support/session.mjs";
import { localDataReady, sessionPerTest } from "./support/hooks.mjs";

const sessions = sessionPerTest();

describe("database workspace", () => {
  it("a page rename undone with Ctrl+Z toasts Undone and the old name is back", async () => {
    const session = await sessions.open();
    const { driver } = session;
    await localDataReady(driver);

    const { db, page } = await inPage(
      driver,
      `const entry = await local.store.createDatabase("Workspace", "");
       await local.router.data.refresh();
       const page = await local.router.runLocalMutation("pages:insert", { database: entry.id, name: "Intro", type: "note" });
       return { db: entry.id, page };`,
    );
    const storedName = async () => (await inPage(driver, `return local.store.query(arguments[0], "page_get", { page: arguments[1] });`, db, page))?.name;
    await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", `/workspace-${db}?p=${page}`);
    // The note page is shown: its entry is the current one and its editor has loaded.
    await driver.wait(until.elementLocated(By.css(`[data-page="${page}"][aria-current="page"]`)), HANG_MS);
    await driver.wait(until.elementLocated(By.css('[role="toolbar"][aria-label="Note"]')), HANG_MS);

    const entry = By.css(`[data-page="${page}"]`);
    // Renamed through the entry's own menu: each step is one click on what is shown, where a double click is
    // two that the window must see close enough together, which a loaded machine does not promise.
    const actions = await driver.wait(until.elementLocated(By.css('button[aria-label="Actions for Intro"]')), HANG_MS);
    await actions.click();
    await (await driver.wait(until.elementLocated(By.xpath('//*[@role="menuitem" and normalize-space(.)="Rename"]')), HANG_MS)).click();
    const field = By.css('input[aria-label="Page name"]');
    const input = await driver.wait(until.elementLocated(field), HANG_MS);
    await driver.executeScript("arguments[0].select()", input);
    await input.sendKeys("Start", Key.ENTER);
    await eventually(async () => (await storedName()) === "Start", "the rename in the store");
    await waitForText(driver, "Undo Rename page Intro");

    // The key goes to the page, not to a text field that keeps its own undo.
    await driver.findElement(By.css("h1")).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys("z").keyUp(Key.CONTROL).perform();
    await waitForText(driver, "Undone");
    await eventually(async () => (await storedName()) === "Intro", "the old name in the store");
    await eventually(async () => (await driver.findElement(entry).getText()) === "Intro", "the old name in the page list");
    expect(await driver.findElement(entry).getText()).toBe("Intro");
  });
});
