// Each button that creates something, clicked twice before its first run has ended, creates one thing.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConnectorsSection } from "../agents/connectors/ConnectorsSection";
import { FakeCloud } from "../cloud/fake";
import { ColumnStore, installColumnStore } from "../columnar";
import { inMemoryDeviceMemories, installDeviceMemoryStore } from "../memories/deviceMemories";
import { MemoriesSection } from "../memories/MemoriesSection";
import { useSessionStatusStore } from "../session/status";
import { AppsSection } from "../settings/account/AppsSection";
import { MembersSection } from "../settings/account/MembersSection";
import { defaultPolicies, usePoliciesStore, type Policies } from "../settings/policies";
import { usePreferencesStore } from "../settings/preferences";
import { appRow } from "../test/appRow";
import { fakeAccount } from "../test/fakeAccount";
import { installFakeStore } from "../test/fakeStore";
import { renderInSettingsHost } from "../test/settingsHost";
import { renderViews } from "../test/viewHarness";

const DB = "k".repeat(32);
const NEW_DB = "n".repeat(32);
const NOTE = "v".repeat(32);

let cloud: FakeCloud;
beforeEach(() => {
  installFakeStore();
  cloud = new FakeCloud();
  useSessionStatusStore.setState({ status: "signedIn" });
  usePoliciesStore.setState({ policies: defaultPolicies(), source: "none" });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  // Table pages read their cells from the column store; these have no rows.
  installColumnStore(new ColumnStore({ concurrency: 1, needsUrl: false, getColumnBytes: async () => ({ kind: "empty" as const }) }, { load: async () => [], save: () => {} }));
});
afterEach(() => {
  installColumnStore(null);
  vi.restoreAllMocks();
});

const FULL_ACCESS = { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "full-access" }] };

/** An answer that waits until `release`, so the second click lands while the first run is in flight. */
function held<T>(value: T) {
  let release = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  return { answer: async () => (await gate, value), release: () => release() };
}

const twice = (element: HTMLElement) => {
  fireEvent.click(element);
  fireEvent.click(element);
};

describe("a creating button clicked twice", () => {
  it.each([
    {
      name: "New database in a folder",
      mutation: "databases:insert",
      set: (answer: () => Promise<unknown>) =>
        cloud
          .on("databases:getMany", [{ _id: DB, name: "Team" }])
          .on("folders:getMany", [{ _id: "F1", name: "Projects", items: [] }])
          .on("libraries:get", { items: [{ type: "folder", id: "F1" }, { type: "database", id: DB }] })
          .on("databases:insert", answer),
      path: "/library",
      value: NEW_DB,
      click: async () => twice(await screen.findByRole("button", { name: "New database" })),
    },
    {
      name: "a page from the add menu",
      mutation: "pages:insert",
      set: (answer: () => Promise<unknown>) =>
        cloud
          .on("databases:get", { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "full-access" }] })
          .on("pages:getManyByDatabase", [])
          .on("products:getManyByDatabase", [])
          .on("pages:insert", answer),
      path: `/team-${DB}`,
      value: "p1",
      click: async () => {
        fireEvent.keyDown(await screen.findByRole("button", { name: "Add" }), { key: "Enter" });
        twice(await screen.findByRole("menuitem", { name: "Notes" }));
      },
    },
    {
      name: "Start writing a note",
      mutation: "notes:insert",
      set: (answer: () => Promise<unknown>) =>
        cloud
          .on("databases:get", { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "full-access" }] })
          .on("values:get", { _id: NOTE, database: DB, record: "EP1234567", attribute: "a1" })
          .on("attributes:getManyByDatabaseAndObject", [{ _id: "a1", name: "Findings", type: "note" }])
          .on("notes:getSnapshot", { version: 0, content: null })
          .on("notes:latestVersion", null)
          .on("notes:insert", answer),
      path: `/note/${NOTE}`,
      value: NOTE,
      click: async () => twice(await screen.findByRole("button", { name: "Start writing" })),
    },
    {
      name: "a column added to a table page",
      mutation: "attributes:insert",
      set: (answer: () => Promise<unknown>) =>
        cloud
          .on("databases:get", FULL_ACCESS)
          .on("pages:getManyByDatabase", [{ _id: "p1", name: "Patents", type: "table", object: "patent", settings: { columns: [{ id: "publication_number" }] } }])
          .on("exports:getManifest", { exportVersion: 1, entries: [] })
          .on("exports:getRemovals", { removed: [] })
          .on("attributes:getManyByDatabaseAndObject", [])
          .on("attributes:insert", answer),
      path: `/team-${DB}?p=p1`,
      value: "a_new",
      click: async () => {
        fireEvent.click(await screen.findByRole("button", { name: "Add column" }));
        twice(within(screen.getByRole("group", { name: "Add column" })).getByRole("button", { name: "Add" }));
      },
    },
    {
      name: "a dashboard's first chart",
      mutation: "charts:insert",
      set: (answer: () => Promise<unknown>) =>
        cloud
          .on("databases:get", FULL_ACCESS)
          .on("pages:getManyByDatabase", [{ _id: "d1", name: "Dashboard", type: "dashboard" }])
          .on("charts:getManyByPage", [])
          .on("charts:insert", answer),
      path: `/team-${DB}?p=d1`,
      value: "c1",
      click: async () => {
        fireEvent.click(await screen.findByRole("button", { name: "Add your first chart" }));
        twice(within(await screen.findByRole("dialog", { name: "Add chart" })).getAllByRole("button")[0]);
      },
    },
    {
      name: "a database started for an agent",
      mutation: "databases:insert",
      set: (answer: () => Promise<unknown>) => cloud.on("agents:get", { _id: "ag1", title: "Hinges" }).on("databases:insert", answer),
      path: "/start?agent=ag1",
      value: NEW_DB,
      click: async () => twice(await screen.findByRole("button", { name: 'Create database "Hinges"' })),
    },
  ])("$name makes one", async ({ mutation, set, path, value, click }) => {
    const insert = held(value);
    set(insert.answer);
    await renderViews(path, cloud);
    await click();
    insert.release();
    await waitFor(() => expect(cloud.calls.filter((c) => c.name === mutation)).toHaveLength(1));
  });
});


