// @vitest-environment node
// The organisation export over 500 MiB of attachments, read from files and saved to a file, beside `zip -0`
// of the same files; and the export's peak resident memory above what the process held before it.
// Run: cd frontend && npx vitest bench --run src/settings/export/organizationExport.bench.ts
import { execFileSync } from "node:child_process";
import { closeSync, createReadStream, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Readable } from "node:stream";
import { afterAll, bench, describe } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { exportOrganization } from "./organizationExport";

const FILES = 50;
const FILE_SIZE = 10 * 1024 * 1024;
const TOTAL = FILES * FILE_SIZE;
const MIB = 1024 * 1024;

const folder = mkdtempSync(join(tmpdir(), "zentrova-export-bench-"));
const files = join(folder, "files");
mkdirSync(files);
const block = new Uint8Array(MIB);
for (let i = 0; i < FILES; i++) {
  // Random bytes, so that neither side gains by what it would compress.
  const out = openSync(join(files, `attachment-${i}.bin`), "w");
  for (let at = 0; at < FILE_SIZE; at += MIB) writeSync(out, fill(block));
  closeSync(out);
}
function fill(bytes: Uint8Array): Uint8Array {
  for (let at = 0; at < bytes.length; at += 65_536) crypto.getRandomValues(bytes.subarray(at, at + 65_536));
  return bytes;
}

/** The peak resident size since `resetPeak`, and the resident size now, in bytes (Linux). */
const status = (field: string) => Number(/(\d+) kB/.exec(readFileSync("/proc/self/status", "utf8").split("\n").find((l) => l.startsWith(field)) ?? "")?.[1] ?? 0) * 1024;
const resetPeak = () => writeFileSync("/proc/self/clear_refs", "5");

const cloud = new FakeCloud()
  .on("databases:getMany", [{ _id: "c1", name: "Attachments" }])
  .on("databases:get", { _id: "c1", name: "Attachments", organization: "org_fake_1" })
  .on("pages:getManyByDatabase", [])
  .on("attributes:getManyByDatabaseAndObject", ({ object }: { object: string }) => (object === "patent" ? [{ _id: "a_files", object: "patent", name: "Files", type: "files" }] : []))
  .on("values:getManyByDatabase", {
    page: Array.from({ length: FILES }, (_, i) => ({
      _id: `v${i}`,
      record: `EP${1_000_000 + i}`,
      attribute: "a_files",
      value: [{ url: `file://${join(files, `attachment-${i}.bin`)}`, key: `k${i}`, name: `attachment-${i}.bin`, type: "application/octet-stream" }],
    })),
    isDone: true,
  });
const fetchFile = async (url: string) =>
  new Response(Readable.toWeb(createReadStream(new URL(url), { highWaterMark: 65_536 })) as ReadableStream<Uint8Array>, { status: 200 });

const results: { export?: number; zip?: number; peak?: number } = {};
let writing = 0;
const rate = (seconds: number) => TOTAL / MIB / seconds;

describe("organisation export of 500 MiB of attachments", () => {
  bench(
    "export to a file",
    async () => {
      const target = join(folder, "export.zip");
      const out = openSync(target, "w");
      resetPeak();
      const idle = status("VmRSS:");
      const start = performance.now();
      const result = await exportOrganization({
        cloud,
        platform: {
          saveFileStream: async () => ({
            ok: true,
            write: async (chunk) => {
              const at = performance.now();
              writeSync(out, chunk);
              writing += performance.now() - at;
            },
            close: async () => closeSync(out),
            abort: async () => closeSync(out),
          }),
          saveFile: async () => null,
        },
        local: { list: async () => [], exportBundle: async () => new Uint8Array() },
        fetch: fetchFile,
      });
      results.export = (performance.now() - start) / 1000;
      results.peak = status("VmHWM:") - idle;
      if (!result.saved || result.unavailable !== 0 || statSync(target).size < TOTAL) throw new Error("the export did not hold every attachment");
    },
    { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
  );

  bench(
    "zip -0 of the same files",
    () => {
      const target = join(folder, "peer.zip");
      rmSync(target, { force: true });
      const start = performance.now();
      execFileSync("zip", ["-0", "-q", "-r", target, "files"], { cwd: folder });
      results.zip = (performance.now() - start) / 1000;
    },
    { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
  );
});

afterAll(() => {
  rmSync(folder, { recursive: true, force: true });
  if (results.export === undefined || results.zip === undefined || results.peak === undefined) return;
  console.log(
    `export ${rate(results.export).toFixed(0)} MiB/s, zip -0 ${rate(results.zip).toFixed(0)} MiB/s: ` +
      `ratio ${(rate(results.export) / rate(results.zip)).toFixed(2)} of zip -0; ` +
      `${(writing / 1000).toFixed(1)} s of the export writing its file; ` +
      `peak memory ${(results.peak / MIB).toFixed(1)} MiB above idle (limit 64 MiB)`,
  );
});
