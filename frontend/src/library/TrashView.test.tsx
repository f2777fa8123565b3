import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../test/fakeStore";
import { renderViews } from "../test/viewHarness";
import { DAY_MS, type TrashItem } from "./trashModel";

type Row = Record<string, unknown>;
const ALPHA = lid("a1");
const NOW = Date.now();

let store: FakeStore;
let cloud: FakeCloud;

const cloudRow = (n: number, extra: Partial<TrashItem> = {}): TrashItem => ({
  _id: `op${n}`, kind: "page", names: [`Page ${n}`], count: 1, deletedAt: NOW - n * 1000, purgeAt: NOW + 3 * DAY_MS + 60_000,
  database: { id: "k57d", name: "Team" }, user: "user_fake_2", ...extra,
});

beforeEach(() => {
  store = installFakeStore();
  cloud = new FakeCloud().on("organization:getMembers", [{ userId: "user_fake_2", name: "Bo" }]);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("the trash", () => {
  it("says when it is empty", async () => {
    await renderViews("/trash", cloud);
    expect(await screen.findByText("Nothing in the trash")).toBeTruthy();
    screen.getByText("Deleted items stay here for 7 days.");
    screen.getByText("Items in the trash count toward storage until they are deleted permanently.");
  });

  it("shows this device's rows and restores them to the library", async () => {
    store.databases = [databaseEntry(ALPHA, { name: "Alpha", deletedAt: NOW - 1000 })];
    store.bridge.answers.local_db_restore = (args) => {
      store.databases.find((d) => d.id === (args as Row).id)!.deletedAt = null;
      return { moved: false };
    };
    const { notifier } = await renderViews("/trash", cloud);
    const row = await screen.findByRole("row", { name: "Database Alpha" });
    within(row).getByText("On this device");
    within(row).getByText("Test User");
    within(row).getByText("Library");
    within(row).getByText("Deleted permanently in 7 days");
    fireEvent.click(within(row).getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Restored to the library."]));
    await waitFor(() => expect(screen.queryByRole("row", { name: "Database Alpha" })).toBeNull());
  });

  it("loads the cloud in pages of 30 as the end nears, and everything for a search", async () => {
    const all = Array.from({ length: 65 }, (_, i) => cloudRow(i));
    cloud.on("operations:getManyTrashed", ({ paginationOpts }: { paginationOpts: { numItems: number; cursor: string | null } }) => {
      const from = Number(paginationOpts.cursor ?? 0);
      const page = all.slice(from, from + paginationOpts.numItems);
      return { page, isDone: from + page.length >= all.length, continueCursor: String(from + page.length) };
    });
    await renderViews("/trash", cloud);
    const first = await screen.findByRole("row", { name: "Page Page 0" });
    within(first).getByText("Bo");
    within(first).getByText("Team");
    within(first).getByText("Deleted permanently in 3 days");
    const pages = () => cloud.calls.filter((c) => c.name === "operations:getManyTrashed").map((c) => (c.args.paginationOpts as Row).cursor);
    expect(pages()).toEqual([null]);
    fireEvent.scroll(screen.getByRole("table", { name: "Trash" }).lastElementChild!);
    await waitFor(() => expect(pages()).toEqual([null, "30"]));
    fireEvent.change(screen.getByRole("searchbox", { name: "Search" }), { target: { value: "page 64" } });
    expect(await screen.findByRole("row", { name: "Page Page 64" })).toBeTruthy();
    expect(pages()).toEqual([null, "30", "60"]);
  });

  it("asks before deleting permanently and before emptying, and says how it went", async () => {
    const rows = [1, 2, 3].map((n) => cloudRow(n, { kind: "patent", names: [`EP${n}`], step: "s1", apps: n === 1 ? 1 : 0 }));
    cloud.on("operations:getManyTrashed", { page: rows, isDone: true, continueCursor: null });
    cloud.on("operations:purge", null);
    cloud.on("operations:purgeMany", () => Promise.reject(new Error("offline")));
    const { notifier } = await renderViews("/trash", cloud);
    fireEvent.click(await screen.findByRole("checkbox", { name: "Select 3 patents" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete permanently" }));
    const dialog = screen.getByRole("alertdialog");
    within(dialog).getByText("3 patents will be deleted permanently, including 1 app.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Deleted permanently"]));
    expect(cloud.calls.filter((c) => c.name === "operations:purge").map((c) => c.args)).toEqual([{ operation: "op1" }, { operation: "op2" }, { operation: "op3" }]);
    // The list reads afresh after a purge; this cloud still answers the same rows.
    await screen.findByRole("checkbox", { name: "Select 3 patents" });
    fireEvent.keyDown(screen.getByRole("button", { name: "More..." }), { key: "Enter" });
    act(() => screen.getByRole("menuitem", { name: "Empty trash" }).click());
    within(screen.getByRole("alertdialog")).getByText("Everything in the trash will be deleted permanently. This includes items other members deleted.");
    fireEvent.click(screen.getByRole("button", { name: "Empty trash" }));
    await waitFor(() => expect(notifier.titles()[1]).toBe("Could not empty the trash"));
  });
});
