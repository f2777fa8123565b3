// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createHash } from "node:crypto";
import { FakeCloud } from "../../cloud/fake";
import { fakeFetch, memoryLocal, type MemoryLocal } from "../../test/conversion";
import { syncToCloud } from "./toCloud";

let cloud: FakeCloud;
let local: MemoryLocal;
let warnings: string[];
let mintAnswer: unknown;
const IMAGE = new Uint8Array([1, 2, 3]);
const LOCAL = "0123456789abcdef0123456789abcdef";

function withInserts(fake: FakeCloud) {
  let next = 0;
  for (const name of ["tags:insert", "folders:insert", "databases:insert", "pages:insert", "attributes:insert", "products:insert", "notes:insert", "charts:insert"])
    fake.on(name, () => `${name.split(":")[0]}_${++next}`);
  return fake;
}

beforeEach(() => {
  mintAnswer = [{ url: "https://upload/1", headers: { "x-sig": "s" }, key: "cloudkey" }];
  cloud = withInserts(new FakeCloud())
    .on("folders:getMany", [
      { _id: "cf_top", name: " Research " },
      { _id: "cf_other", name: "Batteries" },
    ])
    .on("pages:getManyByDatabase", [
      { _id: "cpage_patent", type: "table", settings: { object: "patent" } },
      { _id: "cpage_paper", type: "table", settings: { object: "paper" } },
    ])
    .on("files:mint", () => mintAnswer)
    .on("images:getUrl", "https://cdn/cloudkey");
  local = memoryLocal();
  local.folders = [
    { id: "lf_outer", name: "Research", parent: null, createdAt: 0, updatedAt: 0 },
    { id: "lf_inner", name: "Batteries", parent: "lf_outer", createdAt: 0, updatedAt: 0 },
  ];
  local.databases = [{ id: LOCAL, name: "Cells", parent: "lf_inner", createdAt: 0, updatedAt: 0 }];
  const answers: Record<string, unknown> = {
    database_get: { _id: LOCAL, name: "Cells", icon: { type: "emoji", value: "🔋", extra: 1 } },
    pages_by_db: [
      { _id: "lp_notes", type: "note", name: "Notes", order: 2 },
      { _id: "lp_table", type: "table", name: "Patents", order: 1, settings: { object: "patent", sortBy: "la_1" } },
    ],
    attributes_by_db: [
      { _id: "la_1", object: "patent", name: "Status", type: "text" },
      { _id: "la_2", object: "patent", name: " status", type: "text" },
    ],
    products_by_db: [{ _id: "lprod", name: "Widget" }],
    // The store lists record ids as texts.
    records_list: ({ object }: { object: string }) => (object === "patent" ? ["P1"] : []),
    values_all: [
      { _id: "lv1", record: "P1", attribute: "la_2", value: "open" },
      { _id: "lv2", record: "lprod", attribute: "websites", value: ["https://w"] },
      { _id: "lv3", record: "P1", attribute: "title", value: "built in" },
    ],
    charts_all: [],
    events_by_db: [{ created_at: 5, action: "edit", resource_id: "la_1", metadata: "{broken" }],
    // The store answers a document as its JSON text.
    note_snapshot: { content: JSON.stringify({ type: "doc", content: [{ type: "image", attrs: { "data-key": "lkey", name: "p.png", type: "image/png" } }] }) },
    media_data_url: "https://media/lkey",
  };
  for (const [name, value] of Object.entries(answers)) local.answers.set(name, value);
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((message: string) => void warnings.push(message));
});
afterEach(() => vi.restoreAllMocks());

const calls = (name: string) => cloud.calls.filter((c) => c.name === name).map((c) => c.args);
const run = (table: Record<string, Uint8Array | number> = { "https://media/lkey": IMAGE, "https://upload/1": new Uint8Array() }) => {
  const fetch = fakeFetch(table);
  return { fetch, result: syncToCloud({ cloud, local, fetch }, LOCAL, () => {}) };
};

