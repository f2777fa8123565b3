// Scrolling a table page of 50,000 rows in the real window, once its columns are loaded.
// Each frame moves the table as a fast fling does (240 px) and times the frame's own
// work: the scroll, the rows rendered for it and the layout, up to the point the frame
// could be painted. Its p95 is set against the 16 ms a frame has at 60 Hz.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DEV_SESSION_TOKEN } from "../../tools/cloud-stub/stub.mjs";
import { currentPath, eventually, inPage, keyringStore, openSession } from "../../tests/e2e/support/session.mjs";

const ROWS = 50_000;
const STEPS = 600;
const STEP_PX = 240;
const FRAME_MS = 16;
const PAPERS = Array.from({ length: ROWS }, (_, i) => `W${4_000_000_000 + i}`);

let session = null;
beforeAll(() => keyringStore("session_token", DEV_SESSION_TOKEN));
afterAll(async () => {
  await session?.close();
  session = null;
});

describe("table page scrolling", () => {
  it(`keeps the p95 frame work of a ${ROWS}-row table within ${FRAME_MS} ms`, async () => {
    session = await openSession();
    const { driver, stub } = session;
    // Inserting 50,000 records is one long script.
    await driver.manage().setTimeouts({ script: 300_000 });
    stub.on("papers:getColumns", ({ ids }) => ids.map((id) => ({ id, doc: { title: `Paper ${id}`, authors: ["Ada Bench"], publication_date: "2024-01-01" } })));
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");
    await eventually(() => inPage(driver, "return Boolean(local?.router && local?.store);"), "the local data layer");

    const db = await inPage(
      driver,
      `const entry = await local.store.createDatabase("Bench", "");
       await local.router.data.refresh();
       const papers = arguments[0];
       for (let i = 0; i < papers.length; i += 10000)
         await local.router.runLocalAction("records:insert", { database: entry.id, object: "paper", records: papers.slice(i, i + 10000) });
       return entry.id;`,
      PAPERS,
    );
    console.log(`inserted ${ROWS} papers`);
    const pages = await inPage(driver, `return local.store.query(arguments[0], "pages_by_db");`, db);
    const table = pages.find((p) => p.type === "table" && p.settings?.object === "paper");
    await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", `/bench-${db}?p=${table._id}`);
    const selector = `[role="table"][aria-rowcount="${ROWS}"]`;
    await eventually(() => driver.executeScript("return document.querySelector(arguments[0]) !== null", selector), "the table's rows", 300_000);
    const loaded = `const cells = [...(document.querySelector("[data-row]")?.querySelectorAll("[role=cell]") ?? [])].map((c) => c.textContent);
      return cells.length === 3 && cells[0] !== "" && cells[2] !== "";`;
    await eventually(() => driver.executeScript(loaded), "the table's columns", 120_000).catch(async (error) => {
      const first = await driver.executeScript(`return document.querySelector("[data-row]")?.textContent ?? null`);
      throw new Error(`${error.message}; the first row reads ${JSON.stringify(first)}`);
    });

    // The columns cached and rebuilt in the background first, so that their work does not land in the frames.
    const pending = () => inPage(driver, `return local.store.query(arguments[0], "records_pending", { object: "paper" });`, db);
    await eventually(async () => (await pending()).length === 0, "the papers' columns to be cached", 300_000);

    const scroll = (steps) => driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const [steps, stepPx] = [arguments[0], arguments[1]];
       const scroller = document.querySelector("[data-table-scroller]");
       const times = [];
       let step = 0;
       const frame = () => {
         const t0 = performance.now();
         scroller.scrollTop = (step * stepPx) % (scroller.scrollHeight - scroller.clientHeight);
         scroller.dispatchEvent(new Event("scroll"));
         // Reading a row's box forces the layout the paint would otherwise do.
         scroller.querySelector("[data-row]:last-child")?.getBoundingClientRect();
         times.push(performance.now() - t0);
         if (++step < steps) requestAnimationFrame(frame);
         else done(times);
       };
       requestAnimationFrame(frame);`,
      steps,
      STEP_PX,
    );
    // A first pass warms the engine and the row components; the second is measured.
    await scroll(120);
    const times = await scroll(STEPS);
    const sorted = [...times].sort((a, b) => a - b);
    const p95 = sorted[Math.floor(sorted.length * 0.95)];
    const median = sorted[Math.floor(sorted.length / 2)];
    console.log(`table scroll over ${ROWS} rows: frame work median ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms over ${STEPS} frames`);
    console.log(`  ratio to the ${FRAME_MS} ms frame: ${(p95 / FRAME_MS).toFixed(2)} (target: at most 1)`);
    expect(p95).toBeLessThanOrEqual(FRAME_MS);
  }, 600_000);
});