describe("a creating button of the settings clicked twice", () => {
  it.each([
    {
      name: "Send invites",
      mutation: "organization:sendInvitations",
      value: {},
      show: (held: () => Promise<unknown>) => {
        cloud.on("organization:getMembers", []).on("organization:getInvitations", []).on("organization:sendInvitations", held);
        renderInSettingsHost(<MembersSection />, { cloud });
      },
      click: async () => {
        fireEvent.click(await screen.findByRole("button", { name: "Invite members" }));
        const form = within(screen.getByRole("form", { name: "Invite members" }));
        fireEvent.change(form.getByRole("textbox", { name: "Email address" }), { target: { value: "a@x" } });
        twice(form.getByRole("button", { name: "Send invites" }));
      },
    },
    {
      name: "Move to cloud of this computer's memories",
      mutation: "memories:insert",
      value: "m1",
      show: (held: () => Promise<unknown>) => {
        installDeviceMemoryStore(inMemoryDeviceMemories(() => "org_1", [{ id: "lmem1", org: "org_1", name: "Alpha", body: "b", updated_at: 1 }]));
        usePoliciesStore.setState({ policies: defaultPolicies(), source: "backend" });
        usePreferencesStore.setState({ syncChoices: { memories: { read: true, write: true } } });
        cloud.on("memories:getMany", []).on("memories:insert", held);
        renderInSettingsHost(<MemoriesSection newItem={false} open={() => {}} />, { cloud });
      },
      click: async () => twice(await screen.findByRole("button", { name: "Move to cloud" })),
    },
    {
      name: "Save of a new MCP server",
      mutation: "connectors:insert",
      value: "cn1",
      show: (held: () => Promise<unknown>) => {
        usePoliciesStore.setState({ policies: { ...defaultPolicies(), customConnectors: "enabled" } });
        usePreferencesStore.setState({ syncChoices: { connectors: { read: true, write: true } } });
        cloud.on("connectors:insert", held).on("connectors:refresh", { kind: "ok", count: 0 });
        renderInSettingsHost(<ConnectorsSection />, { cloud });
      },
      click: async () => {
        fireEvent.click(await screen.findByRole("button", { name: "Add MCP server" }));
        fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Team Hub" } });
        fireEvent.change(screen.getByLabelText("Server URL"), { target: { value: "https://team.example/mcp" } });
        twice(screen.getByRole("button", { name: "Save" }));
      },
    },
    {
      name: "Add of a connector preset",
      mutation: "connectors:insert",
      value: "cn1",
      show: (held: () => Promise<unknown>) => {
        usePreferencesStore.setState({ syncChoices: { connectors: { read: true, write: true } } });
        cloud.on("connectors:insert", held).on("connectors:refresh", { kind: "ok", count: 0 });
        const presets = [{ id: "plain", name: "Plain", url: "https://plain.example/mcp", description: "No sign-in.", auth: "none" as const }];
        renderInSettingsHost(<ConnectorsSection />, { cloud, connectorPresets: async () => presets });
      },
      click: async () => twice(await screen.findByRole("button", { name: "Add Plain" })),
    },
    {
      name: "an app added as a page",
      mutation: "pages:insert",
      value: "pg9",
      show: (held: () => Promise<unknown>) => {
        usePoliciesStore.setState({ policies: { ...defaultPolicies(), apps: "enabled", appsAvailable: true, appsIncluded: true } as Policies, source: "backend" });
        cloud.on("apps:getManyByOrg", [appRow()]).on("pages:getManyByDatabase", []).on("pages:insert", held);
        renderInSettingsHost(<AppsSection />, { cloud, account: fakeAccount() });
      },
      click: async () => {
        fireEvent.click(within(await screen.findByRole("listitem", { name: "Demo" })).getByRole("button", { name: "More for Demo" }));
        twice(await within(screen.getByRole("menu")).findByRole("menuitem", { name: "Add as page" }));
      },
    },
  ])("$name makes one", async ({ mutation, value, show, click }) => {
    const insert = held(value);
    show(insert.answer);
    await click();
    insert.release();
    await waitFor(() => expect(cloud.calls.filter((c) => c.name === mutation)).toHaveLength(1));
  });
});
