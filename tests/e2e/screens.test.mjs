// Every named screen of the app in the real window, in the light and the dark theme: each is saved as a
// screenshot into build/screens/ for a person to look at, and axe-core checks it in the window (no serious
// or critical violation, text contrast included). The data is made the way a user makes it, through the
// local data layer, with names that are long, right-to-left and full of emoji.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { By, Key, until } from "selenium-webdriver";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { startFakeAi } from "../../tools/fake-ai/server.mjs";
import { libraryShown } from "./support/programStart.mjs";
import { currentPath, dialogClosed, eventually, HANG_MS, inPage, invoke, keyringStore, openSession, showing, theme, twoFrames } from "./support/session.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const screensDir = fileURLToPath(new URL("../../build/screens/", import.meta.url));

const LONG_NAME = `Planetary gear trains with helical teeth for electric drive axles ${"and their lubrication ".repeat(12)}`.slice(0, 300);
const RTL_NAME = "براءات اختراع علب التروس الكوكبية";
const EMOJI_NAME = "🚀 Rocket nozzles 🧪 and 🔥 cooling";

// Claim 1 of EP1000001 of the made-up corpus against a product, as a person charts it.
const chartRow = (rowId, element, status, finding) => ({
  element: { type: "claimElement", attrs: { rowId }, content: [{ type: "text", text: element }] },
  finding: { type: "mappingElement", attrs: { rowId, status }, content: [{ type: "paragraph", content: finding ? [{ type: "text", text: finding }] : [] }] },
});
const CHART_ROWS = [
  chartRow("r1", "A battery cell housing comprising a housing,", "yes", "The X200 tray is moulded from PA66 and holds twelve cells (datasheet, p. 2)."),
  chartRow("r2", "a cell stack held in the housing,", "probably-yes", "The teardown photos show the cells stacked on edge; their fixing is not documented."),
  chartRow("r3", "a cooling plate under the cell stack,", "no", "The X200 is air-cooled; no plate is fitted."),
  chartRow("r4", "and a vent valve in the housing wall.", "probably-no", ""),
];
const FILLED_CHART = {
  type: "doc",
  content: [
    { type: "claimColumn", content: CHART_ROWS.map((r) => r.element) },
    { type: "mappingColumn", content: CHART_ROWS.map((r) => r.finding) },
  ],
};
const PAPER = {
  id: "W4382300818",
  title: "Thermal runaway propagation in air-cooled battery modules",
  authors: [{ display_name: "Ana Ribeiro" }, { display_name: "Kenji Watanabe" }, "Lea Schulz"],
  venue: "Journal of Energy Storage",
  publication_year: 2022,
  abstract:
    "We measure how a single failing cell heats its neighbours in air-cooled modules of twelve cells. Spacing the cells by 2 mm delays propagation by 40 seconds; a vent path in the housing wall halves the peak temperature of the next cell.",
  doi: "10.1016/j.est.2022.104512",
  cited_by_count: 37,
  is_oa: true,
  topics: ["Battery safety", "Thermal management"],
};
const STANDARD = {
  standard_id: "etsi:TS 103 666",
  designation: "ETSI TS 103 666-1",
  title: "Smart Secure Platform (SSP); Part 1: General characteristics",
  organization: "ETSI",
  work_item: "RTS/SCP-T0123",
  effective_date: "2021-03-01",
  spec_version: "15.2.0",
  has_full_text: true,
  clauses: [
    { clause: "1", heading: "Scope", pageFrom: 7, pageTo: 7 },
    { clause: "4", heading: "Architecture", pageFrom: 12, pageTo: 19 },
    { clause: "4.2", heading: "Primary platform", pageFrom: 14, pageTo: 16 },
    { clause: "6", heading: "Security requirements", pageFrom: 24, pageTo: 31 },
  ],
  relations: [{ standard: "etsi:TS 103 777", relation: "superseded_by", label: "ETSI TS 103 777", inferred: true }],
  patents: [
    { declared: "EP 1000001 A1", country: "EP", publication_number: "EP1000001" },
    { declared: "US 9,999,999", country: "US", publication_number: null },
  ],
};

let stub = null;
let fake = null;
let session = null;
beforeAll(async () => {
  // The made-up corpus fills the patent page and the table rows as a user's would be.
  stub = await startCloudStub({ corpus: true });
  fake = await startFakeAi();
  keyringStore("session_token", DEV_SESSION_TOKEN);
  mkdirSync(screensDir, { recursive: true });
});
afterAll(async () => {
  await session?.close();
  await fake?.close();
  await stub?.close();
});