describe("sync to cloud", () => {
  it("copies a local database into matching folders with renamed clashes and uploaded images", async () => {
    const seen: number[] = [];
    const fetch = fakeFetch({ "https://media/lkey": IMAGE, "https://upload/1": new Uint8Array() });
    const result = await syncToCloud({ cloud, local, fetch }, LOCAL, (f) => seen.push(f));
    expect(seen).toEqual([...seen].sort((a, b) => a - b));
    expect(seen.at(-1)).toBe(1);

    expect(calls("folders:insert")).toEqual([{ name: "Batteries", destination: "cf_top" }]);
    const [database] = calls("databases:insert");
    expect(database).toEqual({ name: "Cells", destination: "folders_1" });
    expect(result.path).toBe("/cells-databases_2");
    expect(calls("databases:customize")).toEqual([{ database: "databases_2", icon: { type: "emoji", value: "🔋" } }]);
    expect(calls("pages:remove")).toEqual([{ database: "databases_2", page: "cpage_paper", permanent: true }]);
    expect(calls("attributes:insert").map((a) => a.name)).toEqual(["Status", "status 2"]);
    expect(cloud.calls.filter((c) => c.name === "records:insert")).toEqual([
      { kind: "action", name: "records:insert", args: { database: "databases_2", object: "patent", records: ["P1"] } },
    ]);
    expect(calls("values:update")).toEqual([{ database: "databases_2", record: "P1", attribute: "attributes_5", value: "open" }]);
    expect(calls("products:update")).toEqual([{ database: "databases_2", product: "products_6", values: [{ attribute: "websites", value: ["https://w"] }] }]);
    expect(calls("pages:update")).toContainEqual({ database: "databases_2", page: "cpage_patent", settings: { object: "patent", sortBy: "attributes_4" } });

    const hash = createHash("sha256").update(IMAGE).digest("hex");
    expect(calls("files:mint")).toEqual([{ database: "databases_2", files: [{ name: "p.png", type: "image/png", size: 3, hash }] }]);
    expect(fetch.urls).toContain("https://upload/1");
    expect(calls("files:insert")).toEqual([{ database: "databases_2", name: "p.png", type: "image/png", size: 3, hash, key: "cloudkey" }]);
    expect(calls("notes:submitSnapshot")).toEqual([
      {
        database: "databases_2",
        id: "pages_3",
        version: 2,
        content: { type: "doc", content: [{ type: "image", attrs: { "data-key": "cloudkey", name: "p.png", type: "image/png", src: "https://cdn/cloudkey" } }] },
      },
    ]);
    expect(cloud.calls.find((c) => c.name === "events:insertMany")?.args).toEqual({
      database: "databases_2",
      events: [{ created_at: 5, action: "edit", resource_id: "attributes_4", metadata: "{}" }],
    });

    expect(result.skipped).toBe(1);
    expect(warnings).toContain("[local] sync to cloud: skipped 1 value row(s)");
    expect(local.purged).toEqual([]);
    await result.finalize();
    expect(local.purged).toEqual([LOCAL]);
  });

  it("submits a note value's document, read under its note key", async () => {
    const memo = { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Memo body" }] }] };
    local.answers.set("attributes_by_db", [{ _id: "la_memo", object: "patent", name: "Memo", type: "note" }]);
    local.answers.set("values_all", [{ _id: "lv_memo", record: "P1", attribute: "la_memo", value: { note: "lnote", summary: "Memo" } }]);
    local.answers.set("note_snapshot", ({ id }: { id: string }) => ({ content: id === "lnote" ? JSON.stringify(memo) : null }));
    await run().result;
    const [inserted] = calls("notes:insert");
    expect(inserted).toMatchObject({ record: "P1" });
    expect(calls("notes:submitSnapshot")).toEqual([{ database: "databases_2", id: expect.stringMatching(/^notes_/), version: 2, content: memo }]);
  });

  it("sends no bytes for an image the cloud already holds", async () => {
    mintAnswer = { url: "https://upload/1", exists: true, key: "cloudkey" };
    const { fetch, result } = run();
    await result;
    expect(fetch.urls).not.toContain("https://upload/1");
    expect(calls("files:insert")).toEqual([]);
  });

  it.each([
    { name: "no database", arrange: () => cloud.on("databases:insert", null), error: "cloud database creation returned null", purged: false },
    { name: "no upload target", arrange: () => (mintAnswer = null), error: "media upload failed: no upload target", purged: true },
    { name: "a refused upload", table: { "https://media/lkey": IMAGE, "https://upload/1": 500 }, error: "media upload failed: 500", purged: true },
  ])("fails on $name and purges what it created", async ({ arrange, table, error, purged }) => {
    arrange?.();
    await expect(run(table).result).rejects.toThrow(error);
    expect(calls("databases:purge").length).toBe(purged ? 1 : 0);
    expect(local.purged).toEqual([]);
  });

  it("logs a failed clean-up", async () => {
    mintAnswer = null;
    cloud.on("databases:purge", () => {
      throw new Error("offline");
    });
    await expect(run().result).rejects.toThrow("media upload failed: no upload target");
    expect(warnings).toContain("[local] sync to cloud cleanup failed");
  });
});
