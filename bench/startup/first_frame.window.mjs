// How soon the window is of use: from the program's start to the first frame of the library's lists, in the
// real window against the cloud stub, signed in as the development start is. The first run starts on empty
// folders (the store, the caches and the key-value settings are made then); the later runs start on what it
// left, as a user's next start does. Their median is set against one second, and against the peer: a bare GTK and
// WebKitGTK window showing a one-line page (bare_window.cc), started in the same display and bus before each of
// the program's starts, which shows what the machine itself costs at a start.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import { libraryShown } from "../../tests/e2e/support/programStart.mjs";
import { currentPath, eventually, HANG_MS, keyringStore, openSession } from "../../tests/e2e/support/session.mjs";

const RUNS = Number(process.env.ZENTROVA_BENCH_RUNS ?? 8);
const TARGET_MS = 1_000;

let stub = null;
beforeAll(async () => {
  stub = await startCloudStub();
  keyringStore("session_token", DEV_SESSION_TOKEN);
});
afterAll(async () => {
  await stub?.close();
});

/** The bare window's first frame, in ms after its start; it ends itself once it has printed it. */
function bareWindowFrame() {
  const program = process.env.ZENTROVA_BARE_WINDOW_BIN;
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const child = spawn(program, [], { stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let errors = "";
    const hang = setTimeout(() => child.kill("SIGKILL"), HANG_MS);
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (errors += d));
    child.on("error", reject);
    child.on("close", () => {
      clearTimeout(hang);
      const shown = /first-frame (\d+(?:\.\d+)?)/.exec(out);
      if (shown) resolve(Number(shown[1]) - started);
      else reject(new Error(`the bare window printed no first frame: ${errors.slice(-2000)}`));
    });
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

describe("the window's first frame", () => {
  it(`shows the library within ${TARGET_MS} ms of the program's start`, async () => {
    const runs = [];
    const bare = [];
    for (let run = 0; run < RUNS; run++) {
      if (process.env.ZENTROVA_BARE_WINDOW_BIN) bare.push(await bareWindowFrame());
      const session = await openSession({ stub });
      try {
        const { driver } = session;
        await eventually(async () => (await currentPath(driver)) === "/library", "the library");
        let shown = null;
        await eventually(async () => (shown = await libraryShown(driver)), "the library's first frame");
        const load = readFileSync("/proc/loadavg", "utf8").split(" ")[0];
        // Of the page's share, the part until its start script has run (DOMContentLoaded); the start-up follows.
        const ready = await driver.executeScript(`return performance.getEntriesByType("navigation")[0]?.domContentLoadedEventEnd ?? null;`);
        const ms = (v) => (v == null ? "?" : Math.round(v));
        const peer = bare.length > run ? `; the bare window's first frame ${ms(bare[run])} ms after its start` : "";
        console.log(`run ${run + 1}: ${ms(shown.fromProgram)} ms after the program started, ${ms(shown.fromPage)} ms after the page's start (its scripts run at ${ms(ready)} ms; load ${load})${peer}`);
        runs.push(shown);
      } finally {
        await session.close();
      }
    }
    const later = runs.slice(1);
    const program = median(later.map((r) => r.fromProgram));
    const page = median(later.map((r) => r.fromPage));
    console.log(`first frame of the library: median ${Math.round(program)} ms after the program started (${Math.round(page)} ms after the page's start) over ${later.length} starts after the first`);
    console.log(`  ratio to ${TARGET_MS} ms: ${(program / TARGET_MS).toFixed(2)} (target: below 1)`);
    if (bare.length > 1) {
      const peer = median(bare.slice(1));
      console.log(`  the bare GTK and WebKitGTK window: median ${Math.round(peer)} ms after its start; ratio of the program's to it: ${(program / peer).toFixed(2)}`);
    }
    expect(program).toBeLessThan(TARGET_MS);
  }, 900_000);
});
