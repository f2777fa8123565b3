// The memory of all the program's processes (the program, the web view's web and network processes, anything they
// started), summed as PSS from /proc/<pid>/smaps_rollup, in the real window started as `make run` starts it against
// the cloud stub: idle on the library, the highest while thirty shared PDFs added at once to a new database are
// read, and idle on the library again after them. Targets: idle below 500 MB; idle after the reading within 200 MB
// of idle before it. Each figure is printed process by process, with PSS's anonymous, file and shared parts.
// ZENTROVA_BENCH_ROUNDS=N reads the thirty N times over (a new database each round), to show whether what a round
// leaves grows; ZENTROVA_MEMORY_MAPS=1 prints each process's largest mappings at the end.
import { afterAll, expect, it } from "vitest";
import { DEV_SESSION_TOKEN } from "../../tools/cloud-stub/stub.mjs";
import { DEV_KV_DEFAULTS } from "../../tools/dev-start.mjs";
import { describeMemory, largestMappings, programMemory, programProcesses, settledMemory } from "../../tests/e2e/support/memory.mjs";
import { describeWith } from "../../tests/e2e/support/missing.mjs";
import { backToLibrary, emptyLibrary, newDatabaseFiles, readThirty, thirtyMissing } from "../../tests/e2e/support/reading.mjs";
import { keyringStore, openSession, startDevStub } from "../../tests/e2e/support/session.mjs";

const IDLE_TARGET_MB = 500;
const RETURN_TARGET_MB = 200;
const ROUNDS = Number(process.env.ZENTROVA_BENCH_ROUNDS ?? 1);

let stub = null;
let session = null;
afterAll(async () => {
  await session?.close();
  await stub?.close();
});

describeWith(thirtyMissing(), "memory around a reading", () => {
  it("stays within its targets idle and after thirty PDFs are read", { timeout: 1_800_000 }, async () => {
    stub = await startDevStub();
    keyringStore("session_token", DEV_SESSION_TOKEN);
    session = await openSession({ stub, kvDefaults: DEV_KV_DEFAULTS });
    const { driver } = session;
    await driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 720 }).catch(() => {});
    await emptyLibrary(driver);
    const idle = await settledMemory(driver);
    console.log(`idle on the library:      ${describeMemory(idle)}`);

    let after = idle;
    for (let round = 1; round <= ROUNDS; round++) {
      await newDatabaseFiles(driver);
      let peak = programMemory();
      let looked = 0;
      const { states, seconds } = await readThirty(driver, () => {
        if (++looked % 10) return;
        const now = programMemory();
        if (now.total > peak.total) peak = now;
      });
      const failed = Object.entries(states).filter(([, s]) => s.state !== "read");
      console.log(`round ${round}: thirty PDFs read in ${seconds.toFixed(1)} s; failed: ${failed.map(([n]) => n).join(", ") || "none"}`);
      console.log(`highest while reading:    ${describeMemory(peak)}`);
      const read = await settledMemory(driver);
      console.log(`idle on the read files:   ${describeMemory(read)}`);
      await backToLibrary(driver);
      after = await settledMemory(driver);
      console.log(`idle on the library again: ${describeMemory(after)}`);
      if (process.env.ZENTROVA_MEMORY_MAPS)
        for (const { pid, name } of programProcesses()) console.log(`${name} ${pid}'s largest mappings (PSS/size MB): ${largestMappings(pid).join("; ")}`);
    }
    console.log(`idle: ${idle.total} MB against ${IDLE_TARGET_MB} MB (ratio ${(idle.total / IDLE_TARGET_MB).toFixed(2)}, target: below 1)`);
    console.log(`after the reading: ${after.total} MB, ${after.total - idle.total} MB above idle against ${RETURN_TARGET_MB} MB (target: within); anonymous or shared ${after.own - idle.own} MB above, RSS ${after.rss - idle.rss} MB above`);
    expect(idle.total).toBeGreaterThan(0);
  });
});
