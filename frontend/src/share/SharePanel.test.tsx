import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeCloud } from "../cloud/fake";
import { fakeAccount } from "../test/fakeAccount";
import { renderInSettingsHost } from "../test/settingsHost";
import type { AccessEntry } from "./access";
import { defaultPolicies, usePoliciesStore } from "../settings/policies";
import { useAccessOverrides, withPendingAccess } from "./cache";
import { AppsLine, SharePanel, type SharePanelProps } from "./SharePanel";

const ME = "user_fake_1";
const MEMBERS = [
  { _id: "m1", userId: ME, name: "Test User", email: "user@example.com" },
  { _id: "m2", userId: "bob", name: "Bob", email: "bob@x" },
];
const FOLDERS = [
  { _id: "f1", name: "Projects" },
  { _id: "f2", name: "" },
];

function setup(access: AccessEntry[], extra: Record<string, unknown> = {}) {
  const database = { _id: "db1", name: "Café Überblick!", access, ...extra };
  const cloud = new FakeCloud()
    .on("databases:get", () => database)
    .on("organization:getMembers", MEMBERS)
    .on("folders:getMany", FOLDERS)
    .on("apps:getManyByDatabases", []);
  const onClose = vi.fn();
  const show = (props: Partial<SharePanelProps> = {}) =>
    renderInSettingsHost(<SharePanel kind="database" id="db1" onClose={onClose} {...props} />, { cloud, account: fakeAccount() });
  return { cloud, onClose, show, database };
}

const own = (permission: AccessEntry["permission"]): AccessEntry => ({ user: ME, permission });
const select = (name: string) => screen.findByRole("combobox", { name }) as Promise<HTMLSelectElement>;
// A choice is made once the panel takes it: the selects show, disabled, before the item's access has loaded.
async function choose(name: string, value: string) {
  const box = await select(name);
  await waitFor(() => expect(box.disabled).toBe(false));
  await userEvent.selectOptions(box, value);
}
const options = (el: HTMLSelectElement) => [...el.options].map((o) => `${o.textContent}${o.disabled ? " (off)" : ""}`);
const calls = (cloud: FakeCloud) => cloud.calls.filter((c) => c.kind === "mutation").map((c) => [c.name, c.args]);

beforeEach(() => useAccessOverrides.setState({ lists: {} }));
afterEach(() => vi.restoreAllMocks());

