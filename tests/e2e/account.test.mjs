// The organisation's members and invitations, sharing a cloud skill with the
// organisation, and a mailed deletion link that is sent once.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { By } from "selenium-webdriver";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { currentPath, eventually, HANG_MS, keyringStore, openSession, waitForText } from "./support/session.mjs";
import { button, buttonByText, click, find, type } from "./support/act.mjs";

const ME = "user_fake_1";
const MEMBERS = [
  { _id: "m1", userId: ME, name: "Test User", email: "user@example.com", role: "owner" },
  { _id: "m2", userId: "u2", name: "Bob", email: "bob@x", role: "member" },
];

let stub = null;
let session = null;
beforeAll(async () => {
  stub = await startCloudStub();
  stub.on("organization:getMembers", MEMBERS).on("organization:getInvitations", []).on("cleanups:get", null);
});
afterAll(() => stub?.close());
beforeEach(() => keyringStore("session_token", DEV_SESSION_TOKEN));
afterEach(async () => {
  await session?.close();
  session = null;
});

const INVITE_FORM = 'form[aria-label="Invite members"]';

async function openSection(driver, query) {
  await eventually(async () => (await currentPath(driver)) === "/library", "the library");
  await driver.executeScript(`window.__zentrovaDev.navigate(${JSON.stringify(`/library?${query}`)})`);
}

/** The calls the stub received for `name`, with their arguments. */
function record(name, answer = null) {
  const calls = [];
  stub.on(name, (args) => (calls.push(args), answer));
  return calls;
}

describe("account and organisation", () => {
  it("marks only the invitation the backend refused and keeps the form open", async () => {
    const sent = record("organization:sendInvitations", { alreadyInvited: ["a@x"] });
    session = await openSession({ stub });
    const { driver } = session;
    await openSection(driver, "settings=members");
    await click(driver, buttonByText("Invite members"));
    const form = await find(driver, INVITE_FORM);
    await type(driver, 'input[aria-label="Email address"]', "a@x", { within: INVITE_FORM });
    await click(driver, buttonByText("Add more", "."), { within: INVITE_FORM });
    await driver.wait(async () => (await form.findElements(By.css('input[aria-label="Email address"]'))).length === 2, HANG_MS);
    await (await form.findElements(By.css('input[aria-label="Email address"]')))[1].sendKeys("b@x");
    await click(driver, buttonByText("Send invites", "."), { within: INVITE_FORM });
    await waitForText(driver, "This email has already been invited.");
    expect(sent).toEqual([{ members: [{ email: "a@x", role: "member" }, { email: "b@x", role: "member" }] }]);
    // Only the groups that hold an address are invitation rows; the form's other controls may group too.
    const groups = await form.findElements(By.css('[role="group"]'));
    const rows = [];
    for (const g of groups) if ((await g.findElements(By.css('input[aria-label="Email address"]'))).length > 0) rows.push(g);
    // Which row carries the message is read from the markup: a row's rendered text can be empty for a frame while
    // the settings pane settles after the answer.
    expect(await rows[0].getAttribute("textContent")).toContain("This email has already been invited.");
    expect(await rows[1].getAttribute("textContent")).not.toContain("This email has already been invited.");
    expect(await driver.findElements(By.css('form[aria-label="Invite members"]'))).toHaveLength(1);
  });

  it("shares a cloud skill with the organisation to read and write", async () => {
    stub.on("skills:getMany", [
      { _id: "s1", id: "s1", label: "Team skill", description: "", files: [], permission: "full-access", user: ME, access: [{ user: ME, permission: "full-access" }] },
    ]);
    const grants = record("skills:grantOrgAccess");
    session = await openSession({ stub, kvDefaults: { aiConfig: { answered: true }, syncChoices: { skills: { read: true, write: true } } } });
    const { driver } = session;
    await openSection(driver, "settings=skills");
    await click(driver, button("More for Team skill"));
    // The row's actions are items of its menu.
    await click(driver, '//*[@role="menuitem" and normalize-space(.)="Share"]');
    await click(driver, 'option[value="read-and-write"]', { within: 'select[aria-label="Share with organization"]' });
    await eventually(() => grants.length > 0, "the organisation grant");
    expect(grants).toEqual([{ skill: "s1", permission: "read-and-write" }]);
  });

  it("schedules the deletion of a mailed link once and drops its parameter, so a reload sends none", async () => {
    const scheduled = record("organization:scheduleDeletion");
    let cleanups = 0;
    stub.on("cleanups:get", () => (cleanups++, null));
    session = await openSession({ stub });
    const { driver } = session;
    await openSection(driver, "settings=organization-account&delete-organization=T");
    await eventually(() => scheduled.length > 0, "the scheduled deletion");
    await eventually(async () => !(await driver.getCurrentUrl()).includes("delete-organization"), "the parameter to go");
    expect(scheduled).toEqual([{ token: "T" }]);
    const before = cleanups;
    // Reloaded from the page itself: WebDriver's own refresh waits for a load event that a
    // busy machine can hold past the test's deadline; the section's mount below is what counts.
    await driver.executeScript("setTimeout(() => location.reload(), 0)");
    await eventually(() => cleanups > before, "the section after the reload", HANG_MS);
    await waitForText(driver, "Change the settings for your organization");
    expect(scheduled).toEqual([{ token: "T" }]);
    expect(await driver.getCurrentUrl()).toContain("settings=organization-account");
  });
});
