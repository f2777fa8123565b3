// The first-run questions, the policies section of an organisation owner,
// and the policies mirror standing in while the backend holds its answer.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { By } from "selenium-webdriver";
import { currentPath, eventually, HANG_MS, invoke, waitForText } from "./support/session.mjs";
import { buttonStarting, click } from "./support/act.mjs";
import { cloudForFile } from "./support/hooks.mjs";

const canned = JSON.parse(readFileSync(new URL("../../frontend/src/cloud/canned.json", import.meta.url), "utf8"));

const env = cloudForFile({ signIn: "each" });

const stored = async (driver, key) => (await invoke(driver, "store_kv_get", { key })).value;
const settings = (driver) =>
  driver.executeAsyncScript("const done = arguments[0]; done(window.__zentrovaDev?.settings ? { decisions: window.__zentrovaDev.settings.decisions(), policies: window.__zentrovaDev.settings.policies() } : null);");

describe("settings", () => {
  it("asks the first-run questions and stores the answers", async () => {
    const session = await env.open({ stub: env.stub, kvDefaults: {} });
    const { driver } = session;
    await waitForText(driver, "Do you want to enable cloud sync for your data?");
    await click(driver, buttonStarting("No"));
    await waitForText(driver, "Do you want to use your own models or subscriptions?");
    await click(driver, buttonStarting("No"));
    await eventually(async () => (await currentPath(driver)) === "/start", "the start page");
    expect(JSON.parse(await stored(driver, "aiConfig"))).toMatchObject({ answered: true });
    expect(await stored(driver, "localStorageModeChoice")).toBe("true");
  });

  it("sends one policy update that lowers saving with syncing, mirrors it, and decides by the mirror while the backend holds back", async () => {
    let record = { ...canned["policies:get"], writeSkills: "enforced" };
    const updates = [];
    env.stub.on("policies:get", () => record);
    env.stub.on("policies:update", (change) => {
      updates.push(change);
      record = { ...record, ...change };
      return null;
    });
    let session = await env.open({ stub: env.stub });
    let { driver } = session;
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");
    await driver.executeScript("window.__zentrovaDev.navigate('/library?settings=policies')");
    const never = await driver.wait(
      async () => (await driver.findElements(By.css('fieldset[aria-label="Sync skills from cloud"] input[aria-label="Never"]')))[0],
      HANG_MS,
      "the policies section never showed",
    );
    await never.click();
    await eventually(() => updates.length > 0, "the policy update");
    expect(updates).toEqual([{ readSkills: "forbidden", writeSkills: "forbidden" }]);
    await eventually(
      async () => JSON.parse((await stored(driver, "orgPoliciesMirror")) ?? "{}").readSkills === "forbidden",
      "the mirror of the pushed record",
    );
    expect(JSON.parse(await stored(driver, "orgPoliciesMirror"))).toEqual(record);
    await session.close();

    env.stub.hold("policies:get");
    try {
      record = canned["policies:get"];
      session = await env.open({ stub: env.stub });
      ({ driver } = session);
      await eventually(async () => (await settings(driver)) !== null, "the stored preferences");
      const { decisions, policies } = await settings(driver);
      expect(policies.source).toBe("mirror");
      expect(decisions.sync.skills).toEqual({ read: false, write: false });
    } finally {
      env.stub.release("policies:get");
    }
  });
});
