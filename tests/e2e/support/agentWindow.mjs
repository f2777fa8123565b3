// Driving an agent window as a user does: the program started as the development start does (the cloud
// stand-in, the stored session, the first-run answers, data kept on this computer), a database from the library,
// "Spawn agent", a message typed and sent; and what the window then shows.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, expect } from "vitest";
import { By } from "selenium-webdriver";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../../tools/cloud-stub/stub.mjs";
import { startWindowFakeAi } from "./hooks.mjs";
import { currentPath, eventually, invoke, keyringStore, openSession, programLog, showing } from "./session.mjs";

/**
 * The cloud stand-in of the file's tests and the development session in the keyring, as the development start
 * stores it; `stub` is set once the file's tests start.
 */
export function cloudStandIn() {
  const held = { stub: null };
  beforeAll(async () => {
    held.stub = await startCloudStub();
    keyringStore("session_token", DEV_SESSION_TOKEN);
  });
  afterAll(async () => {
    await held.stub?.close();
  });
  return held;
}

/** The JSON lines of a file the stand-in programs write, none while it does not exist. */
export const jsonLines = (file) =>
  existsSync(file)
    ? readFileSync(file, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];

const XDG = ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"];

/**
 * Gives each test its own data and settings, as a first start has (a model picked in one test is stored and would
 * outlive it); the answered function puts the runner's folders back.
 */
export function ownFolders(name) {
  if (!(process.env.XDG_DATA_HOME ?? "").startsWith(`${process.env.HOME ?? ""}/`)) throw new Error("the test runs without its own home and XDG folders");
  const before = Object.fromEntries(XDG.map((n) => [n, process.env[n]]));
  const own = join(process.env.HOME, name);
  for (const n of XDG) {
    process.env[n] = join(own, n.toLowerCase());
    mkdirSync(process.env[n], { recursive: true });
  }
  return () => Object.assign(process.env, before);
}

/**
 * What each test of a file has of its own: its folders, the session it opened (set `session`; closed after the
 * test), with `fakeAi` a fake provider with no replies left over from another test, and `after` run last.
 */
export function eachTurn({ fakeAi = false, after = () => {} } = {}) {
  const held = { session: null, fake: null };
  let restore = () => {};
  beforeEach(async (context) => {
    restore = ownFolders(context.task.id);
    if (fakeAi) held.fake = await startWindowFakeAi();
  });
  afterEach(async (context) => {
    logFailure(context, held.session);
    await held.session?.close();
    held.session = null;
    await held.fake?.close();
    held.fake = null;
    after();
    restore();
  });
  return held;
}

/** The first-run answers of the development start, with the model the test runs on. */
export function startAnswers(routing, connected, byoConfig = {}) {
  return { aiConfig: { answered: true, connected, byoConfig }, aiRouting: routing, localStorageModeChoice: true };
}

/**
 * Opens the window on the library and makes a database on this computer, as the library's "New database" does.
 * Answers the session (the caller closes it), its driver and the database's id.
 */
export async function openOn(stub, kvDefaults, args = []) {
  const session = await openSession({ stub, kvDefaults, args });
  const { driver } = session;
  try {
    await showing(driver, () => eventually(async () => (await currentPath(driver)) === "/library", "the library"));
    const created = await invoke(driver, "local_db_create", { name: "Gearboxes", org: "" });
    if (created.error) throw new Error(created.error);
    return { session, driver, db: created.value.id };
  } catch (error) {
    await session.close();
    throw error;
  }
}

/** The window on the library with the fake provider's key stored, as the models section stores it. */
export async function openOnFakeModel(stub, fake, args = []) {
  const key = { "anthropic-key": { baseUrl: `${fake.url}/v1`, keyOrigin: fake.url } };
  const opened = await openOn(stub, startAnswers({ provider: "anthropic-key", model: "claude-sonnet-5-5" }, ["anthropic-key"], key), args);
  const stored = await invoke(opened.driver, "secret_set", { key: "anthropic_api_key", value: "sk-ant-e2e", origin: fake.url });
  if (stored.error !== undefined) {
    await opened.session.close();
    throw new Error(`the key was not stored: ${stored.error}`);
  }
  return opened;
}

