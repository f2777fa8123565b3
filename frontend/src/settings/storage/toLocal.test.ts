// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { fakeFetch, memoryLocal, recordIndex, type MemoryLocal } from "../../test/conversion";
import { convertToLocal } from "./toLocal";

let cloud: FakeCloud;
let local: MemoryLocal;
let warnings: string[];

function cloudDatabase() {
  cloud = new FakeCloud()
    .on("databases:get", { _id: "c1", name: "  ", organization: "org1" })
    .on("pages:getManyByDatabase", [
      { _id: "cp2", type: "note", name: "Notes", order: 2 },
      { _id: "cp1", type: "table", name: "Patents", order: 1, settings: { object: "patent", sortBy: "ca1", label: "keeps ca1 text" } },
      { _id: "cp3", type: "app", name: "App" },
    ])
    .on("attributes:getManyByDatabaseAndObject", ({ object }: { object: string }) =>
      object === "patent"
        ? [
            { _id: "ca1", object: "patent", name: "Status", type: "select", config: { options: [{ id: "o1" }, { id: "o2", deleted: true }] } },
            { _id: "ca2", object: "patent", name: "Memo", type: "note" },
            { _id: "ca3", object: "patent", name: "Files", type: "file" },
          ]
        : object === "product"
          ? [{ _id: "ca1", object: "patent", name: "Status", type: "select" }]
          : [],
    )
    .on("products:getManyByDatabase", [{ _id: "cpr1", name: "Widget" }])
    .on("records:getIndexManifest", ({ object }: { object: string }) =>
      object === "patent" ? { url: "https://index/patent", removed: ["P2"] } : object === "paper" ? { url: "https://index/paper", removed: [] } : null,
    )
    .on("values:getManyByDatabase", ({ paginationOpts }: { paginationOpts: { cursor: string | null; numItems: number } }) =>
      paginationOpts.cursor === null
        ? {
            page: [
              { _id: "v1", record: "P1", attribute: "ca1", value: ["o1", "o2"] },
              { _id: "v2", record: "P1", attribute: "ca3", value: [{ url: "https://files/a", thumbnailUrl: "t", key: "k1", name: "a.pdf" }, { key: "k2" }] },
            ],
            isDone: false,
            continueCursor: "next",
          }
        : {
            page: [
              { _id: "v3", record: "P1", attribute: "ca2", value: null },
              { _id: "v4", record: "P3", attribute: "ca1", value: { kind: "product", claim: 1, matched: 2, total: 3, score: 0.5 } },
            ],
            isDone: true,
            continueCursor: "",
          },
    )
    .on("notes:getSnapshot", ({ id }: { id: string }) =>
      id === "v3" ? { content: { type: "doc", content: [{ type: "image", attrs: { "data-key": "img/x.png" } }] } } : null,
    )
    .on("images:getUrl", "https://files/x")
    .on("events:getManyByDatabase", [{ action: "renamed", resource_id: "cpr1" }]);
}

const fetcher = () =>
  fakeFetch({ "https://index/patent": recordIndex(["P1", "P2", "P3"]), "https://files/a": "pdf bytes", "https://files/x": "png bytes" });
const run = (progress: (f: number) => void = () => {}) => convertToLocal({ cloud, local, refresh: async () => {}, fetch: fetcher() }, "c1", progress);
const written = (fn: string) => local.writes.filter((w) => w.fn === fn).map((w) => w.args);
/** The id the local store answered when `fn` was written with `name`. */
const newId = (fn: string, name: string) => local.writes.find((w) => w.fn === fn && w.args.name === name)?.answer;

beforeEach(() => {
  cloudDatabase();
  local = memoryLocal();
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((message: string) => void warnings.push(message));
});
afterEach(() => vi.restoreAllMocks());

