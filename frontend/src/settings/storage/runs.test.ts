// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import type { LocalDatabaseOperations } from "../SettingsHost";
import { downloadAll, downloadNotices, syncAll, syncNotices } from "./runs";

const USER = "u1";
type Conversion = { skipped?: number; historyCarried?: boolean; fails?: boolean };

let cloud: FakeCloud;
let finalized: string[];

function operations(conversions: Record<string, Conversion>, syncs: Record<string, { skipped: number; finalized: boolean } | "fails"> = {}): LocalDatabaseOperations {
  return {
    list: async () => [],
    convertToLocal: async (id, progress) => {
      progress(0.5);
      const c = conversions[id] ?? {};
      if (c.fails) throw new Error("boom");
      progress(1);
      return { id: `l_${id}`, path: "/p", skipped: c.skipped ?? 0, historyCarried: c.historyCarried, finalize: async () => void finalized.push(id) };
    },
    syncToCloud: async (id, progress) => {
      progress(1);
      const s = syncs[id];
      if (s === "fails") throw new Error("boom");
      return s ?? { skipped: 0, finalized: true };
    },
    exportBundle: async () => new Uint8Array(),
  };
}

const ownDb = (id: string) => ({ _id: id, access: [{ user: USER, permission: "full-access" }] });

beforeEach(() => {
  finalized = [];
  cloud = new FakeCloud().on("apps:getManyByDatabases", ({ databases: [id] }: { databases: string[] }) =>
    id === "apps2" ? [{ _id: "a" }, { _id: "b" }] : [],
  );
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("download all", () => {
  it("reports (index + fraction) / count of the whole run, never going back", async () => {
    const seen: number[] = [];
    await downloadAll(operations({}), cloud, [ownDb("a"), ownDb("b")], USER, (p) => seen.push(p));
    expect(seen).toEqual([25, 50, 75, 100]);
  });

  it.each([
    { name: "an own complete copy", conversion: {}, db: ownDb("c"), purged: ["c"], notices: [] },
    { name: "skipped attachments", conversion: { skipped: 2 }, db: ownDb("c"), purged: [], notices: ["Converted, but 2 attachments could not be carried over."] },
    { name: "lost history", conversion: { historyCarried: false }, db: ownDb("c"), purged: [], notices: [] },
    { name: "another member's access", conversion: {}, db: { _id: "c", access: [{ user: USER }, { user: "u2" }] }, purged: [], notices: [] },
    { name: "an organisation group", conversion: {}, db: { _id: "c", access: [{ group: "org", user: USER }] }, purged: [], notices: [] },
    { name: "apps", conversion: {}, db: ownDb("apps2"), purged: [], notices: ["The cloud copy is kept because it has 2 apps, which run only in the Zentrova cloud."] },
    { name: "a failure", conversion: { fails: true }, db: ownDb("c"), purged: [], notices: ["1 of 1 could not be converted. Those cloud copies are unchanged."] },
  ])("decides the cloud copy after $name", async ({ conversion, db, purged, notices }) => {
    const out = await downloadAll(operations({ [db._id]: conversion }), cloud, [db], USER, () => {});
    expect(finalized).toEqual(purged);
    expect(downloadNotices(out).map((n) => n.text)).toEqual(notices);
  });

  it("counts several copies kept for apps", async () => {
    const out = await downloadAll(operations({}), cloud, [ownDb("apps2"), ownDb("apps2")], USER, () => {});
    expect(downloadNotices(out)[0].text).toBe("2 cloud copies are kept because they have apps, which run only in the Zentrova cloud.");
  });
});

describe("sync all", () => {
  it("counts failures, skipped values and local copies that stay", async () => {
    const ops = operations({}, { a: "fails", b: { skipped: 1, finalized: false }, c: { skipped: 0, finalized: true } });
    const out = await syncAll(ops, ["a", "b", "c"], () => {});
    expect(out.uploaded).toEqual(["b"]);
    expect(syncNotices(out)).toEqual([
      { text: "1 of 3 could not be synced. Those local copies are unchanged.", error: true },
      { text: "Synced to cloud, but 1 value could not be carried over.", error: false },
      { text: "Synced to cloud, but 1 local copy could not be removed from this device.", error: false },
    ]);
  });
});
