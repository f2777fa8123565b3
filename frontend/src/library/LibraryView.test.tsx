import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { defaultPolicies, usePoliciesStore } from "../settings/policies";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../test/fakeStore";
import { renderViews } from "../test/viewHarness";
import { LibraryView } from "./LibraryView";
import type { SharePanel } from "./share";
import { SettingsHostProvider } from "../settings/SettingsHost";
import { LibrarySharePanel } from "../share/SharePanel";
import { memoryStore } from "../test/memoryStore";

type Row = Record<string, unknown>;
const ALPHA = lid("a1");
const TEAM = "k57teamteamteamteamteamteamteam1";
const NEW_DB = "k57newnewnewnewnewnewnewnewnewn1";

let store: FakeStore;
let cloud: FakeCloud;

beforeEach(() => {
  store = installFakeStore();
  store.bridge.answers.local_db_trash = (args) => {
    const entry = store.databases.find((d) => d.id === (args as Row).id)!;
    entry.deletedAt = 500;
    return null;
  };
  store.bridge.answers.local_db_restore = (args) => {
    store.databases.find((d) => d.id === (args as Row).id)!.deletedAt = null;
    return { moved: false };
  };
  cloud = new FakeCloud().on("libraries:get", { items: [] });
  usePoliciesStore.setState({ policies: defaultPolicies(), source: "none" });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

// The menus open as a menu button does from the keyboard.
const openMenu = async (label: string) => fireEvent.keyDown(await screen.findByRole("button", { name: label }), { key: "Enter" });
const choose = (item: string) => fireEvent.click(screen.getByRole("menuitem", { name: item }));
const rowNames = () => screen.getAllByRole("row").slice(1).map((r) => within(r).getAllByRole("cell")[0].textContent?.replace(/[▸▾]/g, ""));
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

describe("the library", () => {
  it("invites the first research when there is no database", async () => {
    cloud.on("databases:getMany", []);
    const { location } = await renderViews("/library", cloud);
    expect(await screen.findByText("Looks a little empty here.")).toBeTruthy();
    screen.getByText("You haven't researched anything yet.");
    fireEvent.click(screen.getByRole("button", { name: "Start first research" }));
    await waitFor(() => expect(location()).toBe("/start"));
  });

  it("lists folders and databases, marks database-only cells of folders, and keeps ancestors of what a search finds", async () => {
    cloud
      .on("databases:getMany", [{ _id: TEAM, name: "Team", metadata: { counts: { patent: 4 } } }])
      .on("folders:getMany", [{ _id: "F1", name: "Projects", items: [{ type: "database", id: TEAM }] }])
      .on("libraries:get", { items: [{ type: "folder", id: "F1" }] });
    store.databases = [databaseEntry(ALPHA, { name: "Alpha" })];
    await renderViews("/library", cloud);
    await screen.findByText("Alpha");
    expect(rowNames()).toEqual(["Projects", "Alpha"]);
    const folderRow = screen.getAllByRole("row")[1];
    const dash = within(folderRow).getAllByTitle("Not applicable");
    expect(dash.length).toBe(8);
    expect(dash[0].textContent).toBe("—");
    fireEvent.change(screen.getByRole("searchbox", { name: "Search" }), { target: { value: "tea" } });
    await waitFor(() => expect(rowNames()).toEqual(["Projects", "Team"]));
    expect(within(screen.getAllByRole("row")[2]).getAllByRole("cell")[3].textContent).toBe("4");
  });

  it("sorts at once and stores the sorting in the library settings", async () => {
    cloud.on("databases:getMany", [{ _id: "k57b", name: "beta" }, { _id: "k57a", name: "Alpha" }]).on("libraries:get", { items: [{ type: "database", id: "k57b" }, { type: "database", id: "k57a" }] });
    cloud.on("libraries:updateSettings", () => new Promise(() => {}));
    await renderViews("/library", cloud);
    await screen.findByText("Alpha");
    expect(rowNames()).toEqual(["beta", "Alpha"]);
    await openMenu("Name column");
    choose("Sort ascending");
    expect(rowNames()).toEqual(["Alpha", "beta"]);
    expect(cloud.calls.filter((c) => c.name === "libraries:updateSettings").map((c) => c.args)).toEqual([{ settings: { explorer: { sorting: { attribute: "name", desc: false } } } }]);
  });

  it("pins optimistically", async () => {
    cloud.on("databases:getMany", [{ _id: "k57b", name: "beta" }, { _id: "k57a", name: "Alpha" }]).on("libraries:get", { items: [{ type: "database", id: "k57b" }, { type: "database", id: "k57a" }] });
    cloud.on("pins:insert", () => new Promise(() => {}));
    await renderViews("/library", cloud);
    await openMenu("Actions for Alpha");
    choose("Pin");
    expect(rowNames()).toEqual(["Alpha", "beta"]);
    expect(cloud.calls.find((c) => c.name === "pins:insert")?.args).toEqual({ database: "k57a" });
  });

  it("offers Share only through an installed panel and opens it on the row", async () => {
    cloud.on("databases:getMany", [{ _id: TEAM, name: "Team" }]);
    const Panel: SharePanel = ({ target }) => <div role="dialog">Sharing {target.kind} {target.name}</div>;
    await renderViews("/library", cloud, { routes: [{ path: "/library", element: <LibraryView sharePanel={Panel} /> }] });
    await openMenu("Actions for Team");
    choose("Share");
    expect(screen.getByRole("dialog").textContent).toBe("Sharing database Team");
  });

  it("opens the sharing views' panel on the row's database", async () => {
    const team = { _id: TEAM, name: "Team", access: [{ group: "user", userId: "user_fake_1", permission: "full-access" }] };
    cloud.on("databases:getMany", [team]).on("databases:get", () => team).on("organization:getMembers", []).on("apps:getManyByDatabases", []);
    const host = { role: "owner", userId: "user_fake_1", offers: { providers: true }, kv: memoryStore(), cloud };
    const element = (
      <SettingsHostProvider host={host}>
        <LibraryView sharePanel={LibrarySharePanel} />
      </SettingsHostProvider>
    );
    await renderViews("/library", cloud, { routes: [{ path: "/library", element }] });
    await openMenu("Actions for Team");
    choose("Share");
    await waitFor(() => expect(cloud.calls.some((c) => c.name === "databases:get" && JSON.stringify(c.args) === JSON.stringify({ database: TEAM }))).toBe(true));
  });

  it("has no Share without a panel", async () => {
    cloud.on("databases:getMany", [{ _id: TEAM, name: "Team" }]);
    await renderViews("/library", cloud);
    await openMenu("Actions for Team");
    expect(screen.queryByRole("menuitem", { name: "Share" })).toBeNull();
    screen.getByRole("menuitem", { name: "Copy link" });
    expect(screen.queryByRole("menuitem", { name: "Export to file..." })).toBeNull();
  });

  it("creates a database in a folder and opens it, or says it could not", async () => {
    cloud
      .on("databases:getMany", [{ _id: TEAM, name: "Team" }])
      .on("folders:getMany", [{ _id: "F1", name: "Projects", items: [] }])
      .on("libraries:get", { items: [{ type: "folder", id: "F1" }, { type: "database", id: TEAM }] })
      .on("databases:insert", NEW_DB);
    const { location, notifier, router } = await renderViews("/library", cloud);
    fireEvent.click(await screen.findByRole("button", { name: "New database" }));
    await waitFor(() => expect(location()).toBe(`/${NEW_DB}`));
    expect(cloud.calls.find((c) => c.name === "databases:insert")?.args).toEqual({ name: "", destination: "F1" });
    cloud.on("databases:insert", () => Promise.reject(new Error("quota")));
    await act(() => router.navigate("/library"));
    fireEvent.click(await screen.findByRole("button", { name: "New database" }));
    await waitFor(() => expect(notifier.notices[0]).toMatchObject({ level: "error", title: "Failed to create database" }));
  });
});

describe("the library without the cloud", () => {
  const fails = () => {
    throw new Error("the cloud is away");
  };

  it.each([
    ["fails its lists", () => cloud.on("databases:getMany", fails).on("libraries:get", fails), true],
    ["answers null", () => cloud.on("databases:getMany", null).on("libraries:get", null), false],
  ])("shows this computer's databases when the cloud %s", async (_case, answer, notice) => {
    answer();
    store.databases = [databaseEntry(ALPHA, { name: "Alpha" })];
    await renderViews("/library", cloud);
    expect(await screen.findByText("Alpha")).toBeTruthy();
    expect(screen.queryByText("The cloud could not be reached. Showing what is on this computer.") !== null).toBe(notice);
  });

  it("offers to create a database in an empty library, even when the cloud answers nothing", async () => {
    cloud.on("databases:getMany", null).on("libraries:get", null).on("databases:insert", NEW_DB);
    const { location } = await renderViews("/library", cloud);
    fireEvent.click(await screen.findByRole("button", { name: "Create database" }));
    await waitFor(() => expect(location()).toBe(`/${NEW_DB}`));
    expect(cloud.calls.find((c) => c.name === "databases:insert")?.args).toEqual({ name: "" });
  });

  it("says the cloud could not be reached while its socket stays away, and still lists what is here", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      cloud.setConnected(false);
      cloud.on("databases:getMany", () => new Promise(() => {})).on("libraries:get", () => new Promise(() => {}));
      store.databases = [databaseEntry(ALPHA, { name: "Alpha" })];
      await renderViews("/library", cloud);
      await act(() => vi.advanceTimersByTimeAsync(5_000));
      expect(await screen.findByText("The cloud could not be reached. Showing what is on this computer.")).toBeTruthy();
      screen.getByText("Alpha");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("deleting from the library", () => {
  it("moves a local database to the trash and brings it back with Undo", async () => {
    store.databases = [databaseEntry(ALPHA, { name: "Alpha" })];
    const { notifier } = await renderViews("/library", cloud);
    await openMenu("Actions for Alpha");
    choose("Delete");
    const dialog = await screen.findByRole("alertdialog");
    within(dialog).getByText('"Alpha" and all its data move to the trash for 7 days. Agents running in it stop.');
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(notifier.titles()).toEqual(['Moved "Alpha" to the trash']));
    await waitFor(() => expect(screen.queryByText("Alpha")).toBeNull());
    act(() => notifier.notices[0].action!.onClick());
    await waitFor(() => expect(notifier.titles()[1]).toBe("Restored to the library."));
    expect(await screen.findByText("Alpha")).toBeTruthy();
  });

  it("deletes a cloud database permanently when the policy keeps data on devices, naming its apps", async () => {
    usePoliciesStore.setState({ policies: { ...defaultPolicies(), localStorageMode: "enforced" }, source: "backend" });
    cloud.on("databases:getMany", [{ _id: TEAM, name: "Team" }]).on("apps:getManyByDatabases", [{ title: "a" }, { title: "b" }]).on("databases:remove", null);
    const { notifier } = await renderViews("/library", cloud);
    await openMenu("Actions for Team");
    choose("Delete");
    const dialog = await screen.findByRole("alertdialog");
    within(dialog).getByText('"Team" and all its data will be deleted permanently, including its 2 apps and their addresses: a and b.');
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(notifier.titles()).toEqual(['Deleted "Team"']));
    expect(cloud.calls.find((c) => c.name === "databases:remove")?.args).toEqual({ database: TEAM });
  });

  it("toasts a failed deletion", async () => {
    cloud.on("databases:getMany", [{ _id: TEAM, name: "Team" }]).on("databases:remove", () => Promise.reject(new Error("")));
    const { notifier } = await renderViews("/library", cloud);
    await openMenu("Actions for Team");
    choose("Delete");
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(notifier.notices[0]).toMatchObject({ level: "error", title: "Failed to delete database" }));
  });
});

describe("archives", () => {
  it("exports a local database as its name with .zip", async () => {
    store.databases = [databaseEntry(ALPHA, { name: "Alpha" })];
    store.bridge.answers.local_db_export_save = () => true;
    await renderViews("/library", cloud);
    await openMenu("Actions for Alpha");
    choose("Export to file...");
    // The back end writes the archive itself: nothing of it crosses the page.
    await waitFor(() => expect(store.bridge.namesCalled("local_db_export_save")).toEqual([{ id: ALPHA, fileName: "Alpha.zip" }]));
    expect(store.bridge.namesCalled("local_db_export_bundle")).toEqual([]);
    expect(store.bridge.namesCalled("save_file")).toEqual([]);
  });

  it("imports an archive picked in the dialog and toasts the store's refusal", async () => {
    store.databases = [databaseEntry(ALPHA, { name: "Alpha" })];
    store.bridge.answers.local_db_import_pick = () => Promise.reject({ kind: "io", message: "this database already exists on this device" });
    const { notifier } = await renderViews("/library", cloud);
    await openMenu("New");
    choose("Import database...");
    await waitFor(() => expect(notifier.notices[0]).toMatchObject({ level: "error", title: "This database is already on this computer." }));
    await settle();
  });

  it("shows the import under way, hidden while the file dialog has the focus, then each step until the database is in", async () => {
    store.databases = [databaseEntry(ALPHA, { name: "Alpha" })];
    let answer: (entry: unknown) => void = () => {};
    let send: (record: unknown) => void = () => {};
    store.bridge.answers.local_db_import_pick = (args) => {
      send = store.bridge.channel(JSON.parse(JSON.stringify((args as { onProgress: unknown }).onProgress))).send;
      return new Promise((resolve) => (answer = resolve));
    };
    await renderViews("/library", cloud);
    await openMenu("New");
    choose("Import database...");
    const bar = await screen.findByRole("progressbar", { name: "Importing database…" });
    // No counts before a file is chosen.
    expect(bar.getAttribute("aria-valuenow")).toBeNull();
    fireEvent.blur(window);
    await waitFor(() => expect(screen.queryByRole("progressbar")).toBeNull());
    // The chosen file's first step shows the bar again, whichever window has the focus.
    send({ done: 0, total: 1, step: "reading" });
    expect((await screen.findByRole("progressbar", { name: "Importing database…" })).getAttribute("aria-valuenow")).toBe("0");
    expect(screen.getByText("Reading the archive")).toBeTruthy();
    fireEvent.focus(window);
    send({ done: 9, total: 15, step: "papers" });
    await screen.findByText("Adding the papers");
    expect(screen.getByRole("progressbar", { name: "Importing database…" }).getAttribute("aria-valuenow")).toBe("60");
    answer({ id: ALPHA, name: "Alpha" });
    await waitFor(() => expect(screen.queryByRole("progressbar")).toBeNull());
    await settle();
  });
});