describe("convert to local", () => {
  it("copies the cloud database with every id replaced and reports forward-only progress", async () => {
    const seen: number[] = [];
    const result = await run((f) => seen.push(f));
    expect(result).toMatchObject({ id: "ldb1", path: "/untitled-database-ldb1", skipped: 1, historyCarried: true });
    expect(seen.at(-1)).toBe(1);
    expect(seen).toEqual([...seen].sort((a, b) => a - b));

    // The patent table page is reused; the paper and standard ones are left over.
    const [patentTable, paperTable, standardTable] = ["lpage2", "lpage3", "lpage4"];
    expect(written("pages:remove")).toEqual([
      { page: paperTable, permanent: true, database: "ldb1" },
      { page: standardTable, permanent: true, database: "ldb1" },
    ]);
    expect(written("pages:insert").map((p) => p.name)).toEqual(["Notes"]);
    const [status, memo, files] = ["Status", "Memo", "Files"].map((name) => newId("attributes:insert", name));
    expect(written("pages:update")).toContainEqual({
      page: patentTable,
      settings: { object: "patent", sortBy: status, label: "keeps ca1 text" },
      database: "ldb1",
    });
    expect(written("attributes:insert")).toHaveLength(3);
    expect(written("records:insert")).toEqual([{ object: "patent", records: ["P1", "P3"], database: "ldb1" }]);

    expect(written("values:update")).toEqual([
      { record: "P1", attribute: status, value: ["o1"], database: "ldb1" },
      { record: "P1", attribute: files, value: [{ key: expect.stringMatching(/^media/), name: "a.pdf" }], database: "ldb1" },
    ]);
    expect(written("mappings:upsert")).toEqual([
      { record: "P3", attribute: status, claim: 1, kind: "product", value: { kind: "product", claim: 1, matched: 2, total: 3, score: 0.5 }, database: "ldb1" },
    ]);
    const note = written("notes:insert")[0];
    expect(note).toEqual({ record: "P1", attribute: memo, database: "ldb1" });
    const snapshots = written("notes:submitSnapshot");
    expect({ ...snapshots.at(-1), content: JSON.parse(String(snapshots.at(-1)?.content)) }).toEqual({
      id: expect.any(String),
      version: 1,
      content: { type: "doc", content: [{ type: "image", attrs: { "data-key": expect.stringMatching(/^media/) } }] },
      database: "ldb1",
    });
    expect(local.media.map((m) => m.name)).toEqual(["a.pdf", "x.png"]);
    expect(written("events:import")).toEqual([
      { replace: true, events: [{ action: "renamed", resource_id: newId("products:insert", "Widget"), scope_type: "database", scope_id: "ldb1" }], database: "ldb1" },
    ]);
    expect(warnings).toContain("[local] convert to local: skipped 1 attachment(s)");
    expect(cloud.calls.some((c) => c.name === "databases:purge")).toBe(false);
    await result.finalize();
    expect(cloud.calls.at(-1)).toMatchObject({ name: "databases:purge", args: { databases: ["c1"] } });
  });

  it("submits a note at the local latest version plus one", async () => {
    local.answers.set("note_latest_version", 4);
    await run();
    expect(written("notes:submitSnapshot").map((s) => s.version)).toEqual([5]);
  });

  it.each([
    { name: "a missing database", arrange: () => cloud.on("databases:get", null), error: "cloud database not found", created: false },
    { name: "a failing index", arrange: () => cloud.on("records:getIndexManifest", { url: "https://index/broken" }), error: "index fetch failed: 503", created: false },
    { name: "a failure halfway", arrange: () => local.failOn.add("records:insert"), error: "records:insert refused", created: true },
  ])("fails on $name and leaves no local database behind", async ({ arrange, error, created }) => {
    arrange();
    const fetch = fakeFetch({ "https://index/patent": recordIndex(["P1"]), "https://index/broken": 503 });
    await expect(convertToLocal({ cloud, local, refresh: async () => {}, fetch }, "c1", () => {})).rejects.toThrow(error);
    expect(local.purged).toEqual(created ? ["ldb1"] : []);
    expect(cloud.calls.some((c) => c.kind !== "query")).toBe(false);
  });

  it("logs a failed clean-up and still fails with the first error", async () => {
    local.failOn.add("pages:insert");
    local.purgeDatabase = async () => {
      throw new Error("busy");
    };
    await expect(run()).rejects.toThrow("pages:insert refused");
    expect(warnings).toContain("[local] convert to local cleanup failed");
  });

  it("goes on without the history when it cannot be imported", async () => {
    local.failOn.add("events:import");
    const result = await run();
    expect(result.historyCarried).toBe(false);
    expect(warnings).toContain("[local] convert to local: history not carried over");
  });

  it("converts a database whose record index is missing with no records", async () => {
    const result = await convertToLocal({ cloud, local, refresh: async () => {}, fetch: fakeFetch({}) }, "c1", () => {});
    expect(result.id).toBe("ldb1");
    expect(written("records:insert")).toEqual([]);
  });
});
