// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import type { SaveStream } from "../../platform/types";
import { fakeFetch, recordIndex } from "../../test/conversion";
import { readZip } from "../../test/readZip";
import { EMPTY_DOCUMENT } from "./databaseArchive";
import { exportOrganization, exportOutcome, safeSkillPath, type ExportContext } from "./organizationExport";
import { FLUSH_AT, SLICE, ZipStreamWriter, zipBytes, type EntryData } from "./zipStream";

let cloud: FakeCloud;
let saved: Uint8Array[];
let aborted: boolean;
let stream: Extract<SaveStream, { ok: true }>;

const json = (bytes: Uint8Array) => JSON.parse(new TextDecoder().decode(bytes));
const lines = (bytes: Uint8Array) => new TextDecoder().decode(bytes).split("\n").filter(Boolean).map((l) => JSON.parse(l));

beforeEach(() => {
  saved = [];
  aborted = false;
  stream = {
    ok: true,
    write: async (chunk) => void saved.push(chunk),
    close: async () => {},
    abort: async () => void (aborted = true),
  };
  cloud = new FakeCloud()
    .on("organization:getMembers", [{ name: "Ada", email: "ada@example.com", role: "owner", joined_at: 1 }])
    .on("skills:getMany", [
      {
        _id: "sk1",
        label: "Claims",
        files: [{ path: "SKILL.md" }, { path: "../escape.md" }, { path: "refs/big.pdf" }],
      },
      { _id: "bad/id", label: "Odd", files: [{ path: "SKILL.md" }] },
    ])
    .on("skills:readFile", ({ path }: { path: string }) => (path === "SKILL.md" ? { text: "# Claims\n" } : { url: "https://files/big" }))
    .on("databases:getMany", [{ _id: "c1", name: "Cells" }, { _id: "c2", name: "Broken" }])
    .on("databases:get", ({ database }: { database: string }) => (database === "c1" ? { _id: "c1", name: "Cells", organization: "org_fake_1" } : null))
    .on("pages:getManyByDatabase", [
      { _id: "p_app", type: "app", name: "Tracker" },
      { _id: "p_note", type: "note", name: "Notes" },
      { _id: "p_table", type: "table", name: "Patents", order: 3, settings: { sortBy: "a_files" } },
    ])
    .on("attributes:getManyByDatabaseAndObject", ({ object }: { object: string }) =>
      object === "patent" ? [{ _id: "a_files", object: "patent", name: "Files", type: "files" }] : [],
    )
    .on("records:getIndexManifest", ({ object }: { object: string }) => (object === "patent" ? { url: "https://index/patent", removed: ["EP2"] } : null))
    .on("values:getManyByDatabase", {
      page: [
        {
          _id: "v1",
          record: "EP1",
          attribute: "a_files",
          value: [
            { url: "https://files/a1", key: "k1", name: "a.pdf" },
            { url: "https://files/a2", key: "k2", name: "a.pdf" },
          ],
        },
      ],
      isDone: true,
    });
});
afterEach(() => vi.restoreAllMocks());

function context(extra: Partial<ExportContext> = {}): ExportContext {
  return {
    cloud,
    platform: { saveFileStream: async () => stream, saveFile: async () => null },
    local: {
      list: async () => [{ id: "0123456789abcdef0123456789abcdef", name: "Mine" }],
      exportBundle: () => zipBytes(async (zip) => zip.add("manifest.json", "{}\n")),
    },
    fetch: fakeFetch({ "https://index/patent": recordIndex(["EP1", "EP2"]), "https://files/a1": "one", "https://files/a2": "two", "https://files/big": 500 }),
    now: () => 1_700_000_000_000,
    ...extra,
  };
}

const savedBytes = () => saved.reduce((n, c) => n + c.length, 0);
const archive = () => {
  const whole = new Uint8Array(saved.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of saved) whole.set(c, (at += c.length) - c.length);
  return readZip(whole);
};

