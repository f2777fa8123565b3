// The column store in the window, through the desktop's column cache: a
// database's columns come from presigned addresses the cloud's manifest names,
// stay readable with the cloud out of reach, and a changed file is noticed
// and reloaded. Graph layouts run in the window's module workers.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { startColumnFiles } from "./support/columnFiles.mjs";
import { currentPath, eventually, HANG_MS, inPage, keyringStore, openSession, waitForText } from "./support/session.mjs";

const DATABASE = "cloud_db_columns";
const VERSION = 7;
const PATENTS = [
  { id: "EP3000001", title: "Battery housing with cooling channel", status: "Active", inventors: ["Ada Lind", "Bo Kerr"] },
  { id: "EP3000002", title: "Cell tab welding fixture", status: "Pending", inventors: ["Bo Kerr", "Cy Moss"] },
  // A record without a title: its line is empty, and the column is still complete.
  { id: "EP3000003", title: null, status: "Pending", inventors: ["Ada Lind", "Bo Kerr"] },
  { id: "US11000004", title: "Separator film of layered polymer", status: "Expired", inventors: ["Dee Park"] },
  { id: "US11000005", title: "Coolant manifold for battery modules", status: "Active", inventors: ["Cy Moss", "Eve Hart"] },
];

let session = null;
let files = null;
const stubs = [];
beforeEach(() => keyringStore("session_token", DEV_SESSION_TOKEN));
afterEach(async () => {
  await session?.close();
  session = null;
  for (const stub of stubs.splice(0)) await stub.close().catch(() => {});
  await files?.close();
  files = null;
});

function serveColumns(statuses = PATENTS.map((p) => p.status)) {
  files.put(DATABASE, "index", PATENTS.map((p) => p.id));
  files.put(DATABASE, "title", PATENTS.map((p) => p.title));
  files.put(DATABASE, "status", statuses);
  files.put(DATABASE, "inventors", PATENTS.map((p) => p.inventors));
}

async function cloudWithExport() {
  const stub = await startCloudStub();
  stubs.push(stub);
  stub.serveExport(DATABASE, "patent", files.manifest(DATABASE, VERSION));
  return stub;
}

/** A signed-in window with the column store's development handle. */
async function openWindow(stub) {
  session = await openSession({ stub });
  const { driver } = session;
  await eventually(async () => (await currentPath(driver)) === "/library", "the library");
  await eventually(() => inPage(driver, "return Boolean(window.__zentrovaDev.columnar);"), "the column store's handle");
  return driver;
}

const dev = (driver, body, ...args) => inPage(driver, `const dev = window.__zentrovaDev.columnar; ${body}`, ...args);

/** One attribute of each patent of the database as the window has it: [publication number, value] in the table's order. */
const readColumn = (driver, attribute) =>
  dev(driver, "return dev.read(dev.open(arguments[0]), arguments[1]);", DATABASE, attribute);
const readTitles = (driver) => readColumn(driver, "title");

const expectedTitles = PATENTS.map((p) => [p.id, p.title]);

describe("the column store in the window", () => {
  it("reads the served files, starts from the cache with the cloud stopped, and reloads a changed file", async () => {
    files = await startColumnFiles();
    serveColumns();
    const stub = await cloudWithExport();
    let driver = await openWindow(stub);
    expect(await readTitles(driver)).toEqual(expectedTitles);
    // The cache keeps the generation once every file of the manifest is in.
    await eventually(
      async () => (await dev(driver, "return dev.cacheStatus(arguments[0]);", DATABASE))?.complete === true,
      "the complete generation in the cache",
      HANG_MS,
    );
    expect(files.requestsFor(DATABASE, "title").map((r) => r.status)).toContain(200);
    await session.close();

    // The cloud is out of reach: the same titles come from the cache, and no file is asked for.
    await stub.close();
    const asked = files.requests.length;
    driver = await openWindow(stub);
    expect(await readTitles(driver)).toEqual(expectedTitles);
    expect(await dev(driver, "return dev.status(arguments[0]);", DATABASE)).toMatchObject({ status: "ready", exportVersion: VERSION });
    expect(files.requests.length).toBe(asked);
    await session.close();

    // One revalidated file changed on the server: the window tells of it and shows the new values.
    const statuses = ["Active", "Granted", "Pending", "Expired", "Active"];
    serveColumns(statuses);
    driver = await openWindow(await cloudWithExport());
    expect(await readTitles(driver)).toEqual(expectedTitles);
    await waitForText(driver, "1 column refreshed with latest data");
    await eventually(
      async () => JSON.stringify((await readColumn(driver, "status")).map(([, s]) => s)) === JSON.stringify(statuses),
      "the reloaded status column",
    );
    const revalidated = files.requests.filter((r) => r.etag !== null);
    expect(revalidated.map((r) => [r.path.split("/").pop(), r.status]).sort()).toEqual([["status.ndjson.z", 200]]);
  });

  it("lays out a graph of the loaded columns in module workers of the app, without falling back", async () => {
    files = await startColumnFiles();
    serveColumns();
    const driver = await openWindow(await cloudWithExport());
    const graph = await dev(driver, "return dev.layOut(dev.open(arguments[0]), 'inventors');", DATABASE);
    // Dee Park never shares a patent, so with isolated nodes off the graph has four inventors.
    expect([...graph.nodes].sort()).toEqual(["Ada Lind", "Bo Kerr", "Cy Moss", "Eve Hart"]);
    expect(graph).toMatchObject({ edges: 3, positions: 8, onMainThread: false, fallback: null });
    // The topology worker and at least one layout worker, each a module from the app's own scheme.
    expect(graph.workers.length).toBeGreaterThanOrEqual(2);
    for (const worker of graph.workers) expect(worker).toMatchObject({ url: expect.stringMatching(/^zentrova-app:\/\/localhost\/assets\/.+\.js$/), type: "module" });
  });
});
