// Skills kept on this computer: their files reach the back end's skill file
// store under checked paths, orphaned files go at the next start, and
// deleting a skill empties its files.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { By } from "selenium-webdriver";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { currentPath, eventually, HANG_MS, invoke, keyringStore, openSession, waitForText } from "./support/session.mjs";

const KV_DEFAULTS = { aiConfig: { answered: true }, syncChoices: { skills: { read: true, write: false } } };

let stub = null;
let session = null;
let folder = null;
beforeAll(async () => {
  stub = await startCloudStub();
  folder = mkdtempSync(join(tmpdir(), "skills-e2e-"));
});
afterAll(() => {
  stub?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});
beforeEach(() => keyringStore("session_token", DEV_SESSION_TOKEN));
afterEach(async () => {
  await session?.close();
  session = null;
});

const keys = async (driver) => (await invoke(driver, "skill_file_keys")).value ?? [];
const find = (driver, css) => driver.wait(async () => (await driver.findElements(By.css(css)))[0], HANG_MS, `${css} never showed`);
const button = (driver, label) => find(driver, `button[aria-label=${JSON.stringify(label)}]`);
const buttonByText = (driver, label) =>
  driver.wait(async () => (await driver.findElements(By.xpath(`//button[normalize-space(.)=${JSON.stringify(label)}]`)))[0], HANG_MS, `${label} never showed`);

async function openSkills(driver) {
  await eventually(async () => (await currentPath(driver)) === "/library", "the library");
  await driver.executeScript("window.__zentrovaDev.navigate('/library?settings=skills')");
  await waitForText(driver, "Skills extend your agent with domain knowledge.");
}

async function upload(driver, as, name) {
  await (await buttonByText(driver, "Add file")).click();
  const field = await find(driver, 'input[aria-label="Upload as"]');
  await field.sendKeys(as);
  const file = join(folder, name);
  writeFileSync(file, "# notes\n");
  await (await find(driver, 'input[type="file"]')).sendKeys(file);
}

describe("skills on this computer", () => {
  it("stores files under checked paths, sweeps orphans at start and deletes with the skill", async () => {
    session = await openSession({ stub, kvDefaults: KV_DEFAULTS });
    let { driver } = session;
    await openSkills(driver);
    await (await buttonByText(driver, "Add skill")).click();
    await (await find(driver, 'input[aria-label="Skill name"]')).sendKeys("Alpha");
    await (await find(driver, 'textarea[aria-label="Instructions"]')).sendKeys("1. Read the claims.");
    await waitForText(driver, "Files");
    await upload(driver, "refs/a.md", "a.md");
    await eventually(async () => (await keys(driver)).length === 2, "the uploaded file");
    const stored = (await keys(driver)).sort();
    expect(stored[0]).toMatch(/^lskl[a-z0-9]{28}\/SKILL\.md$/);
    expect(stored[1]).toBe(stored[0].replace("SKILL.md", "refs/a.md"));

    await upload(driver, "a/b/c/d.md", "d.md");
    await waitForText(driver, "File path may be at most 3 levels deep.");

    const planted = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__ZENTROVA_IPC__.invoke("skill_file_put", new TextEncoder().encode("x"), { headers: { skill: "lskl${"z".repeat(28)}", path: "SKILL.md" } })
         .then(() => done(true), (e) => done(String(e)));`,
    );
    expect(planted).toBe(true);
    expect(await keys(driver)).toHaveLength(3);
    await session.close();

    session = await openSession({ stub, kvDefaults: KV_DEFAULTS });
    ({ driver } = session);
    await openSkills(driver);
    await eventually(async () => (await keys(driver)).length === 2, "the orphaned file swept");

    await (await button(driver, "More for Alpha")).click();
    await (
      await driver.wait(async () => (await driver.findElements(By.xpath('//*[@role="menuitem" and normalize-space(.)="Delete"]')))[0], HANG_MS, "Delete never showed")
    ).click();
    // XPath has no escapes for the quotation marks around the name.
    await waitForText(driver, "and its instructions will be permanently deleted.");
    const confirm = await driver.findElement(By.xpath('//*[@role="alertdialog"]//button[normalize-space(.)="Delete"]'));
    await confirm.click();
    await eventually(async () => (await keys(driver)).length === 0, "the skill's files deleted");
  });
});
