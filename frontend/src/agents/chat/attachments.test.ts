// @vitest-environment node
import { strToU8, Zip, zipSync, type ZipInputFile, type Zippable } from "fflate";
import { crc32, deflateRawSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { checkAttachments, entryPath, fromBytes, type AttachFile, type CheckOptions } from "./attachments";
import { nameList } from "./texts";

const MB = 1_048_576;

/** A file of the given size whose bytes are never read. */
const sized = (name: string, size: number, type = ""): AttachFile => ({ name, type, size, bytes: async () => new Uint8Array(size) });
const text = (name: string, body = "x") => fromBytes(name, strToU8(body));
const zip = (name: string, entries: Zippable, level: 0 | 1 = 1) => fromBytes(name, zipSync(entries, { level }));

/**
 * A ZIP of large entries deflated by the system's zlib. fflate deflates in script: a hundred megabytes hold the
 * test's thread for most of a minute on a busy machine, past the minute in which Vitest's worker must hear back
 * from its runner.
 */
function deflatedZip(entries: Record<string, Uint8Array>): Uint8Array {
  const chunks: Uint8Array[] = [];
  const archive = new Zip((error, chunk) => {
    if (error) throw error;
    chunks.push(chunk);
  });
  for (const [filename, data] of Object.entries(entries)) {
    const file: ZipInputFile = { filename, size: data.length, crc: crc32(data), compression: 8 };
    archive.add(file);
    file.ondata!(null, deflateRawSync(data, { level: 1 }), true);
  }
  archive.end();
  return Buffer.concat(chunks);
}

async function check(files: AttachFile[], options: Partial<CheckOptions> = {}) {
  const opened: (string | null)[] = [];
  const out = await checkAttachments(files, { hasDatabase: true, opening: (t) => opened.push(t), ...options });
  return { names: out.accepted.map((f) => f.name), problems: out.problems, opened };
}

describe("name lists", () => {
  it.each([
    [["a"], "a"],
    [["a", "b"], "a and b"],
    [["a", "b", "c", "d", "e"], "a, b and 3 more"],
  ])("%j reads %s", (names, expected) => expect(nameList(names)).toBe(expected));
});

describe("attachment checks", () => {
  const cases: { what: string; files: () => AttachFile[]; options?: Partial<CheckOptions>; names: string[]; problems: string[] }[] = [
    {
      what: "a type no model reads, and images for a text-only model",
      files: () => [sized("a.exe", 10), sized("p.png", 10, "image/png"), text("notes.md")],
      options: { capabilities: ["text"] },
      names: ["notes.md"],
      problems: ["a.exe and p.png cannot be read by the selected model."],
    },
    {
      what: "a model that declares nothing takes images, PDF and office files",
      files: () => [sized("p.webp", 10), sized("a.pdf", 10), sized("s.docx", 10)],
      names: ["p.webp", "a.pdf", "s.docx"],
      problems: [],
    },
    {
      what: "files over 50 MB",
      files: () => [sized("a.pdf", 50 * MB + 1), sized("b.pdf", 60 * MB), sized("c.pdf", 50 * MB)],
      names: ["c.pdf"],
      problems: ["a.pdf and b.pdf are over the 50 MB limit."],
    },
    {
      what: "ten files without a database",
      files: () => Array.from({ length: 11 }, (_, i) => text(`${i}.txt`)),
      options: { hasDatabase: false },
      names: Array.from({ length: 10 }, (_, i) => `${i}.txt`),
      problems: ["1 file was not added. You can attach up to 10 files."],
    },
    {
      what: "500 files with one, counting those already held",
      files: () => [text("a.txt"), text("b.txt"), text("c.txt")],
      options: { held: { count: 499, bytes: 0 } },
      names: ["a.txt"],
      problems: ["2 files were not added. You can attach up to 500 files."],
    },
    {
      what: "1 GB per message",
      files: () => [sized("a.pdf", 40 * MB), sized("b.pdf", 40 * MB)],
      options: { held: { count: 3, bytes: 1024 * MB - 50 * MB } },
      names: ["a.pdf"],
      problems: ["1 file was not added. Attachments are limited to 1 GB per message."],
    },
    {
      what: "an archive over 100 MB is refused unread",
      files: () => [sized("big.zip", 104_857_601)],
      names: [],
      problems: ["big.zip is over the 100 MB limit."],
    },
    {
      what: "archives unpack in place, directories, empty entries and climbing paths dropped",
      files: () => [
        zip("docs.zip", {
          "a.txt": strToU8("a"),
          "sub/": new Uint8Array(0),
          "sub/b.md": strToU8("b"),
          "empty.txt": new Uint8Array(0),
          "../evil.txt": strToU8("x"),
          "sub/./dot.txt": strToU8("x"),
          "/abs.txt": strToU8("x"),
          "sub\\..\\..\\win.txt": strToU8("x"),
          "run.exe": strToU8("x"),
        }),
      ],
      names: ["docs/a.txt", "docs/sub/b.md"],
      problems: ["docs/run.exe cannot be read by the selected model."],
    },
    {
      what: "archives inside archives open down to a depth of 3",
      files: () => [
        zip("a.zip", {
          "top.txt": strToU8("1"),
          "in/b.zip": zipSync({ "two.txt": strToU8("2"), "c.zip": zipSync({ "three.txt": strToU8("3"), "d.zip": zipSync({ "four.txt": strToU8("4") }) }) }),
        }),
      ],
      names: ["a/top.txt", "a/in/b/two.txt", "a/in/b/c/three.txt"],
      problems: ["a/in/b/c/d.zip cannot be read by the selected model."],
    },
    {
      what: "archives that cannot be read or hold nothing",
      files: () => [fromBytes("broken.zip", strToU8("PK not really")), zip("void.zip", { "dir/": new Uint8Array(0), "e.txt": new Uint8Array(0) })],
      names: [],
      problems: ["broken.zip could not be opened.", "void.zip contains no files."],
    },
    {
      what: "unpacked files pass the same checks",
      files: () => [zip("many.zip", Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`f${i}.txt`, strToU8("x")])))],
      options: { hasDatabase: false },
      names: Array.from({ length: 10 }, (_, i) => `many/f${i}.txt`),
      problems: ["2 files were not added. You can attach up to 10 files."],
    },
  ];

  it.each(cases)("$what", async ({ files, options, names, problems }) => {
    const out = await check(files(), options);
    expect(out.names).toEqual(names);
    expect(out.problems).toEqual(problems);
  });

  it("counts the bytes actually inflated, whatever the headers declare", async () => {
    // Two 51 MB entries of zeros: each is under the cap, together they pass it. The headers are made to
    // declare one byte each, as a crafted archive would.
    const bytes = deflatedZip({ "a.txt": new Uint8Array(51 * MB), "b.txt": new Uint8Array(51 * MB) });
    const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    for (let i = 0; i + 4 <= bytes.length; i++) {
      const sig = dv.getUint32(i, true);
      if (sig === 0x04034b50) dv.setUint32(i + 22, 1, true);
      if (sig === 0x02014b50) dv.setUint32(i + 24, 1, true);
      if (sig === 0x08074b50) dv.setUint32(i + 12, 1, true);
    }
    expect(bytes.length).toBeLessThan(8_388_608);
    expect(await check([fromBytes("bomb.zip", bytes)])).toEqual({
      names: [],
      problems: ["1 file was not added. Archives are limited to 100 MB unpacked."],
      opened: [],
    });
  });

  it("counts the archives inside an archive, even when every file in them is dropped", async () => {
    // Stored, so each inner archive inflates to 26 MB of its own; its one entry climbs out and is skipped.
    const inner = zipSync({ "../x.txt": new Uint8Array(26 * MB) }, { level: 0 });
    const outer = deflatedZip({ "a.zip": inner, "b.zip": inner, "c.zip": inner, "d.zip": inner });
    expect((await check([fromBytes("nest.zip", outer)])).problems).toEqual(["1 file was not added. Archives are limited to 100 MB unpacked."]);
  });

  it('shows "Opening <name>…" while an archive over 8 MB is read', async () => {
    const noise = new Uint8Array(9 * MB);
    for (let i = 0; i < noise.length; i++) noise[i] = (i * 2654435761) >>> 24;
    const out = await check([zip("scan.zip", { "a.txt": noise }, 0)]);
    expect(out.opened).toEqual(["Opening scan.zip…", null]);
    expect(out.names).toEqual(["scan/a.txt"]);
  });
});

describe("entry paths", () => {
  it.each([
    ["a/b.txt", "a/b.txt"],
    ["a//b.txt", "a/b.txt"],
    ["a/", null],
    ["/etc/passwd", null],
    ["a/../b", null],
    ["./a", null],
    ["a\\..\\b", null],
  ])("%s → %s", (name, path) => expect(entryPath(name)).toBe(path));
});
