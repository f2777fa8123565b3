import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { installFakeStore } from "../test/fakeStore";
import { useCloudAuthStore } from "../session/cloudAuth";
import { renderViews } from "../test/viewHarness";

type Row = Record<string, unknown>;
const DB = "k".repeat(32);
const OWN = [{ user: "user_fake_1", permission: "full-access" }];
const page = (id: string, name: string, type = "note", extra: Row = {}) => ({ _id: id, name, type, order: Number(id.slice(1)), ...extra });
const PAGES = [page("p1", "Intro"), page("p2", "Notes"), page("p3", "Notes (2)")];

let cloud: FakeCloud;
beforeEach(() => {
  installFakeStore();
  cloud = new FakeCloud();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  // Record pages read their document from the corpus; here it has none.
  vi.stubGlobal("fetch", async () => new Response("", { status: 404 }));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const openDatabase = (pages: unknown[] = PAGES, access: unknown[] = OWN) =>
  cloud.on("databases:get", { _id: DB, name: "Team", access }).on("pages:getManyByDatabase", pages);

describe("database states", () => {
  it("shows not found for a segment without a database id", async () => {
    await renderViews("/team", cloud);
    expect(await screen.findByText("Page not found")).toBeTruthy();
  });

  it.each([
    [true, "Restore it to continue."],
    [false, "Someone with full access can restore it from the trash."],
  ])("shows a trashed database (may restore: %s) and restores it", async (canRestore, text) => {
    cloud.on("databases:getTrashed", { _id: DB, name: "Team", canRestore, operation: "op1" }).on("operations:restore", { restored: 1 });
    const { notifier } = await renderViews(`/team-${DB}`, cloud);
    expect(await screen.findByText("This database is in the trash")).toBeTruthy();
    screen.getByText(text);
    screen.getByRole("button", { name: "Go to library" });
    if (!canRestore) return expect(screen.queryByRole("button", { name: "Restore" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Restored"]));
    expect(cloud.calls.find((c) => c.name === "operations:restore")?.args).toEqual({ operation: "op1" });
  });

  it("says a database that is neither present nor trashed is not found, and goes to the library", async () => {
    const { location } = await renderViews(`/${DB}`, cloud);
    expect(await screen.findByText("Database not found")).toBeTruthy();
    screen.getByText("The database does not exist or you don't have access to it.");
    screen.getByRole("button", { name: "Refresh page" });
    fireEvent.click(screen.getByRole("button", { name: "Go to library" }));
    expect(location()).toBe("/library");
  });
});

describe("the first list of pages", () => {
  it("draws the sidebar's buttons and the page only once the pages are listed, so nothing moves under a click", async () => {
    let list: (pages: unknown[]) => void = () => {};
    cloud.on("databases:get", { _id: DB, name: "Team", access: OWN }).on("pages:getManyByDatabase", () => new Promise((resolve) => (list = resolve)));
    await renderViews(`/team-${DB}`, cloud);
    await waitFor(() => expect(cloud.calls.some((c) => c.name === "pages:getManyByDatabase")).toBe(true));
    expect(screen.queryByRole("button", { name: "Add" })).toBeNull();
    expect(screen.queryByText("No pages yet")).toBeNull();
    act(() => list(PAGES));
    expect(await screen.findByRole("button", { name: "Intro" })).toBeTruthy();
    screen.getByRole("button", { name: "Add" });
  });

  it("waits again for the pages of the next database opened, rather than drawing the last one's", async () => {
    const OTHER = "m".repeat(32);
    const held = new Map<string, (pages: unknown[]) => void>();
    cloud
      .on("databases:get", ({ database }: { database: string }) => ({ _id: database, name: database === DB ? "Team" : "Other", access: OWN }))
      .on("pages:getManyByDatabase", ({ database }: { database: string }) => (database === DB ? PAGES : new Promise((resolve) => held.set(database, resolve))));
    const { router } = await renderViews(`/team-${DB}`, cloud);
    expect(await screen.findByRole("button", { name: "Intro" })).toBeTruthy();
    await act(() => router.navigate(`/other-${OTHER}`));
    await waitFor(() => expect(held.has(OTHER)).toBe(true));
    expect(screen.queryByRole("button", { name: "Intro" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Add" })).toBeNull();
    act(() => held.get(OTHER)?.([page("p9", "Other intro")]));
    expect(await screen.findByRole("button", { name: "Other intro" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Intro" })).toBeNull();
  });

  it("says it is reconnecting when the cloud no longer takes the session's token", async () => {
    // The token bridge is recovering the session, as it does once the cloud refuses its token; without it the
    // view would give up at once and show its own failure.
    const recover = vi.fn();
    useCloudAuthStore.setState({ hasSession: true, recover });
    cloud.on("databases:get", () => {
      throw new Error("[CONVEX Q(databases:get)] Unauthenticated");
    });
    await renderViews(`/team-${DB}`, cloud);
    expect(await screen.findByText("Reconnecting…")).toBeTruthy();
    await waitFor(() => expect(recover).toHaveBeenCalled());
    expect(screen.queryByText("This database could not be opened.")).toBeNull();
    useCloudAuthStore.setState({ hasSession: null, recover: null });
  });

  it("says the pages could not be loaded and lists them on Try again", async () => {
    let fail = true;
    cloud.on("databases:get", { _id: DB, name: "Team", access: OWN }).on("pages:getManyByDatabase", () => {
      if (fail) throw new Error("the server is away");
      return PAGES;
    });
    await renderViews(`/team-${DB}`, cloud);
    expect(await screen.findByText("The pages of this database could not be loaded.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Add" })).toBeNull();
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByRole("button", { name: "Intro" })).toBeTruthy();
  });
});

describe("the page parameter", () => {
  it.each([
    ["", "Intro"],
    ["?p=p2", "Notes"],
    ["?p=patent:EP1234567A1", "EP1234567A1"],
    ["?p=mapping:EP1234567A1:W123", "EP1234567A1 / Claim 1 vs W123"],
    ["?p=agents", "Agents"],
    ["?p=p9", "Nothing found at this link."],
    ["?p=patents", "Nothing found at this link."],
  ])("%s shows %s", async (search, shown) => {
    openDatabase();
    await renderViews(`/team-${DB}${search}`, cloud);
    expect(await screen.findByRole("heading", { name: "Team" })).toBeTruthy();
    // A note page names itself above its text as well as in the page list.
    expect(await screen.findAllByText(shown, { selector: 'h1, h2, p, button[aria-current="page"]' })).not.toHaveLength(0);
  });

  it("shows a record page of the page list as its record, not only its name", async () => {
    openDatabase([page("p1", "Widget", "record", { settings: { object: "product", record: "prod1" } })])
      .on("products:get", { _id: "prod1", name: "Widget", database: DB })
      .on("products:getManyByDatabase", [{ _id: "prod1", name: "Widget" }]);
    await renderViews(`/team-${DB}?p=p1`, cloud);
    expect(((await screen.findByRole("textbox", { name: "Product name" })) as HTMLInputElement).value).toBe("Widget");
    screen.getByRole("toolbar", { name: "Product" });
  });

  it("shows a read-only database without editing", async () => {
    openDatabase(PAGES, [{ user: "user_fake_1", permission: "read-only" }]);
    await renderViews(`/team-${DB}`, cloud);
    expect(await screen.findByText("read-only")).toBeTruthy();
    // The page list is a query of its own, which may answer after the database's.
    const intro = await screen.findByRole("button", { name: "Intro" });
    expect(screen.queryByRole("button", { name: "Add" })).toBeNull();
    expect(screen.queryByRole("group", { name: "History" })).toBeNull();
    fireEvent.doubleClick(intro);
    expect(screen.queryByRole("textbox", { name: "Page name" })).toBeNull();
  });
});

describe("renaming a page", () => {
  it("opens the name field on a double click, stores the trimmed name as its own step, and Escape leaves it", async () => {
    openDatabase().on("pages:rename", null);
    await renderViews(`/team-${DB}`, cloud);
    fireEvent.doubleClick(await screen.findByRole("button", { name: "Intro" }));
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Page name" }), { key: "Escape" });
    expect(screen.queryByRole("textbox", { name: "Page name" })).toBeNull();
    fireEvent.doubleClick(screen.getByRole("button", { name: "Intro" }));
    const field = screen.getByRole("textbox", { name: "Page name" });
    fireEvent.change(field, { target: { value: "  Start " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(cloud.calls.filter((c) => c.name === "pages:rename").map((c) => c.args)).toEqual([{ database: DB, page: "p1", name: "Start", step: expect.any(String) }]));
  });
});

describe("presence", () => {
  it("beats while a cloud database is open, shows the others present and leaves on closing", async () => {
    openDatabase().on("presences:getMany", [{ user: "user_fake_1", name: "Me" }, { user: "user_fake_2", name: "Bo" }]);
    const { router } = await renderViews(`/team-${DB}`, cloud);
    expect((await screen.findByLabelText("Present")).textContent).toBe("Bo");
    const beat = cloud.calls.find((c) => c.name === "presences:heartbeat")!.args;
    expect(beat).toMatchObject({ database: DB });
    await act(() => router.navigate("/library"));
    await waitFor(() => expect(cloud.calls.find((c) => c.name === "presences:leave")?.args).toEqual(beat));
  });
});

describe("adding a page", () => {
  it("shows its entries only once the records they depend on are known, so none moves under the pointer", async () => {
    openDatabase().on("products:getManyByDatabase", [{ _id: "prod1", name: "" }]);
    await renderViews(`/team-${DB}`, cloud);
    const seen: string[][] = [];
    const observer = new MutationObserver(() => {
      const items = screen.queryAllByRole("menuitem").map((m) => m.textContent ?? "");
      if (items.length > 0) seen.push(items);
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    fireEvent.keyDown(await screen.findByRole("button", { name: "Add" }), { key: "Enter" });
    await waitFor(() => expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["Untitled product", "Notes", "Dashboard"]));
    observer.disconnect();
    expect(seen.every((items) => items.join("|") === "Untitled product|Notes|Dashboard")).toBe(true);
  });

  it("offers the menu in order, names a third notes page and opens it", async () => {
    openDatabase().on("products:getManyByDatabase", [{ _id: "prod1", name: "" }]).on("pages:insert", "p4");
    const { location } = await renderViews(`/team-${DB}`, cloud);
    fireEvent.keyDown(await screen.findByRole("button", { name: "Add" }), { key: "Enter" });
    await waitFor(() => expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["Untitled product", "Notes", "Dashboard"]));
    fireEvent.click(screen.getByRole("menuitem", { name: "Notes" }));
    await waitFor(() => expect(location()).toBe(`/team-${DB}?p=p4`));
    // Its own step: one undo takes the new page back.
    expect(cloud.calls.find((c) => c.name === "pages:insert")?.args).toEqual({ database: DB, name: "Notes (3)", type: "note", step: expect.any(String) });
  });

  it.each([
    ["a null answer", () => null],
    ["an error", () => { throw new Error("nope"); }],
  ])("says it failed on %s", async (_name, answer) => {
    openDatabase().on("pages:insert", answer);
    const { notifier, location } = await renderViews(`/team-${DB}`, cloud);
    fireEvent.keyDown(await screen.findByRole("button", { name: "Add" }), { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Dashboard" }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Failed to create page"]));
    expect(location()).toBe(`/team-${DB}`);
  });
});

describe("deleting a page", () => {
  it("deletes the shown page from its menu, leaves it, and undoes exactly that step", async () => {
    openDatabase().on("pages:remove", "op1").on("operations:undo", { status: "applied", label: "Delete page Notes" });
    const { notifier, location } = await renderViews(`/team-${DB}?p=p2`, cloud);
    fireEvent.keyDown(await screen.findByRole("button", { name: "Actions for Notes" }), { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
    await waitFor(() => expect(notifier.titles()).toEqual(['Deleted "Notes"']));
    const removed = cloud.calls.find((c) => c.name === "pages:remove")!.args;
    expect(removed).toEqual({ database: DB, page: "p2", step: expect.any(String) });
    expect(location()).toBe(`/team-${DB}`);
    act(() => notifier.notices[0].action!.onClick());
    await waitFor(() => expect(cloud.calls.filter((c) => c.name === "operations:undo").map((c) => c.args)).toEqual([{ database: DB, expected: removed.step }]));
  });

  it("says the deletion failed and stays", async () => {
    openDatabase().on("pages:remove", () => {
      throw new Error("locked");
    });
    const { notifier, location } = await renderViews(`/team-${DB}?p=p2`, cloud);
    fireEvent.keyDown(await screen.findByRole("button", { name: "Actions for Notes" }), { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
    await waitFor(() => expect(notifier.notices.map((n) => [n.title, n.description])).toEqual([["Failed to delete page", "locked"]]));
    expect(location()).toBe(`/team-${DB}?p=p2`);
  });
});

describe("undo and redo", () => {
  const entry = (extra: Row = {}) => ({ step: "s1", label: "Rename page Intro", stackedAt: Date.now() - 1000, agent: null, ...extra });

  it("shows the entries with their keys and undoes with Ctrl+Z", async () => {
    openDatabase().on("operations:getStack", { undo: entry(), redo: entry({ step: "s0", label: "Delete chart" }) }).on("operations:undo", { status: "applied", label: "Rename page Intro" });
    const { notifier } = await renderViews(`/team-${DB}`, cloud);
    const undo = await screen.findByRole("button", { name: /^Undo Rename page Intro/ });
    expect(undo.textContent).toBe("Undo Rename page Intro Ctrl+Z");
    expect(screen.getByRole("button", { name: /^Redo/ }).textContent).toBe("Redo Delete chart Ctrl+Shift+Z");
    await act(async () => void fireEvent.keyDown(window, { key: "z", ctrlKey: true }));
    await waitFor(() => expect(notifier.notices.map((n) => [n.title, n.description])).toEqual([["Undone", "Rename page Intro"]]));
    expect(cloud.calls.filter((c) => c.name === "operations:undo").map((c) => c.args)).toEqual([{ database: DB, expected: "s1" }]);
  });

  it("does not offer a step stacked 25 hours ago", async () => {
    openDatabase().on("operations:getStack", { undo: entry({ stackedAt: Date.now() - 25 * 3_600_000 }), redo: null });
    await renderViews(`/team-${DB}`, cloud);
    const undo = await screen.findByRole("button", { name: /^Undo/ });
    expect(undo.textContent).toBe("Undo Ctrl+Z");
    expect((undo as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: "z", ctrlKey: true });
    expect(cloud.calls.some((c) => c.name === "operations:undo")).toBe(false);
  });
});
