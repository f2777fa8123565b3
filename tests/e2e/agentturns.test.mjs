// Whole agent turns in the real window, each started as the development start does (the cloud stand-in, the
// stored session, the first-run answers, data kept on this computer) and driven as a user does: a database from
// the library, "Spawn agent", a message typed and sent. The model is the fake provider.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { By } from "selenium-webdriver";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { startFakeAi } from "../../tools/fake-ai/server.mjs";
import { currentPath, eventually, invoke, keyringStore, openSession, showing, waitForText } from "./support/session.mjs";

let stub = null;
let fake = null;
let session = null;
const XDG = ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"];
const runnerFolders = Object.fromEntries(XDG.map((name) => [name, process.env[name]]));
beforeAll(async () => {
  const home = process.env.HOME ?? "";
  if (!(process.env.XDG_DATA_HOME ?? "").startsWith(`${home}/`)) throw new Error("the test runs without its own home and XDG folders");
  stub = await startCloudStub();
  keyringStore("session_token", DEV_SESSION_TOKEN);
});
afterAll(async () => {
  await stub?.close();
});
// Each turn starts as a first start does: its own data and settings (a model picked in one test is stored and
// would outlive it), and a provider with no replies left over from another test.
beforeEach(async (context) => {
  const own = join(process.env.HOME, context.task.id);
  for (const name of XDG) {
    process.env[name] = join(own, name.toLowerCase());
    mkdirSync(process.env[name], { recursive: true });
  }
  fake = await startFakeAi();
});
afterEach(async () => {
  await session?.close();
  session = null;
  await fake?.close();
  fake = null;
  Object.assign(process.env, runnerFolders);
});

/** The first-run answers of the development start, with the model the test runs on. */
function startAnswers(routing, connected, byoConfig = {}) {
  return { aiConfig: { answered: true, connected, byoConfig }, aiRouting: routing, localStorageModeChoice: true };
}

/** Opens the window on the library and makes a database on this computer, as the library's "New database" does. */
async function openOn(kvDefaults, args = []) {
  session = await openSession({ stub, kvDefaults, args });
  const { driver } = session;
  await showing(driver, () => eventually(async () => (await currentPath(driver)) === "/library", "the library", 60_000));
  const created = await invoke(driver, "local_db_create", { name: "Gearboxes", org: "" });
  if (created.error) throw new Error(created.error);
  return { driver, db: created.value.id };
}

const windowButton = (name) => By.xpath(`//section[@data-agent-window]//button[normalize-space(.)=${JSON.stringify(name)}]`);

/** Opens the database from the library and an agent window from its sidebar, and sends `text`. */
async function ask(driver, text) {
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

const query = async (driver, db, name, params = {}) => {
  const answer = await invoke(driver, "local_query", { db, name, params });
  if (answer.error) throw new Error(answer.error);
  return answer.value;
};

/** What the window shows of its conversation: each message's role and author, and each tool card. */
const shown = (driver) =>
  driver.executeScript(`
    const w = document.querySelector("section[data-agent-window]");
    return {
      messages: [...w.querySelectorAll("[data-role]")].map((m) => [m.getAttribute("data-role"), m.querySelector("[data-author]")?.textContent ?? ""]),
      tools: [...w.querySelectorAll("[data-tool]")].map((t) => ({ name: t.getAttribute("data-tool"), state: t.getAttribute("data-tool-state"), text: t.textContent })),
      status: w.querySelector("[data-window-status]")?.textContent ?? "",
      text: w.innerText,
    };`);

const addColumn = (db) => ({
  name: "Add the Torque column",
  code: `const made = await createAttribute({ database: ${JSON.stringify(db)}, object: "product", name: "Torque", type: "text" });
         const product = await addProduct({ database: ${JSON.stringify(db)}, name: "Gearbox X" });
         return { made, product };`,
});

describe("a whole agent turn in the window", () => {
  it("runs an API model whose tool calls add a column and a record, showing who said what and each call's result", async () => {
    const key = { "anthropic-key": { baseUrl: `${fake.url}/v1`, keyOrigin: fake.url } };
    const { driver, db } = await openOn(startAnswers({ provider: "anthropic-key", model: "claude-sonnet-5-5" }, ["anthropic-key"], key));
    expect(await invoke(driver, "secret_set", { key: "anthropic_api_key", value: "sk-ant-e2e", origin: fake.url })).toEqual({ value: null });
    fake.queue({ toolCalls: [{ id: "call-1", name: "execute", input: addColumn(db) }] }, { text: "Added the **Torque** column and Gearbox X." });
    await ask(driver, "Add a Torque column and the Gearbox X product.");

    await showing(driver, () => eventually(async () => (await shown(driver)).status === "Finished", "the finished turn", 60_000));
    const seen = await shown(driver);
    expect(seen.messages).toEqual([
      ["user", "You"],
      ["assistant", "Agent"],
    ]);
    expect(seen.tools).toEqual([expect.objectContaining({ name: "execute", state: "done" })]);
    expect(seen.tools[0].text).toContain("createAttribute");
    expect(seen.text).toContain("Added the Torque column and Gearbox X.");
    // The model saw the script's answer, and the database holds what it made.
    expect(JSON.stringify(fake.requests.at(-1).body.messages)).toContain("made");
    expect((await query(driver, db, "attributes_by_db")).map((a) => a.name)).toContain("Torque");
    expect((await query(driver, db, "products_by_db")).map((p) => p.name)).toContain("Gearbox X");
  });
});