describe("organisation export", () => {
  it("streams the entries in order, with converted cloud databases and what could not be read", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const result = await exportOrganization(context());
    expect(result).toEqual({ saved: true, partial: false, unavailable: 4 });
    expect(exportOutcome(result)).toBe("Export complete. 4 entries could not be read and are listed in the manifest.");
    const entries = archive();
    expect(entries.map((e) => e.name)).toEqual([
      "README.md",
      "organization.json",
      "members.ndjson",
      "folders.ndjson",
      "skills.ndjson",
      "skills/sk1/SKILL.md",
      "memories.ndjson",
      "databases/c1.zip",
      "databases/0123456789abcdef0123456789abcdef.zip",
      "manifest.json",
    ]);
    expect(new TextDecoder().decode(entries[0].data)).toMatch(/^# Zentrova organization export\n[\s\S]*## Layout[\s\S]*## Databases/);
    expect(new TextDecoder().decode(entries[1].data)).toMatch(/^\{\n  "id": "org_fake_1",[\s\S]*\}\n$/);
    expect(entries.filter((e) => e.name.startsWith("databases/")).map((e) => e.method)).toEqual([0, 0]);

    const manifest = json(entries.at(-1)!.data);
    expect(manifest).toMatchObject({
      format: "zentrova-org",
      schemaVersion: "2",
      exportedAt: 1_700_000_000_000,
      organization: { id: "org_fake_1" },
      entries: { "members.ndjson": 1, "skills/": 1, "databases/": 2 },
      partial: false,
    });
    expect(manifest.unavailable.map((u: { kind: string; reason: string }) => [u.kind, u.reason])).toEqual([
      ["skill", "file path is not allowed"],
      ["skill", "file could not be downloaded"],
      ["skill", "file path is not allowed"],
      ["app", "app pages run only in the Zentrova cloud"],
      ["cloud", "cloud database not found"],
    ]);

    const inner = readZip(entries[7].data);
    const byName = new Map(inner.map((e) => [e.name, e.data]));
    expect(inner.map((e) => e.name)).toContain("files/a-2.pdf");
    expect(inner.at(-1)?.name).toBe("manifest.json");
    const dbManifest = json(byName.get("manifest.json")!);
    const [database] = lines(byName.get("databases.ndjson")!);
    expect(dbManifest).toMatchObject({ format: "zentrova-db", schemaVersion: "2", database: { _id: database._id, name: "Cells" }, entries: { files: 2 } });
    expect(database._id).toMatch(/^[a-z0-9]{32}$/);
    expect(new TextDecoder().decode(byName.get("files/a.pdf"))).toBe("one");
    expect(new TextDecoder().decode(byName.get("files/a-2.pdf"))).toBe("two");
    const pages = lines(byName.get("pages.ndjson")!);
    expect(pages.map((p) => [p.name, p.order])).toEqual([["Patents", 3], ["Notes", 2048]]);
    const attribute = lines(byName.get("attributes.ndjson")!)[0];
    expect(pages[0].settings).toEqual({ sortBy: attribute._id });
    expect(lines(byName.get("snapshots.ndjson")!)).toEqual([{ key: pages[1]._id, version: 1, content: EMPTY_DOCUMENT }]);
    expect(lines(byName.get("patents.ndjson")!).map((p) => p.pub)).toEqual(["EP1"]);
    const [value] = lines(byName.get("values.ndjson")!);
    expect(value.value.map((item: { key: string; url?: string }) => [typeof item.key, item.url])).toEqual([["string", undefined], ["string", undefined]]);
  });

  it("streams a large converted database into its entry without holding the archive whole", async () => {
    // 6,000 value rows of incompressible text: about 10 MB, far past a slice and the flush size.
    const savedWhenAsked: number[] = [];
    const texts = Array.from({ length: 6_000 }, () => Buffer.from(crypto.getRandomValues(new Uint8Array(1_200))).toString("base64"));
    cloud
      .on("skills:getMany", [])
      .on("databases:getMany", [{ _id: "c1", name: "Cells" }])
      .on("pages:getManyByDatabase", [{ _id: "p_table", type: "table", name: "Patents" }])
      .on("attributes:getManyByDatabaseAndObject", ({ object }: { object: string }) => (object === "patent" ? [{ _id: "a_text", object: "patent", name: "Summary", type: "text" }] : []))
      .on("values:getManyByDatabase", ({ paginationOpts }: { paginationOpts: { cursor: string | null } }) => {
        const from = Number(paginationOpts.cursor ?? 0);
        savedWhenAsked.push(savedBytes());
        const page = texts.slice(from, from + 200).map((value, i) => ({ _id: `v${from + i}`, record: "EP1", attribute: "a_text", value }));
        return { page, isDone: from + 200 >= texts.length, continueCursor: String(from + 200) };
      });

    // The largest buffer any writer is handed at once, whether whole or as one chunk of a stream.
    let largestHanded = 0;
    const note = (n: number) => void (largestHanded = Math.max(largestHanded, n));
    async function* watched(chunks: Iterable<Uint8Array> | AsyncIterable<Uint8Array>) {
      for await (const chunk of chunks) {
        note(chunk.length);
        yield chunk;
      }
    }
    const add = ZipStreamWriter.prototype.add;
    vi.spyOn(ZipStreamWriter.prototype, "add").mockImplementation(function (this: ZipStreamWriter, name: string, data: EntryData, level?: 0 | 6) {
      if (typeof data === "string") note(new TextEncoder().encode(data).length);
      else if (ArrayBuffer.isView(data)) note(data.length);
      else data = watched(data);
      return add.call(this, name, data, level);
    });
    const result = await exportOrganization(context({ local: { list: async () => [], exportBundle: async () => new Uint8Array() } }));
    expect(result).toEqual({ saved: true, partial: false, unavailable: 0 });
    expect(largestHanded).toBeLessThanOrEqual(4 * SLICE);
    expect(Math.max(...saved.map((chunk) => chunk.length))).toBeLessThanOrEqual(FLUSH_AT + 4 * SLICE);

    const outer = archive();
    const entry = outer.find((e) => e.name === "databases/c1.zip")!;
    expect(entry.data.length).toBeGreaterThan(5 * FLUSH_AT / 4);
    const inner = readZip(entry.data);
    expect(inner.at(-1)?.name).toBe("manifest.json");
    const byName = new Map(inner.map((e) => [e.name, e.data]));
    expect(json(byName.get("manifest.json")!).entries["values.ndjson"]).toBe(6_000);
    expect(lines(byName.get("values.ndjson")!).map((v) => v.value)).toEqual(texts);
    // Rows read earlier have reached the save stream before the last page is asked for.
    expect(savedWhenAsked).toHaveLength(30);
    expect(savedWhenAsked.at(-1)!).toBeGreaterThan(FLUSH_AT / 2);
  }, 30_000);

  it("streams attachments from their downloads to the save stream, and leaves out one that breaks off", async () => {
    const MB = 1 << 20;
    const sizes: Record<string, number> = { "https://files/one": 6 * MB, "https://files/two": 6 * MB, "https://files/broken": 3 * MB, "https://files/three": 6 * MB };
    // Bytes downloaded but not yet handed to the save stream: what the export holds at a time.
    let downloaded = 0;
    let mostHeld = 0;
    const download = (url: string) => {
      let sent = 0;
      return new Response(
        new ReadableStream<Uint8Array>({
          pull(controller) {
            if (url.endsWith("broken") && sent >= MB) return controller.error(new Error("connection reset"));
            if (sent >= sizes[url]) return controller.close();
            const chunk = new Uint8Array(SLICE).fill(sent / SLICE);
            sent += chunk.length;
            downloaded += chunk.length;
            mostHeld = Math.max(mostHeld, downloaded - savedBytes());
            controller.enqueue(chunk);
          },
        }),
        { headers: { "content-type": "application/pdf" } },
      );
    };
    const fetcher: ExportContext["fetch"] = async (url) => (url in sizes ? download(url) : context().fetch(url));
    cloud
      .on("skills:getMany", [])
      .on("databases:getMany", [{ _id: "c1", name: "Cells" }])
      .on("pages:getManyByDatabase", [])
      .on("values:getManyByDatabase", {
        page: Object.keys(sizes).map((url, i) => ({ _id: `v${i}`, record: "EP1", attribute: "a_files", value: [{ url, key: `k${i}`, name: url.split("/").pop() }] })),
        isDone: true,
      });
    const result = await exportOrganization(context({ fetch: fetcher, local: { list: async () => [], exportBundle: async () => new Uint8Array() } }));
    expect(result).toEqual({ saved: true, partial: false, unavailable: 1 });
    expect(mostHeld).toBeLessThanOrEqual(FLUSH_AT + 4 * SLICE);

    const inner = readZip(archive().find((e) => e.name === "databases/c1.zip")!.data);
    expect(inner.filter((e) => e.name.startsWith("files/")).map((e) => [e.name, e.data.length])).toEqual([
      ["files/one.pdf", 6 * MB],
      ["files/two.pdf", 6 * MB],
      ["files/three.pdf", 6 * MB],
    ]);
    const byName = new Map(inner.map((e) => [e.name, e.data]));
    const media = lines(byName.get("media.ndjson")!);
    const keys = lines(byName.get("values.ndjson")!).map((row) => row.value[0].key);
    expect(media.map((m) => m.key)).toEqual([keys[0], keys[1], keys[3]]);
    expect(json(byName.get("manifest.json")!).entries).toMatchObject({ files: 3, "media.ndjson": 3 });
    expect(json(archive().at(-1)!.data).unavailable).toEqual([
      { entry: "databases/c1.zip", id: "broken", name: "broken", kind: "media", reason: "attachment could not be downloaded" },
    ]);
  }, 30_000);

  it("lists a cloud database whose rows break off midway as unavailable and goes on with the next", async () => {
    cloud
      .on("skills:getMany", [])
      .on("databases:getMany", [{ _id: "c1", name: "Cells" }, { _id: "c3", name: "Later" }])
      .on("databases:get", ({ database }: { database: string }) => ({ _id: database, name: database === "c1" ? "Cells" : "Later" }))
      .on("values:getManyByDatabase", ({ database, paginationOpts }: { database: string; paginationOpts: { cursor: string | null } }) => {
        if (database === "c1" && paginationOpts.cursor) throw new Error("values read failed");
        return { page: [{ _id: "v1", record: "EP1", attribute: "a_text", value: "x".repeat(200_000) }], isDone: database !== "c1", continueCursor: "next" };
      });
    const result = await exportOrganization(context());
    expect(result.saved).toBe(true);
    const entries = archive();
    expect(entries.filter((e) => e.name.startsWith("databases/")).map((e) => e.name)).toEqual(["databases/c3.zip", "databases/0123456789abcdef0123456789abcdef.zip"]);
    const manifest = json(entries.at(-1)!.data);
    expect(manifest.entries["databases/"]).toBe(2);
    expect(manifest.unavailable).toContainEqual({ entry: "databases/c1.zip", id: "c1", name: "Cells", kind: "cloud", reason: "values read failed" });
  });

  it("writes what was read so far, marked partial, when cancelled", async () => {
    const controller = new AbortController();
    const result = await exportOrganization(
      context({
        signal: controller.signal,
        progress: (_p, name) => name === "Cells" && controller.abort(),
      }),
    );
    expect(result.partial).toBe(true);
    expect(exportOutcome(result)).toBe("Export cancelled. The archive holds what had been read so far.");
    const entries = archive();
    expect(entries.map((e) => e.name).slice(-2)).toEqual(["memories.ndjson", "manifest.json"]);
    expect(json(entries.at(-1)!.data).partial).toBe(true);
  });

  // Nothing is left to read after the last database, so no later step can notice the cancel for it.
  it.each([
    {
      name: "the last database is a cloud database whose rows are being read",
      arrange: (cancel: () => void, ctx: ExportContext): ExportContext => {
        cloud
          .on("skills:getMany", [])
          .on("databases:getMany", [{ _id: "c1", name: "Cells" }])
          .on("values:getManyByDatabase", () => (cancel(), { page: [{ _id: "v1", record: "EP1", attribute: "a_files", value: [] }], isDone: true }));
        return { ...ctx, local: { list: async () => [], exportBundle: async () => new Uint8Array() } };
      },
    },
    {
      name: "the last database is this computer's and its archive is being written",
      arrange: (cancel: () => void, ctx: ExportContext): ExportContext => {
        cloud.on("skills:getMany", []).on("databases:getMany", []);
        // Large enough that its entry reaches the save stream in more than one write.
        const bundle = new Uint8Array(3 * FLUSH_AT).map((_, i) => i % 251);
        let reading = false;
        const write = stream.write;
        stream.write = async (chunk) => {
          if (reading) cancel();
          return write(chunk);
        };
        return { ...ctx, progress: (_p, name) => void (name === "Mine" && (reading = true)), local: { ...ctx.local, exportBundle: async () => bundle } };
      },
    },
  ])("ends as cancelled when cancelled while $name", async ({ arrange }) => {
    const controller = new AbortController();
    const ctx = arrange(() => controller.abort(), context({ signal: controller.signal }));
    const result = await exportOrganization(ctx);
    expect(controller.signal.aborted).toBe(true);
    expect(result.partial).toBe(true);
    expect(exportOutcome(result)).toBe("Export cancelled. The archive holds what had been read so far.");
    expect(json(archive().at(-1)!.data).partial).toBe(true);
  });

  it.each([
    { name: "no organisation", arrange: () => cloud.on("organization:get", null), error: "Organization not found.", aborts: false },
    { name: "a failing read", arrange: () => cloud.on("organization:getMembers", () => { throw new Error("offline"); }), error: "offline", aborts: true },
  ])("fails on $name", async ({ arrange, error, aborts }) => {
    arrange();
    await expect(exportOrganization(context())).rejects.toThrow(error);
    expect(aborted).toBe(aborts);
  });

  it("ends unsaved when the dialog is cancelled and names the stream after the organisation", async () => {
    const names: string[] = [];
    const result = await exportOrganization(
      context({ platform: { saveFileStream: async ({ defaultFileName }) => (names.push(defaultFileName), { ok: false, reason: "cancelled" }), saveFile: async () => null } }),
    );
    expect(result).toEqual({ saved: false, partial: false, unavailable: 0 });
    expect(names).toEqual(["zentrova-organization-org_fake_1.zip"]);
  });

  it.each([
    ["SKILL.md", true],
    ["refs/notes.md", true],
    ["../up.md", false],
    ["/abs.md", false],
    [".hidden", false],
    ["a\\b.md", false],
    ["a//b.md", false],
    ["refs/my notes.md", false],
    ["a/b/c/d.md", false],
    ["refs/con.txt", false],
  ])("judges the skill path %s", (path, ok) => {
    expect(safeSkillPath(path)).toBe(ok);
  });
});
