import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeCloud } from "../../cloud/fake";
import { fakeAccount } from "../../test/fakeAccount";
import { appRow } from "../../test/appRow";
import { renderInSettingsHost } from "../../test/settingsHost";
import { defaultPolicies, usePoliciesStore, type Policies } from "../policies";
import { addressLabel, addressWith, appDetails, appsAvailable, AppsSection, formatSize, type AppRow } from "./AppsSection";

const OPEN = { ...defaultPolicies(), apps: "enabled", appsAvailable: true, appsIncluded: true } as Policies;

beforeEach(() => {
  usePoliciesStore.setState({ policies: OPEN, source: "backend" });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("an app row", () => {
  it.each([
    [1023, "1023 B"],
    [2048, "2 KB"],
    [1_572_864, "1.5 MB"],
  ])("reads %i bytes as %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it("joins what it has with middle dots", () => {
    expect(appDetails(appRow())).toBe("demo.apps.example · Commit abc123 · Research · Ann · 2 KB");
    expect(appDetails(appRow({ live: null, databaseName: "", creator: undefined, bytes: undefined }))).toBe("demo.apps.example · Untitled database");
    expect(appDetails(appRow({ database: null, url: "not a url" }))).toBe("Commit abc123 · Ann · 2 KB");
  });

  it.each<[string, Partial<Policies>, boolean]>([
    ["all allowed", {}, true],
    ["not available", { appsAvailable: false }, false],
    ["not included", { appsIncluded: false }, false],
    ["forbidden", { apps: "forbidden" }, false],
    ["local storage enforced", { localStorageMode: "enforced" }, false],
  ])("makes apps available: %s", (_, change, available) => {
    expect(appsAvailable({ ...OPEN, ...change }, true)).toBe(available);
    expect(appsAvailable({ ...OPEN, ...change }, false)).toBe(false);
  });

  it.each([
    ["  My-App ", { label: "my-app" }],
    ["", { label: null }],
    ["ab", { error: "3 to 49 lowercase letters, digits and hyphens. Leave it empty to remove the address." }],
    ["a_b_c", { error: "3 to 49 lowercase letters, digits and hyphens. Leave it empty to remove the address." }],
    ["x".repeat(50), { error: "3 to 49 lowercase letters, digits and hyphens. Leave it empty to remove the address." }],
  ])("reads the address %j", (typed, read) => expect(addressLabel(typed)).toEqual(read));

  it("keeps the host after the label's first dot", () => expect(addressWith("https://demo.apps.example/", "mine")).toBe("mine.apps.example"));
});

describe("the apps section", () => {
  function show(rows: AppRow[], pages: unknown[] = []) {
    const cloud = new FakeCloud().on("apps:getManyByOrg", rows).on("pages:getManyByDatabase", pages).on("pages:insert", "pg9").on("apps:update", null);
    const account = fakeAccount();
    renderInSettingsHost(<AppsSection />, { cloud, account });
    return { cloud, account };
  }
  const mutations = (cloud: FakeCloud) => cloud.calls.filter((c) => c.kind === "mutation").map((c) => [c.name, c.args]);
  async function menu(title = "Demo") {
    await userEvent.click(within(await screen.findByRole("listitem", { name: title })).getByRole("button", { name: `More for ${title}` }));
    return within(screen.getByRole("menu"));
  }

  it("says when there are none", async () => {
    show([]);
    expect(await screen.findByText("No apps in this organization yet.")).toBeTruthy();
  });

  it.each([
    ["failed", "Build failed", true],
    ["paused", "Paused", false],
    ["refused", "Change refused", true],
  ])("labels the status %s, errors as errors", async (status, label, error) => {
    show([appRow({ status, public: true })]);
    const row = within(await screen.findByRole("listitem", { name: "Demo" }));
    expect(row.getByText(label).getAttribute("role") === "alert").toBe(error);
    expect(row.getByText("Public")).toBeTruthy();
  });

  it("adds an app as a page of its database", async () => {
    const { cloud } = show([appRow()]);
    await (await menu()).findByRole("menuitem", { name: "Add as page" }).then((item) => userEvent.click(item));
    expect(mutations(cloud)).toEqual([["pages:insert", { database: "db1", name: "Demo", type: "app", app: "a1" }]]);
    expect(await screen.findByText("Added as a page")).toBeTruthy();
  });

  it("offers no page and no changes to a reader", async () => {
    show([appRow({ level: "read-only", removable: false })]);
    const items = await menu();
    await screen.findByRole("menuitem", { name: "Copy link" });
    expect(items.getAllByRole("menuitem").map((i) => i.textContent)).toEqual(["Open in browser", "Copy link"]);
  });

  it("saves a custom address lower-cased, and shows the rule under the field", async () => {
    const { cloud } = show([appRow()]);
    await userEvent.click((await menu()).getByRole("menuitem", { name: "Custom address…" }));
    const field = screen.getByRole("textbox", { name: "Custom address" });
    await userEvent.type(field, "x!");
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(screen.getByRole("alert").textContent).toBe("3 to 49 lowercase letters, digits and hyphens. Leave it empty to remove the address.");
    await userEvent.clear(field);
    await userEvent.type(field, " Mine ");
    expect(screen.getByText("mine.apps.example")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(mutations(cloud)).toEqual([["apps:update", { app: "a1", name: "mine" }]]);
  });

  it("renames within 100 characters and resumes a paused app", async () => {
    const { cloud } = show([appRow({ status: "paused" })]);
    await userEvent.click((await menu()).getByRole("menuitem", { name: "Rename…" }));
    expect((screen.getByRole("textbox", { name: "Title" }) as HTMLInputElement).maxLength).toBe(100);
    await userEvent.type(screen.getByRole("textbox", { name: "Title" }), " 2");
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    cloud.on("apps:resume", () => {
      throw new Error("");
    });
    await userEvent.click((await menu()).getByRole("menuitem", { name: "Resume builds" }));
    expect(await screen.findByText("Error resuming builds")).toBeTruthy();
    expect(mutations(cloud)).toEqual([
      ["apps:update", { app: "a1", title: "Demo 2" }],
      ["apps:resume", { app: "a1" }],
    ]);
  });

  it("names the page that shows the app when deleting it", async () => {
    const { cloud } = show([appRow()], [{ _id: "pg1", name: "Demo page", type: "app", app: "a1" }]);
    const items = await menu();
    await userEvent.click(await items.findByRole("menuitem", { name: "Open page" }));
    await userEvent.click((await menu()).getByRole("menuitem", { name: "Delete…" }));
    expect(
      screen.getByText('"Demo" and all its versions will be permanently deleted, and so will its page "Demo page". Chats, notes and product docs that show it will show it as deleted.'),
    ).toBeTruthy();
    cloud.on("apps:remove", () => {
      throw new Error("");
    });
    await userEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("Error deleting app")).toBeTruthy();
  });
});
