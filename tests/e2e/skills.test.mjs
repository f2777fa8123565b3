// Skills kept on this computer: their files reach the back end's skill file
// store under checked paths, orphaned files go at the next start, and
// deleting a skill empties its files.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { currentPath, eventually, invoke, keyringStore, openSession, waitForText } from "./support/session.mjs";
import { button, buttonByText, click, type } from "./support/act.mjs";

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

async function openSkills(driver) {
  await eventually(async () => (await currentPath(driver)) === "/library", "the library");
  await driver.executeScript("window.__zentrovaDev.navigate('/library?settings=skills')");
  await waitForText(driver, "Skills extend your agent with domain knowledge.");
}

async function upload(driver, as, name) {
  await click(driver, buttonByText("Add file"));
  await type(driver, 'input[aria-label="Upload as"]', as);
  const file = join(folder, name);
  writeFileSync(file, "# notes\n");
  await type(driver, 'input[type="file"]', file);
}

describe("skills on this computer", () => {
  it("stores files under checked paths, sweeps orphans at start and deletes with the skill", async () => {
    session = await openSession({ stub, kvDefaults: KV_DEFAULTS });
    let { driver } = session;
    await openSkills(driver);
    await click(driver, buttonByText("Add skill"));
    await type(driver, 'input[aria-label="Skill name"]', "Alpha");
    await type(driver, 'textarea[aria-label="Instructions"]', "1. Read the claims.");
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

    await click(driver, button("More for Alpha"));
    await click(driver, '//*[@role="menuitem" and normalize-space(.)="Delete"]');
    // XPath has no escapes for the quotation marks around the name.
    await waitForText(driver, "and its instructions will be permanently deleted.");
    await click(driver, buttonByText("Delete", '//*[@role="alertdialog"]'));
    await eventually(async () => (await keys(driver)).length === 0, "the skill's files deleted");
  });
});
