// The memory of the program a session started: the program itself, the web view's processes it started and
// anything any of them started, read from /proc. PSS is the figure summed: the pages the processes share (the
// libraries the program and its web processes all map, the shared memory between them) count once in the sum
// rather than once in each, which RSS would do.
import { readdirSync, readFileSync } from "node:fs";
import { eventually, twoFrames } from "./session.mjs";

// The names as the kernel keeps them, cut to 15 characters: the program's processes below the driver.
const PROGRAM = /^zentrova/;

function processes() {
  return readdirSync("/proc")
    .filter((p) => /^\d+$/.test(p))
    .map((pid) => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
        // The name may hold blanks; the fields after it are counted from its closing parenthesis.
        return { pid: Number(pid), name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")), ppid: Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) };
      } catch {
        return null;
      }
    })
    .filter(Boolean);
}

/** The program's processes: each program below this one (the driver started it), and everything below those. */
export function programProcesses() {
  const all = processes();
  const below = (roots) => {
    const found = new Set(roots);
    for (let grew = true; grew; ) {
      grew = false;
      for (const s of all) if (found.has(s.ppid) && !found.has(s.pid)) (found.add(s.pid), (grew = true));
    }
    return found;
  };
  const ours = below([process.pid]);
  const programs = all.filter((s) => ours.has(s.pid) && s.pid !== process.pid && PROGRAM.test(s.name) && !PROGRAM.test(all.find((p) => p.pid === s.ppid)?.name ?? ""));
  const tree = below(programs.map((s) => s.pid));
  return all.filter((s) => tree.has(s.pid));
}

const FIELDS = { Rss: "rss", Pss: "pss", Pss_Anon: "anon", Pss_File: "file", Pss_Shmem: "shmem" };

/** One process's figures in kB from its smaps_rollup (rss, pss and pss's anonymous, file and shared-memory parts), or null once it is gone. */
export function rollup(pid) {
  try {
    const out = {};
    for (const line of readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").split("\n")) {
      const m = /^(\w+):\s+(\d+) kB/.exec(line);
      if (m && FIELDS[m[1]]) out[FIELDS[m[1]]] = Number(m[2]);
    }
    return out.pss === undefined ? null : out;
  } catch {
    return null;
  }
}

const mb = (kb) => Math.round(kb / 1024);

/**
 * The program's memory now: `total` is the PSS of all its processes in MB, `rss` their RSS summed, `own` the
 * anonymous and shared-memory part of the PSS (what the program's own work holds: the file part also moves with
 * how many other processes on the machine map the same libraries, WebKit's among them), and `parts`
 * each process's figures in MB by its name (processes of one name added up: "WebKitWebProces" is every web process).
 */
export function programMemory() {
  const parts = {};
  let pss = 0;
  let rss = 0;
  let own = 0;
  for (const { pid, name } of programProcesses()) {
    const r = rollup(pid);
    if (!r) continue;
    pss += r.pss;
    rss += r.rss;
    own += (r.anon ?? 0) + (r.shmem ?? 0);
    const part = (parts[name] ??= { pss: 0, anon: 0, file: 0, shmem: 0, rss: 0, count: 0 });
    for (const key of ["pss", "anon", "file", "shmem", "rss"]) part[key] += r[key] ?? 0;
    part.count++;
  }
  for (const part of Object.values(parts)) for (const key of ["pss", "anon", "file", "shmem", "rss"]) part[key] = mb(part[key]);
  return { total: mb(pss), rss: mb(rss), own: mb(own), parts };
}

/** A sample as one line: the total, then each process's PSS (anonymous, file, shared). */
export function describeMemory(sample) {
  const parts = Object.entries(sample.parts)
    .sort(([, a], [, b]) => b.pss - a.pss)
    .map(([name, p]) => `${name}${p.count > 1 ? ` x${p.count}` : ""} ${p.pss} (anon ${p.anon}, file ${p.file}, shmem ${p.shmem})`);
  return `${sample.total} MB PSS (${sample.own} MB of it anonymous or shared; ${sample.rss} MB RSS): ${parts.join("; ")}`;
}

/**
 * The memory once the window has settled: its frames drawn, and no new low for `steadyS` seconds running, or the
 * lowest seen within `withinMs`. Memory given back shows over a few seconds (the reader's documents and worker go
 * once it is idle, the web process gives back what it freed).
 */
export async function settledMemory(driver, { steadyS = 5, withinMs = 90_000 } = {}) {
  await twoFrames(driver);
  let low = programMemory();
  let steady = 0;
  await eventually(
    async () => {
      await driver.executeAsyncScript("const done = arguments[0]; setTimeout(done, 1000);");
      const now = programMemory();
      if (now.total < low.total - 5) steady = 0;
      else steady++;
      if (now.total < low.total) low = now;
      return steady >= steadyS;
    },
    "the memory to settle",
    withinMs,
  ).catch(() => {});
  return low;
}

/** A process's `count` largest mappings by PSS in MB, each with its name (a file, "[heap]", or "anon" for one without). */
export function largestMappings(pid, count = 20) {
  let text = "";
  try {
    text = readFileSync(`/proc/${pid}/smaps`, "utf8");
  } catch {
    return [];
  }
  const maps = [];
  let current = null;
  for (const line of text.split("\n")) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      current = { name: `${head[4] || "anon"} ${head[3]}`, size: (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024, pss: 0 };
      maps.push(current);
      continue;
    }
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    if (pss && current) current.pss = Number(pss[1]);
  }
  return maps
    .sort((a, b) => b.pss - a.pss)
    .slice(0, count)
    .map((m) => `${m.name} ${mb(m.pss)}/${mb(m.size)}`);
}
