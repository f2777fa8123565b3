// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import type { LocalDatabaseOperations } from "../settings/SettingsHost";
import { CONVERT_FAILED, KEPT_SHARED, moveToLocal } from "./cloudToLocal";

const OWN = [{ user: "u1", permission: "full-access" }];

function ops(skipped: number, fail = false) {
  const finalize = vi.fn(async () => {});
  const operations: LocalDatabaseOperations = {
    list: async () => [],
    syncToCloud: async () => ({ skipped: 0, finalized: true }),
    exportBundle: async () => new Uint8Array(),
    convertToLocal: async (_id, progress) => {
      progress(0.42);
      if (fail) throw new Error("disk full");
      return { id: "l0cal", path: "/x", skipped, historyCarried: true, finalize };
    },
  };
  return { operations, finalize };
}

describe("moving a cloud database to this computer", () => {
  it.each([
    ["nothing left behind", 0, [], OWN, true, []],
    ["attachments not carried over", 2, [], OWN, false, ["Converted, but 2 attachments could not be carried over."]],
    ["one app", 0, [{ _id: "a1" }], OWN, false, ["The cloud copy is kept because it has 1 app, which runs only in the Zentrova cloud."]],
    ["three apps", 0, [{ _id: "a1" }, { _id: "a2" }, { _id: "a3" }], OWN, false, ["The cloud copy is kept because it has 3 apps, which run only in the Zentrova cloud."]],
    ["other people with access", 0, [], [...OWN, { group: "org", permission: "read-only" }], false, [KEPT_SHARED]],
  ])("with %s", async (_name, skipped, apps, access, finalized, texts) => {
    const { operations, finalize } = ops(skipped);
    const cloud = new FakeCloud().on("apps:getManyByDatabases", apps);
    const percent = vi.fn();
    const outcome = await moveToLocal(operations, cloud, { _id: "c1", access }, "u1", percent);
    expect(outcome.local).toBe("l0cal");
    expect(outcome.notices.map((n) => n.text)).toEqual(texts);
    expect(finalize).toHaveBeenCalledTimes(finalized ? 1 : 0);
    expect(percent).toHaveBeenCalledWith(42);
  });

  it("keeps the cloud copy unchanged when the conversion fails", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { operations, finalize } = ops(0, true);
    const outcome = await moveToLocal(operations, new FakeCloud(), { _id: "c1", access: OWN }, "u1", () => {});
    expect(outcome).toEqual({ local: null, notices: [{ text: CONVERT_FAILED, error: true }] });
    expect(finalize).not.toHaveBeenCalled();
  });
});
