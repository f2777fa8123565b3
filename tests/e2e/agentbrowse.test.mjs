// A whole browsing turn in the real window: the model (the fake provider) calls `browse` on a page of this test's
// own loopback server, the window shows the agent's live browser while the turn runs, and the file the call saves
// is read as an upload is, so that a later turn's script finds its text.
import { afterAll, beforeAll, expect, it } from "vitest";
import { By } from "selenium-webdriver";
import { ask, cloudStandIn, eachTurn, finished, openOnFakeModel, shown, windowButton } from "./support/agentWindow.mjs";
import { describeWith } from "./support/missing.mjs";
import { browserPages, chromiumMissing } from "./support/pages.mjs";
import { eventually, invoke, showing } from "./support/session.mjs";

const PAGES = {
  "/catalogue": `<!doctype html><title>Gear catalogue</title><main><h1>Gear catalogue</h1><p>Planetary stages for wind turbines.</p></main>`,
  "/datasheet.txt": "Helical gear datasheet\nThe helical stage carries 40 kilonewton-metres at 12 rpm.\n",
};

const cloud = cloudStandIn();
const turn = eachTurn({ fakeAi: true });
let pages = null;
beforeAll(async () => {
  pages = await browserPages(PAGES);
});
afterAll(async () => {
  await pages?.close();
});

/** The model's requests to the provider so far. */
const modelCalls = () => turn.fake.requests.filter((r) => r.path === "/v1/messages" && !r.aside);

describeWith(chromiumMissing, "a browsing turn in the window", () => {
  it("opens a page served here, shows the live view while the turn runs, and saves a file whose text a later call finds", async () => {
    const opened = await openOnFakeModel(cloud.stub, turn.fake, pages.args);
    turn.session = opened.session;
    const { driver, db } = opened;
    const browse = {
      database: db,
      actions: [
        { action: "navigate", url: `${pages.origin}/catalogue` },
        { action: "save-file", url: `${pages.origin}/datasheet.txt` },
      ],
    };
    // The reply after the browse holds, so the turn is still running while the window shows its browser.
    turn.fake.queue({ toolCalls: [{ id: "b1", name: "browse", input: browse }] }, { text: "Saved the datasheet.", hold: true });
    await ask(driver, "Open the gear catalogue and save its datasheet.");

    const picture = By.css('section[data-agent-window] [data-browser] img[alt^="Live view of"]');
    await showing(driver, () => eventually(async () => (await driver.findElements(picture)).length === 1, "the live view in the window"));
    // The first frame may be of the blank page the browser starts on; the page's own follows.
    const alt = `Live view of ${pages.origin}/catalogue`;
    await showing(driver, () => eventually(async () => (await driver.findElement(picture).getAttribute("alt")) === alt, "the live view of the page"));
    expect(await driver.findElement(picture).getAttribute("alt")).toBe(alt);
    // The live card links to its browser once; the call's own card may link to it too, once its result is in.
    expect(await driver.findElements(By.css('section[data-agent-window] section[aria-label="Browser"] [data-open-browser]'))).toHaveLength(1);
    // Let go of the reply once it is the one streaming.
    await eventually(() => modelCalls().length === 2, "the model's call after the browse");
    expect((await shown(driver)).status).toBe("Working…");
    turn.fake.release();
    await finished(driver);
    expect((await shown(driver)).tools).toEqual([expect.objectContaining({ name: "browse", state: "done" })]);

    // The model read what the call did: the page it opened and the file it saved.
    const result = JSON.stringify(modelCalls()[1].body.messages);
    expect(result).toContain("Planetary stages for wind turbines.");
    const saved = /saved datasheet\.txt as file ([^\s"\\]+)/.exec(result);
    expect(saved).not.toBeNull();
    const file = saved[1];

    // Its text is read as an upload's is; a script of the next turn then finds the line.
    const search = { name: "Search the datasheet", code: `return await searchFile({ database: ${JSON.stringify(db)}, file: ${JSON.stringify(file)}, query: "kilonewton" });` };
    await eventually(async () => (await invoke(driver, "local_media_get_bytes", { db, key: `${file}.md.json` })).value != null, "the saved file's text");
    turn.fake.queue({ toolCalls: [{ id: "s1", name: "execute", input: search }] }, { text: "It carries 40 kilonewton-metres." });
    await driver.findElement(By.css("section[data-agent-window] textarea")).sendKeys("How much torque does it carry?");
    await driver.findElement(windowButton("Send")).click();
    await showing(driver, () => eventually(async () => (await shown(driver)).text.includes("It carries 40 kilonewton-metres."), "the second turn's answer"));
    await finished(driver);
    expect(JSON.stringify(modelCalls()[3].body.messages)).toContain("The helical stage carries 40 kilonewton-metres at 12 rpm.");
  });
});