const go = (driver, path) => driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", path);
// A screen is taken as it shows once its mark is there, or after a while without it: what a screen shows
// while its data is missing is a screen too, and the check is that each looks right and passes axe.
const shows = (driver, css) => eventually(async () => (await driver.findElements(By.css(css))).length > 0, css, 20_000).catch(() => {});

/** axe-core's serious and critical findings on the page as it shows. */
async function axeFindings(driver) {
  await driver.executeScript(`if (!window.axe) { ${axeSource}\n }`);
  const answer = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] }, resultTypes: ["violations"] })
       .then((r) => done(r.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
         .map((v) => ({ id: v.id, nodes: v.nodes.slice(0, 5).map((n) => n.target.join(" ") + " :: " + (n.failureSummary || "").split("\\n").slice(1, 2).join("")) }))),
         (e) => done([{ id: "axe-failed", nodes: [String(e)] }]));`,
  );
  return answer;
}

const findings = [];
/** Saves the screen in both themes and notes what axe finds in each. */
async function capture(driver, name) {
  for (const t of ["light", "dark"]) {
    await theme(driver, t);
    // Two frames: the theme's colours are painted before the picture.
    await twoFrames(driver);
    writeFileSync(`${screensDir}${name}-${t}.png`, Buffer.from(await driver.takeScreenshot(), "base64"));
    for (const v of await axeFindings(driver)) findings.push(`${name} (${t}): ${v.id}\n    ${v.nodes.join("\n    ")}`);
  }
}

/** The window at a size, and the page laid out at it. */
async function size(driver, width, height) {
  await driver.manage().window().setRect({ x: 0, y: 0, width, height }).catch(() => {});
  await eventually(async () => Math.abs((await driver.executeScript("return window.innerWidth;")) - width) < 64, `the window at ${width}×${height}`).catch(() => {});
}

// The patents a search finds for the import caught in progress: more than one insert chunk of them.
const SEARCHED = Array.from({ length: 1200 }, (_, i) => ({
  publication_number: `EP${2_000_000 + i}`,
  title: `Cell housing ${i}`,
  status: "granted",
  // A word of their own: the made-up corpus has battery patents too.
  terms: { Claims: ["cellhousing"] },
}));

describe("every screen, in both themes", () => {
  it("is saved for review and has no serious or critical accessibility violation", { timeout: 840_000 }, async () => {
    const aiConfig = { answered: true, connected: ["anthropic-key"], byoConfig: { "anthropic-key": { baseUrl: `${fake.url}/v1`, keyOrigin: fake.url } } };
    const aiRouting = { provider: "anthropic-key", model: "claude-sonnet-5-5" };
    session = await openSession({ stub, kvDefaults: { aiConfig, aiRouting, localStorageModeChoice: true } });
    const { driver } = session;
    await showing(driver, () => eventually(async () => (await currentPath(driver)) === "/library", "the library"));
    await driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 800 }).catch(() => {});
    await eventually(() => inPage(driver, "return Boolean(local?.router && local?.store);"), "the local data layer");
    await shows(driver, "main[data-page-window]:not([aria-busy])");
    // How long the window takes to show the library: from the program's start to the first frame of its lists.
    const shown = await libraryShown(driver);
    if (shown?.fromProgram != null) console.log(`first frame of the library: ${Math.round(shown.fromProgram)} ms after the program started (${Math.round(shown.fromPage)} ms after the page's start)`);
    await capture(driver, "library-empty");

    const { db, table, note, dashboard, gone } = await inPage(
      driver,
      `const made = [];
       for (const name of arguments[0]) made.push((await local.store.createDatabase(name, "")).id);
       await local.router.data.refresh();
       const db = made[0];
       const table = await local.router.runLocalMutation("pages:insert", { database: db, name: "Patents", type: "table", object: "patent" });
       const note = await local.router.runLocalMutation("pages:insert", { database: db, name: "Findings", type: "note" });
       const dashboard = await local.router.runLocalMutation("pages:insert", { database: db, name: "Dashboard", type: "dashboard" });
       await local.router.runLocalAction("records:insert", { database: db, object: "patent", records: ["EP1000001", "EP1000002", "EP1000003"] });
       return { db, table, note, dashboard, gone: made.at(-1) };`,
      ["Gear trains", LONG_NAME, RTL_NAME, EMOJI_NAME, "Battery housings", "Old searches"],
    );
    await go(driver, "/library");
    await shows(driver, 'table[aria-label="Library"]');
    await capture(driver, "library-filled");

    await go(driver, `/${db}?p=${table}`);
    await shows(driver, `[data-page="${table}"][aria-current="page"]`);
    await capture(driver, "workspace-table");

    // The Add menu once its entries are known: a table of the patents, a note and a dashboard; the product of a
    // 300-character name has its own page in the list beside it, so the menu offers none for it.
    await inPage(driver, `await local.router.runLocalMutation("products:insert", { database: arguments[0], name: arguments[1] });`, db, LONG_NAME);
    const add = await driver.findElement(By.xpath('//nav[@aria-label="Pages"]//button[normalize-space(.)="Add"]'));
    await add.click();
    await eventually(async () => (await driver.findElements(By.css('[role="menu"][aria-label="Add page"] [role="menuitem"]'))).length === 3, "the Add menu's entries");
    await capture(driver, "add-page-menu");
    // Closed as a menu closes from the keyboard: while it is open the page under it takes no clicks.
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await eventually(async () => (await driver.findElements(By.css('[role="menu"][aria-label="Add page"]'))).length === 0, "the Add menu closed");

    // A paper index update caught while it fetches the papers' columns: the first batch answered, the rest held.
    let releaseColumns = () => {};
    const columnsHeld = new Promise((resolve) => (releaseColumns = resolve));
    let batches = 0;
    stub.on("papers:getColumns", async ({ ids }) => {
      if (++batches > 1) await columnsHeld;
      return ids.map((id) => ({ id, doc: { title: `Paper ${id}` } }));
    });
    const papers = await inPage(
      driver,
      `const page = await local.router.runLocalMutation("pages:insert", { database: arguments[0], name: "Papers", type: "table", object: "paper" });
       await local.router.runLocalAction("records:insert", { database: arguments[0], object: "paper", records: arguments[1] });
       return page;`,
      db,
      Array.from({ length: 250 }, (_, i) => `W${4_100_000_000 + i}`),
    );
    await go(driver, `/${db}?p=${papers}`);
    await eventually(() => inPage(driver, "return document.body.innerText.includes('100 / 250');"), "the paper index's counts", 30_000).catch(() => {});
    await capture(driver, "paper-index-progress");
    releaseColumns();

    await go(driver, `/${db}?p=${note}`);
    await shows(driver, `[data-page="${note}"][aria-current="page"]`);
    await capture(driver, "note");

    // The file list with two files read (one of a 300-character name) and two that could not be, and the page
    // of one of those.
    const unreadable = await inPage(
      driver,
      `const put = (name, type, bytes) => local.upload(arguments[0], { name, type, bytes });
       await put("supplier-notes.txt", "text/plain", new TextEncoder().encode("The clip is made of spring steel."));
       await put(arguments[1], "text/plain", new TextEncoder().encode("Helical teeth run quieter than straight ones."));
       await put("empty.pdf", "application/pdf", new Uint8Array());
       return (await put("garbage.pdf", "application/pdf", Uint8Array.from({ length: 4096 }, (_, i) => (i * 7919 + 13) % 251))).key;`,
      db,
      `${LONG_NAME.slice(0, 296)}.txt`,
    );
    await go(driver, `/${db}?p=files`);
    await eventually(async () => (await driver.findElements(By.css('tr[data-reading="failed"]'))).length === 2 && (await driver.findElements(By.css('tr[data-reading="read"]'))).length === 2, "the files' readings", 60_000).catch(() => {});
    await capture(driver, "files");
    await go(driver, `/${db}?p=file:${unreadable}`);
    await shows(driver, 'article [role="status"]');
    await capture(driver, "file-unreadable");

    await go(driver, `/${db}?p=${dashboard}`);
    await shows(driver, `[data-page="${dashboard}"][aria-current="page"]`);
    await capture(driver, "dashboard");

    await go(driver, "/patent/EP1000001");
    await shows(driver, 'article[data-patent="EP1000001"]');
    await capture(driver, "patent");

    await go(driver, `/${db}?p=${encodeURIComponent("mapping:EP1000001:W1")}`);
    await shows(driver, "main[data-page-window]");
    await capture(driver, "claim-chart");

    // A chart of claim 1 against a product: three elements, each with its finding.
    const { product, mapping } = await inPage(
      driver,
      `const db = arguments[0];
       const made = await local.router.runLocalMutation("products:insert", { database: db, name: "Cell housing X200" });
       const product = typeof made === "string" ? made : made._id;
       const claims = await local.router.runLocalMutation("mappings:insert", { database: db, patent: "EP1000001", target: product, kind: "product", claims: [{ number: 1 }] });
       await local.router.runLocalMutation("mappings:submitSnapshot", { database: db, id: claims[0]._id, version: 1, content: JSON.stringify(arguments[1]) });
       return { product, mapping: claims[0]._id };`,
      db,
      FILLED_CHART,
    );
    expect(typeof mapping).toBe("string");
    await go(driver, `/${db}?p=${encodeURIComponent(`mapping:EP1000001:${product}`)}&claim=1`);
    await eventually(() => inPage(driver, "return document.body.innerText.includes('The X200 tray is moulded from PA66');"), "the chart's findings", 20_000).catch(() => {});
    await capture(driver, "claim-chart-filled");

    await go(driver, `/${db}?p=${encodeURIComponent(`product:${product}`)}`);
    await shows(driver, "main[data-page-window] h1");
    await capture(driver, "product");

    stub.on("papers:get", ({ id }) => (id === PAPER.id ? PAPER : null));
    await go(driver, `/${db}?p=${encodeURIComponent(`paper:${PAPER.id}`)}`);
    await eventually(() => inPage(driver, "return document.body.innerText.includes(arguments[0]);", PAPER.title), "the paper", 20_000).catch(() => {});
    await capture(driver, "paper");

    stub.on("standards:get", ({ id }) => (id === STANDARD.standard_id ? STANDARD : null));
    await go(driver, `/${db}?p=${encodeURIComponent(`standard:${STANDARD.standard_id}`)}`);
    await eventually(() => inPage(driver, "return document.body.innerText.includes(arguments[0]);", STANDARD.title), "the standard", 20_000).catch(() => {});
    await capture(driver, "standard");

    await go(driver, `/search?object=patents&db=${db}`);
    await shows(driver, "main[data-page-window]");
    await capture(driver, "search");

    await go(driver, "/library?settings=models");
    await shows(driver, '[role="dialog"]');
    await capture(driver, "settings-models");

    stub.on("organization:getInvitations", [{ _id: "inv1", email: "new.colleague@example.com", role: "admin", expiresAt: Date.now() + 6 * 86_400_000 }]);
    for (const [section, mark] of [
      ["skills", '[aria-label="Skills"] li'],
      ["skills-new", '[aria-label="Skill"] textarea'],
      ["connectors", '[aria-label="Connectors"] h2'],
      ["memories", '[aria-label="Memories"] h2'],
      ["storage-location", '[aria-label="Storage location"] fieldset'],
      ["members", '[aria-label="Members"] li'],
    ]) {
      // From a closed dialog, as a link opens it: a section already open keeps what it shows, so the new skill's
      // editor would not open over the skills list left showing.
      await go(driver, "/library");
      await dialogClosed(driver, "dialog");
      await go(driver, `/library?settings=${section}`);
      await shows(driver, mark);
      await capture(driver, `settings-${section}`);
    }

    await inPage(driver, `await local.router.runLocalMutation("databases:remove", { database: arguments[0] });`, gone);
    await go(driver, "/trash");
    await shows(driver, "main[data-page-window]");
    await capture(driver, "trash");

    // An agent mid-turn: a tool call made, the reply still streaming.
    expect(await invoke(driver, "secret_set", { key: "anthropic_api_key", value: "sk-ant-e2e", origin: fake.url })).toEqual({ value: null });
    fake.queue({ toolCalls: [{ id: "call_1", name: "fetch", input: { object: "patent", id: "EP1000001", database: db } }] }, { text: "Three patents are in the table; reading the first one's claims now.", hold: true });
    await go(driver, `/${db}?p=${table}`);
    await driver.executeScript("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'j', ctrlKey: true, bubbles: true }));");
    await eventually(async () => {
      const spawn = await driver.findElements(By.xpath('//button[starts-with(normalize-space(.), "Spawn agent")]'));
      if ((await driver.findElements(By.css("section[data-agent-window] textarea"))).length === 0 && spawn.length > 0) await spawn[0].click();
      return (await driver.findElements(By.css("section[data-agent-window] textarea"))).length > 0;
    }, "the agent window", 30_000);
    await driver.findElement(By.css("section[data-agent-window] textarea")).sendKeys("Which of these patents claim a planetary stage?");
    await driver.findElement(By.xpath('//section[@data-agent-window]//button[normalize-space(.)="Send"]')).click();
    await eventually(() => inPage(driver, "return document.body.innerText.includes('reading the first one');"), "the streaming reply", 60_000).catch(() => {});
    await capture(driver, "agent-window");
    // The resize corner sits in the window's gutter, over none of its controls nor the message box around them.
    const covered = await driver.executeScript(
      `const grip = document.querySelector("[data-floating-window] [data-resize-grip]").getBoundingClientRect();
       return [...document.querySelectorAll("[data-floating-window] :is(button, textarea, input, select, a, [role=button], [data-composer])")]
         .filter((el) => {
           const r = el.getBoundingClientRect();
           return r.width > 0 && r.left < grip.right && r.right > grip.left && r.top < grip.bottom && r.bottom > grip.top;
         })
         .map((el) => el.getAttribute("aria-label") || el.textContent.trim() || el.tagName);`,
    );
    expect(covered).toEqual([]);
    fake.release();
    // Closed, so that the screens after it show their own layout.
    await driver.findElement(By.css('section[data-agent-window] button[aria-label="Close"]')).click();
    await eventually(async () => (await driver.findElements(By.css("[data-floating-window]"))).length === 0, "the agent window closed");

    // An import caught in progress: the store takes the first chunk and holds the second until released.
    stub.search.put("patent", SEARCHED);
    await inPage(
      driver,
      `window.__heldInsert = new Promise((resolve) => (window.__releaseInsert = resolve));
       const mutate = local.store.mutate.bind(local.store);
       let chunks = 0;
       local.store.mutate = async (db, fnName, args, options) => {
         if (fnName === "records:insert" && args.imported === undefined && ++chunks === 2) await window.__heldInsert;
         return mutate(db, fnName, args, options);
       };`,
    );
    await go(driver, `/search?object=patents&db=${db}`);
    await driver.wait(until.elementLocated(By.xpath('//select[@aria-label="Add filter"]/option[normalize-space(.)="Claims"]')), HANG_MS).click();
    await driver.wait(until.elementLocated(By.xpath('//*[@role="group" and @aria-label="Filter 1"]//*[@aria-label="Value"]')), HANG_MS).sendKeys("cellhousing");
    await driver.wait(until.elementLocated(By.xpath('//button[normalize-space(.)="Add patents (1200)"]')), HANG_MS).click();
    await driver.wait(until.elementLocated(By.xpath('//button[normalize-space(.)="Save 1200 documents"]')), HANG_MS).click();
    await eventually(() => inPage(driver, "return document.body.innerText.includes('500 / 1,200');"), "the import's counts", 30_000).catch(() => {});
    await capture(driver, "import-progress");
    await inPage(driver, "window.__releaseInsert();");
    await eventually(async () => (await currentPath(driver)) === `/${db}`, "the database after the import", 30_000).catch(() => {});

    // The narrowest and the widest window the layout holds.
    for (const [width, height] of [
      [1024, 700],
      [1920, 1200],
    ]) {
      await size(driver, width, height);
      await go(driver, "/library");
      await shows(driver, 'table[aria-label="Library"]');
      await capture(driver, `library-${width}`);
      await go(driver, `/${db}?p=${table}`);
      await shows(driver, `[data-page="${table}"][aria-current="page"]`);
      await capture(driver, `workspace-table-${width}`);
      // The rows scroll under their header with their scroll bar beside them: the columns still line up.
      const edges = await driver.executeScript(
        `const right = (el) => Math.round(el.getBoundingClientRect().right);
         const head = [...document.querySelectorAll('[role="table"] [role="columnheader"]')].map(right);
         const row = document.querySelector('[data-table-scroller] [role="row"]');
         return { head, row: row ? [...row.querySelectorAll(':scope > [role="cell"]')].slice(0, head.length).map(right) : [] };`,
      );
      expect(edges.row).toEqual(edges.head);
    }

    expect(findings.join("\n")).toBe("");
  });
});
