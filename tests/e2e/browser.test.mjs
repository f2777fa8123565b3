// Browser control in the real window: the back end launches Debian's
// Chromium (through a wrapper that adds the flags a root CI run needs), the
// page drives it over DevTools, and a capture is filed into a device-local
// database. The pages come from this test's own loopback server.
import { afterAll, beforeAll, expect, it } from "vitest";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { describeWith } from "./support/missing.mjs";
import { browserPages, chromiumMissing } from "./support/pages.mjs";
import { currentPath, eventually, inPage, keyringStore, openSession } from "./support/session.mjs";

const PAGES = {
  "/form": `<!doctype html><title>Search form</title><main><form action="/results"><label for="q">Query</label><input id="q" name="q"><button>Search</button></form></main>`,
  "/results": `<!doctype html><title>Results</title><main><p id="echo"></p><script>echo.textContent = "You searched for " + new URLSearchParams(location.search).get("q");</script></main>`,
};

let stub = null;
let pages = null;
let origin = "";
beforeAll(async () => {
  stub = await startCloudStub();
  keyringStore("session_token", DEV_SESSION_TOKEN);
  pages = await browserPages(PAGES);
  origin = pages.origin;
});
afterAll(async () => {
  await pages?.close();
  await stub?.close();
});

describeWith(chromiumMissing, "browser control", () => {
  it("navigates, types with submit, reads, files a capture and shows the live frame", async () => {
    // The program lets its browser reach this one loopback server and no other inner address.
    const session = await openSession({ stub, args: pages.args });
    try {
      const { driver } = session;
      await eventually(async () => (await currentPath(driver)) === "/library", "the library");
      await eventually(() => inPage(driver, "return Boolean(local?.store && window.__zentrovaDev.agents);"), "the agent hooks");
      const db = await inPage(driver, `const e = await local.store.createDatabase("Browsing", ""); await local.router.data.refresh(); return e.id;`);
      const browse = (args) => inPage(driver, `const r = await window.__zentrovaDev.agents.browse(arguments[0], "agent-e2e"); return typeof r === "string" ? r : r.value;`, args);

      const opened = await browse({ database: db, actions: [{ action: "navigate", url: `${origin}/form` }] });
      expect(opened).toMatch(/^Browser l0c[a-z0-9]{29}\n1\. navigate .*\/form -> navigated to /);
      const id = /^Browser (\S+)/.exec(opened)[1];
      const field = /\[(\d+)\]<input label="Query"/.exec(opened)[1];

      const typed = await browse({ browser: id, database: db, actions: [{ action: "type", index: Number(field), text: "gears", submit: true }, { action: "read" }, { action: "save-screenshot" }] });
      expect(typed).toMatch(/1\. type \[\d+\] -> typed 5 characters and submitted, navigated to .*\/results\?q=gears/);
      expect(typed).toMatch(/BEGIN UNTRUSTED WEB CONTENT\n[^\n]*\nYou searched for gears\nEND UNTRUSTED WEB CONTENT/);
      const key = /3\. save-screenshot -> saved (capture-127\.0\.0\.1-\d+\.png) as file (\S+)/.exec(typed);
      expect(key).not.toBeNull();
      const media = await inPage(driver, `return local.store.mediaList(arguments[0]);`, db);
      expect(JSON.stringify(media)).toContain(key[1]);

      const live = await inPage(driver, "return window.__zentrovaDev.agents.live();");
      expect(live[id]).toMatchObject({ agent: "agent-e2e", url: expect.stringContaining("/results?q=gears"), frame: true });

      expect(await browse({ browser: id, actions: [{ action: "close" }] })).toBe(`Browser ${id} closed.`);
      expect(await inPage(driver, "return window.__zentrovaDev.agents.live();")).toEqual({});
    } finally {
      await session.close();
    }
  });
});
