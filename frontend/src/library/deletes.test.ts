import { describe, expect, it, vi } from "vitest";
import { recordingNotifier } from "../test/viewHarness";
import { deleteFromLibrary, deleteProduct, GONE_FROM_TRASH, readRestore, restoreSummary, settingsWithout, undoableDelete } from "./deletes";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("undoable deletes inside a database", () => {
  it("runs the deletion as a fresh step and undoes exactly that step", async () => {
    const notifier = recordingNotifier();
    const mutate = vi.fn(async (name: string) => (name === "operations:undo" ? { status: "applied" } : null));
    const steps: string[] = [];
    const run = async (step: string) => void steps.push(step);
    await undoableDelete({ mutate, notifier, database: "db1", name: "Claims", run, failure: "Failed to delete page" });
    await undoableDelete({ mutate, notifier, database: "db1", name: "Claims", run, failure: "Failed to delete page" });
    expect(new Set(steps).size).toBe(2);
    const [first] = notifier.notices;
    expect(first).toMatchObject({ level: "show", title: 'Deleted "Claims"', action: { label: "Undo" } });
    first.action!.onClick();
    await settle();
    expect(mutate).toHaveBeenCalledWith("operations:undo", { database: "db1", expected: steps[0] });
    expect(notifier.notices).toHaveLength(2);
  });

  it.each<[string, (name: string) => Promise<unknown>, string | undefined]>([
    ["a null answer", async () => null, undefined],
    ["a refusal", async () => ({ status: "refused", message: "Something changed since." }), "Something changed since."],
    ["a failure", async () => Promise.reject(new Error("offline")), "offline"],
  ])("says it can't undo after %s", async (_, undo, description) => {
    const notifier = recordingNotifier();
    await undoableDelete({ mutate: undo, notifier, database: "db1", name: "X", run: async () => {}, failure: "f" });
    notifier.notices[0].action!.onClick();
    await settle();
    expect(notifier.notices[1]).toMatchObject({ level: "error", title: "Can't undo", description });
  });

  it("toasts the failure and offers no undo when the deletion fails", async () => {
    const notifier = recordingNotifier();
    const ok = await undoableDelete({ mutate: vi.fn(), notifier, database: "db1", name: "X", run: async () => Promise.reject(new Error("denied")), failure: "Failed to delete page" });
    expect(ok).toBe(false);
    expect(notifier.notices).toEqual([expect.objectContaining({ level: "error", title: "Failed to delete page", description: "denied" })]);
  });

  it("drops a deleted product from the six settings lists of table pages, at once", async () => {
    const settings = {
      sorting: { attribute: "p1", desc: false },
      mobileSorting: [{ attribute: "p1" }, { attribute: "title" }],
      filters: [{ columnId: "p1" }, { columnId: "status" }],
      mobileFilters: [{ columnId: "p1" }],
      columns: [{ id: "p1" }, { id: "title" }],
      mobileColumns: [{ id: "title" }],
      other: 1,
    };
    expect(settingsWithout(settings, "p1")).toEqual({ sorting: null, mobileSorting: [{ attribute: "title" }], filters: [{ columnId: "status" }], mobileFilters: [], columns: [{ id: "title" }], mobileColumns: [{ id: "title" }], other: 1 });
    expect(settingsWithout(settings, "p9")).toBe(settings);
    const applied: [string, unknown][] = [];
    const mutate = vi.fn(async () => null);
    const pages = [{ _id: "pg1", type: "table", settings }, { _id: "pg2", type: "table", settings: { columns: [] } }, { _id: "pg3", type: "record", settings }];
    await deleteProduct({ mutate, notifier: recordingNotifier(), database: "db1", name: "Widget", product: "p1", pages, applyOptimistic: (page, s) => void applied.push([page, s]) });
    expect(applied.map(([page]) => page)).toEqual(["pg1"]);
    expect(mutate).toHaveBeenCalledWith("products:remove", { database: "db1", product: "p1", step: expect.any(String) });
  });
});

describe("library deletes and restores", () => {
  it.each<[string, { permanent: boolean; answer: unknown }, string, boolean]>([
    ["permanent", { permanent: true, answer: null }, 'Deleted "Alpha"', false],
    ["to the trash, nothing to restore", { permanent: false, answer: null }, 'Moved "Alpha" to the trash', false],
    ["to the trash with an operation", { permanent: false, answer: "op1" }, 'Moved "Alpha" to the trash', true],
  ])("%s", async (_, { permanent, answer }, title, undo) => {
    const notifier = recordingNotifier();
    const leave = vi.fn();
    const mutate = vi.fn(async () => answer);
    await deleteFromLibrary({ mutate, notifier, kind: "database", id: "d1", name: "Alpha", local: false, permanent, leave });
    expect(leave).toHaveBeenCalledBefore(mutate);
    expect(notifier.notices[0].title).toBe(title);
    expect(notifier.notices[0].action?.label).toBe(undo ? "Undo" : undefined);
  });

  it("toasts a failed deletion", async () => {
    const notifier = recordingNotifier();
    await deleteFromLibrary({ mutate: async () => Promise.reject(new Error("")), notifier, kind: "database", id: "d1", name: "A", local: true, permanent: false });
    expect(notifier.notices[0]).toMatchObject({ level: "error", title: "Failed to delete database" });
  });

  it("sums restores into one toast", () => {
    const cloudMoved = readRestore({ kind: "database", restored: 1, moved: true }, false);
    const localDb = readRestore({ kind: "database", restored: 1, moved: false }, true);
    const plain = readRestore({ kind: "page", restored: 1, moved: false }, true);
    const renamed = readRestore({ kind: "attribute", restored: 1, renamed: [{ from: "Notes", to: "Notes 2" }] }, true);
    const none = readRestore({ kind: "page", restored: 0 }, true);
    const cases: [Parameters<typeof restoreSummary>, ReturnType<typeof restoreSummary>][] = [
      [[[plain], ["Boom", GONE_FROM_TRASH]], { ok: false, title: "Could not restore", description: "Boom" }],
      [[[plain], [GONE_FROM_TRASH]], { ok: false, title: "Could not restore", description: GONE_FROM_TRASH }],
      [[[none], []], { ok: false, title: "Could not restore", description: undefined }],
      [[[localDb, cloudMoved], []], { ok: true, title: "Restored to the library. Access through the folder no longer applies." }],
      [[[plain, localDb, renamed], []], { ok: true, title: "Restored to the library." }],
      [[[plain, renamed], []], { ok: true, title: 'Restored as "Notes 2"' }],
      [[[plain], []], { ok: true, title: "Restored" }],
    ];
    for (const [[outcomes, errors], summary] of cases) expect(restoreSummary(outcomes, errors)).toEqual(summary);
  });
});
