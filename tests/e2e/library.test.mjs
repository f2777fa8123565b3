// The library as a user meets it with a database kept on this computer:
// deleted and brought back with "Undo", deleted again and restored from the
// trash, exported to an archive through the save dialog and imported back,
// which the store refuses because the database is already here.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { DEV_SESSION_TOKEN } from "../../tools/cloud-stub/stub.mjs";
import { clickLandsOn, clickToastAction, currentPath, eventually, HANG_MS, holdToasts, inPage, keyringStore, openSession, waitForText } from "./support/session.mjs";
import { click, xpathLiteral } from "./support/act.mjs";

let session = null;
let folder = null;
beforeEach(() => {
  keyringStore("session_token", DEV_SESSION_TOKEN);
  folder = mkdtempSync(join(tmpdir(), "zentrova-library-"));
});
afterEach(async () => {
  await session?.close();
  session = null;
  rmSync(folder, { recursive: true, force: true });
});

const literal = xpathLiteral;
const byText = (tag, text) => By.xpath(`//${tag}[normalize-space(.)=${literal(text)}]`);

const rowOf = (name) => By.xpath(`//table[@aria-label="Library"]//a[normalize-space(.)=${JSON.stringify(name)}]`);

/** Which of the texts shows first. */
async function firstShown(driver, texts) {
  let found = null;
  await eventually(async () => {
    for (const text of texts) if ((await driver.findElements(byText("*", text))).length > 0) return (found = text);
    return false;
  }, texts.join(" or "));
  return found;
}

async function deleteFromLibrary(driver, name) {
  await click(driver, By.css(`button[aria-label="Actions for ${name}"]`));
  await click(driver, By.xpath('//*[@role="menuitem"][normalize-space(.)="Delete"]'));
  await click(driver, By.xpath('//*[@role="alertdialog"]//button[normalize-space(.)="Delete"]'));
  await driver.wait(until.elementLocated(byText("*", `Moved "${name}" to the trash`)), HANG_MS, "the trash toast");
  await holdToasts(driver);
  expect(await driver.findElements(By.css('[role="alertdialog"]'))).toHaveLength(0);
  expect(await clickLandsOn(driver, await driver.findElement(By.css('button[aria-label="New"]')))).toBe("the element");
}

describe("the library with a local database", () => {
  it("deletes, undoes, restores from the trash, exports and refuses the import of what is already here", async () => {
    const archive = join(folder, "Alpha.zip");
    // The export's save dialog, then the import's open dialog, answered with the same file.
    session = await openSession({ args: ["--dev-dialog-answer", archive, "--dev-dialog-answer", archive] });
    const { driver } = session;
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");
    await eventually(() => inPage(driver, "return Boolean(local?.store);"), "the local data layer");
    await inPage(driver, 'await local.store.createDatabase("Alpha", "");');
    await driver.wait(until.elementLocated(rowOf("Alpha")), HANG_MS, "Alpha never showed in the library");

    await deleteFromLibrary(driver, "Alpha");
    await eventually(async () => (await driver.findElements(rowOf("Alpha"))).length === 0, "Alpha to leave the library");
    const undone = async () =>
      (await driver.findElements(byText("*", "Restored to the library."))).length > 0 || (await driver.findElements(byText("*", "Could not restore"))).length > 0;
    await clickToastAction(driver, "Undo");
    await eventually(undone, "the undo's answer");
    expect(await firstShown(driver, ["Restored to the library.", "Could not restore"])).toBe("Restored to the library.");
    await driver.wait(until.elementLocated(rowOf("Alpha")), HANG_MS, "Alpha never came back");

    await deleteFromLibrary(driver, "Alpha");
    await inPage(driver, 'window.__zentrovaDev.navigate("/trash");');
    const row = await driver.wait(until.elementLocated(By.css('[role="row"][aria-label="Database Alpha"]')), HANG_MS, "the trash row");
    expect(await row.getText()).toContain("On this device");
    // The undo's toast says the same: the restore's own is told apart once that one has gone.
    const restoredToasts = async () => (await driver.findElements(byText("*", "Restored to the library."))).length;
    await eventually(async () => (await restoredToasts()) === 0, "the undo's toast to go", HANG_MS);
    await row.findElement(By.xpath('.//button[normalize-space(.)="Restore"]')).click();
    expect(await firstShown(driver, ["Restored to the library.", "Could not restore"])).toBe("Restored to the library.");

    await inPage(driver, 'window.__zentrovaDev.navigate("/library");');
    await click(driver, By.css('button[aria-label="Actions for Alpha"]'));
    await click(driver, By.xpath('//*[@role="menuitem"][normalize-space(.)="Export to file..."]'));
    await eventually(() => existsSync(archive) && readFileSync(archive).subarray(0, 2).toString() === "PK", "the archive on disk");

    await click(driver, By.css('button[aria-label="New"]'));
    await click(driver, By.xpath('//*[@role="menuitem"][normalize-space(.)="Import database..."]'));
    await waitForText(driver, "This database is already on this computer.");
  });
});