export const windowButton = (name) => By.xpath(`//section[@data-agent-window]//button[normalize-space(.)=${JSON.stringify(name)}]`);

/** Opens the database from the library and an agent window from its sidebar, and sends `text`. */
export async function ask(driver, text) {
  const open = By.xpath('//a[normalize-space(.)="Gearboxes"]');
  await showing(driver, () => eventually(async () => (await driver.findElements(open)).length > 0, "the database in the library"));
  await driver.findElement(open).click();
  const spawn = By.xpath('//button[contains(normalize-space(.), "Spawn agent")]');
  await showing(driver, () => eventually(async () => (await driver.findElements(spawn)).length > 0, "the database's sidebar"));
  await driver.findElement(spawn).click();
  const box = By.css("section[data-agent-window] textarea");
  await showing(driver, () => eventually(async () => (await driver.findElements(box)).length === 1, "the agent window"));
  await driver.findElement(box).sendKeys(text);
  await driver.findElement(windowButton("Send")).click();
}

export const query = async (driver, db, name, params = {}) => {
  const answer = await invoke(driver, "local_query", { db, name, params });
  if (answer.error) throw new Error(answer.error);
  return answer.value;
};

/** What the window shows of its conversation: each message's role and author, each tool card, its status. */
export const shown = (driver) =>
  driver.executeScript(`
    const w = document.querySelector("section[data-agent-window]");
    if (!w) return { messages: [], tools: [], status: "", text: "" };
    return {
      messages: [...w.querySelectorAll("[data-role]")].map((m) => [m.getAttribute("data-role"), m.querySelector("[data-author]")?.textContent ?? ""]),
      tools: [...w.querySelectorAll("[data-tool]")].map((t) => ({ name: t.getAttribute("data-tool"), state: t.getAttribute("data-tool-state"), text: t.textContent })),
      status: w.querySelector("[data-window-status]")?.textContent ?? "",
      text: w.innerText,
    };`);

/** Waits until the window's turn has finished. */
export const finished = (driver) =>
  showing(driver, () => eventually(async () => (await shown(driver)).status === "Finished", "the finished turn"));

/** For a failed test: what the program logged and what its driver printed. */
export function logFailure(context, session) {
  if (context.task.result?.state !== "fail") return;
  console.log(`program log:\n${programLog()}`);
  if (session) console.log(`driver output:\n${session.output()}`);
}

/**
 * Waits for the turn of `addColumn` to finish and checks what the window shows of it (the user's message, the
 * agent's answer `text`, the one `execute` card done with its script) and that the database holds what it made.
 */
export async function expectColumnTurn(driver, db, text) {
  await finished(driver);
  const seen = await shown(driver);
  expect(seen.messages).toEqual([
    ["user", "You"],
    ["assistant", "Agent"],
  ]);
  expect(seen.tools).toEqual([expect.objectContaining({ name: "execute", state: "done" })]);
  expect(seen.tools[0].text).toContain("createAttribute");
  expect(seen.text).toContain(text);
  expect((await query(driver, db, "attributes_by_db")).map((a) => a.name)).toContain("Torque");
  expect((await query(driver, db, "products_by_db")).map((p) => p.name)).toContain("Gearbox X");
}

/** A script for the `execute` tool that adds the "Torque" column and the "Gearbox X" product. */
export const addColumn = (db) => ({
  name: "Add the Torque column",
  code: `const made = await createAttribute({ database: ${JSON.stringify(db)}, object: "product", name: "Torque", type: "text" });
         const product = await addProduct({ database: ${JSON.stringify(db)}, name: "Gearbox X" });
         return { made, product };`,
});
