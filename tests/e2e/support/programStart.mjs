// When the program a test started began, and when its page marked the library's first frame.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";

/**
 * When the machine booted, in ms since the epoch, to the hundredth of a second. A process's start is counted
 * from the boot; /proc/stat's btime gives the boot in whole seconds only, cut down, which put every start up
 * to a second too early. The time since the boot is read between two readings of the clock.
 */
function bootMs() {
  const before = Date.now();
  const up = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  const after = Date.now();
  return (before + after) / 2 - up;
}

/** When the program this process started began, in ms since the epoch: the newest zentrova-desktop below it. */
export function programStart() {
  const stats = readdirSync("/proc")
    .filter((p) => /^\d+$/.test(p))
    .map((pid) => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
        // The name may hold blanks; the fields after it are counted from its closing parenthesis.
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        return { pid: Number(pid), name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")), ppid: Number(fields[1]), start: Number(fields[19]) };
      } catch {
        return null;
      }
    })
    .filter(Boolean);
  const below = new Set([process.pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const s of stats) if (below.has(s.ppid) && !below.has(s.pid)) (below.add(s.pid), (grew = true));
  }
  const program = stats.filter((s) => below.has(s.pid) && s.name.startsWith("zentrova-deskto")).sort((a, b) => b.start - a.start)[0];
  if (!program) return null;
  const ticks = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());
  return bootMs() + (program.start / ticks) * 1000;
}

/**
 * The library's first frame, from the program's start and from the page's: null until the library marked it.
 * `atMs` is in ms since the epoch.
 */
export async function libraryShown(driver) {
  const shown = await driver.executeScript(
    `const mark = performance.getEntriesByName("zentrova:library-shown")[0];
     return mark ? { at: performance.timeOrigin + mark.startTime, page: mark.startTime } : null;`,
  );
  if (!shown) return null;
  const started = programStart();
  return { fromProgram: started === null ? null : shown.at - started, fromPage: shown.page };
}