describe("the share panel", () => {
  it("shows a local database inert, with the way to the storage location", async () => {
    const { show, onClose } = setup([own("full-access")], { metadata: { local: true } });
    const { router } = show();
    await userEvent.click(await screen.findByRole("button", { name: "Enable cloud" }));
    expect(screen.getByText("Sharing is disabled for local databases")).toBeTruthy();
    expect(onClose).toHaveBeenCalled();
    expect(router.state.location.search).toBe("?settings=storage-location");
  });

  it.each([
    ["f1", "Inherited from Projects"],
    ["f2", "Inherited from Untitled folder"],
    ["gone", "Inherited from parent folder"],
  ])("names the folder %s a public permission comes from, and keeps it from being revoked", async (source, line) => {
    const { show } = setup([own("full-access"), { group: "public", permission: "read-only", source }]);
    show();
    const anyone = await select("Share with anyone");
    expect(within(screen.getByRole("group", { name: "Share with anyone" })).getByText(line)).toBeTruthy();
    expect(options(anyone)).toEqual(["Disabled (off)", "Read only"]);
    expect(anyone.value).toBe("read-only");
  });

  it("links to the database's page and copies the link", async () => {
    const user = userEvent.setup();
    const { show } = setup([own("full-access"), { group: "public", permission: "read-only" }]);
    show({ page: "pg1", present: true });
    const link = "https://web.example/cafe-uberblick-db1?p=pg1&present=1";
    expect(((await screen.findByRole("textbox", { name: "Link" })) as HTMLInputElement).value).toBe(link);
    await user.click(screen.getByRole("button", { name: "Copy link" }));
    expect(await navigator.clipboard.readText()).toBe(link);
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
  });

  it("applies an organisation grant at once to the item and its kind's lists, and takes it back when refused", async () => {
    const { show, cloud } = setup([own("full-access")]);
    let refuse = false;
    cloud.on("databases:grantOrgAccess", () => {
      if (refuse) throw new Error("");
      return null;
    });
    show();
    await choose("Share with organization", "read-and-write");
    expect(calls(cloud)).toEqual([["databases:grantOrgAccess", { database: "db1", permission: "read-and-write" }]]);
    expect((await select("Share with organization")).value).toBe("read-and-write");
    expect(withPendingAccess("database", [{ _id: "db1" }])[0].access).toContainEqual({ group: "org", permission: "read-and-write" });
    // Bob now reads and writes through the organisation.
    expect((await select("Access of Bob")).value).toBe("read-and-write");

    refuse = true;
    await choose("Share with organization", "read-only");
    expect(await screen.findByText("Failed to change organization access")).toBeTruthy();
    await waitFor(async () => expect((await select("Share with organization")).value).toBe("disabled"));
    expect(withPendingAccess("database", [{ _id: "db1", access: [] }])[0].access).toEqual([]);
  });

  it("reports a refused public change with the backend's word", async () => {
    const { show, cloud } = setup([own("full-access")]);
    cloud.on("databases:grantPublicAccess", () => {
      throw new Error("Public links are off for this organization");
    });
    show();
    await choose("Share with anyone", "read-only");
    expect(await screen.findByText("Public links are off for this organization")).toBeTruthy();
    expect((await select("Share with anyone")).value).toBe("disabled");
  });

  it("revokes a member's own entry with No access, takes it back when refused, and leaves the own row alone", async () => {
    const { show, cloud } = setup([own("full-access"), { user: "bob", permission: "read-and-write" }]);
    cloud.on("databases:revokeUserAccess", () => {
      throw new Error("");
    });
    show();
    const bob = await select("Access of Bob");
    expect(options(bob)).toEqual(["Full access", "Read and write", "Read only", "No access"]);
    expect((await select("Access of Test User")).disabled).toBe(true);
    await choose("Access of Bob", "no-access");
    expect(await screen.findByText("Failed to change member access")).toBeTruthy();
    await waitFor(async () => expect((await select("Access of Bob")).value).toBe("read-and-write"));
    await choose("Access of Bob", "full-access");
    expect(calls(cloud)).toEqual([
      ["databases:revokeUserAccess", { database: "db1", user: "bob" }],
      ["databases:grantUserAccess", { database: "db1", user: "bob", permission: "full-access" }],
    ]);
    expect((await select("Access of Bob")).value).toBe("full-access");
  });

  it("offers a member no choice below the organisation's floor", async () => {
    const { show } = setup([own("full-access"), { group: "org", permission: "read-only" }]);
    show();
    expect(options(await select("Access of Bob"))).toEqual(["Full access", "Read and write", "Read only"]);
  });

  it("sends nothing for a member choice below the floor", async () => {
    const { show, cloud } = setup([own("full-access"), { group: "org", permission: "read-and-write" }]);
    show();
    fireEvent.change(await select("Access of Bob"), { target: { value: "read-only" } });
    expect(calls(cloud)).toEqual([]);
  });

  it("disables every control for a user who may not manage", async () => {
    const { show } = setup([{ group: "org", permission: "read-and-write" }]);
    show();
    expect((await select("Share with organization")).disabled).toBe(true);
    expect((await select("Access of Bob")).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Invite new members" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("invites from the panel, and sending closes it", async () => {
    const { show, cloud, onClose } = setup([own("full-access")]);
    cloud.on("organization:sendInvitations", {});
    show();
    await userEvent.click(await screen.findByRole("button", { name: "Invite new members" }));
    await userEvent.type(screen.getByRole("textbox", { name: "Email address" }), "new@x");
    await userEvent.click(screen.getByRole("button", { name: "Send invites" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
  });

  it("shares a skill with the organisation through the skill functions, without public sharing", async () => {
    const cloud = new FakeCloud().on("organization:getMembers", MEMBERS);
    renderInSettingsHost(<SharePanel kind="skill" id="s1" item={{ id: "s1", label: "Mine", access: [own("full-access")] }} onClose={() => {}} />, {
      cloud,
      account: fakeAccount(),
    });
    await choose("Share with organization", "read-and-write");
    expect(calls(cloud)).toEqual([["skills:grantOrgAccess", { skill: "s1", permission: "read-and-write" }]]);
    expect(screen.queryByRole("combobox", { name: "Share with anyone" })).toBeNull();
  });
});

describe("the apps line", () => {
  it.each([
    [true, "Sharing with anyone also publishes 2 apps: A and B.", 2],
    [false, "A and B stay offline.", 0],
  ])("follows whether the policies let apps run (%s)", async (run, text, links) => {
    usePoliciesStore.setState({ policies: { ...defaultPolicies(), apps: "enabled", appsAvailable: run, appsIncluded: true }, source: "backend" });
    const { show, cloud } = setup([own("full-access")]);
    cloud.on("apps:getManyByDatabases", (args: { databases: string[] }) =>
      args.databases[0] === "db1"
        ? [
            { _id: "a1", title: "A", url: "https://a.apps.example" },
            { _id: "a2", title: "B", url: "https://b.apps.example" },
          ]
        : [],
    );
    show();
    const line = await screen.findByText((_, el) => el?.tagName === "P" && el.textContent === text);
    expect(within(line).queryAllByRole("link")).toHaveLength(links);
  });


  const apps = (n: number) => Array.from({ length: n }, (_, i) => ({ _id: `a${i}`, title: "ABCDE"[i], url: `https://${i}.apps.example`, publishable: true }));
  it.each([
    [3, true, "Public at their own addresses too: A, B and C."],
    [1, true, "Public at its own address too: A."],
    [5, false, "Sharing with anyone also publishes 5 apps: A, B, C and 2 more."],
    [1, false, "Sharing with anyone also publishes 1 app: A."],
  ])("names %i apps (public %s)", (n, isPublic, text) => {
    const { container } = render(<AppsLine apps={apps(n)} isPublic={isPublic} open={() => {}} />);
    expect(container.textContent).toBe(text);
  });
});
