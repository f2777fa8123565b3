import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeCloud } from "../../cloud/fake";
import { renderInSettingsHost } from "../../test/settingsHost";
import { MembersSection } from "./MembersSection";

const DAY = 86_400_000;
const MEMBERS = [
  { _id: "m1", userId: "user_fake_1", name: "Test User", email: "user@example.com", role: "owner" },
  { _id: "m2", userId: "u2", name: "Ann", email: "ann@x", role: "admin" },
  { _id: "m3", userId: "u3", name: "Bob", email: "bob@x", role: "member" },
];

function backend(invitations: unknown[] = []) {
  return new FakeCloud()
    .on("organization:getMembers", MEMBERS)
    .on("organization:getInvitations", invitations)
    .on("organization:cancelInvitation", null)
    .on("organization:sendInvitations", {});
}
const mutations = (cloud: FakeCloud) => cloud.calls.filter((c) => c.kind === "mutation").map((c) => [c.name, c.args]);
const row = (name: string) => screen.findByRole("listitem", { name });
async function menu(name: string) {
  await userEvent.click(within(await row(name)).getByRole("button", { name: `More for ${name}` }));
  return within(screen.getByRole("menu"));
}

beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe("the members section", () => {
  it("waits for the first hundred invitations, then lists them before the members", async () => {
    let answer: (v: unknown) => void = () => {};
    const cloud = backend().on("organization:getInvitations", () => new Promise((resolve) => (answer = resolve)));
    renderInSettingsHost(<MembersSection />, { cloud });
    await waitFor(() => expect(cloud.calls.some((c) => c.name === "organization:getInvitations")).toBe(true));
    expect(screen.queryByRole("heading", { name: "Members" })).toBeNull();
    expect(cloud.calls.find((c) => c.name === "organization:getInvitations")?.args).toEqual({ limit: 100 });
    answer([{ _id: "i1", email: "new@x", role: "member", expiresAt: Date.now() + 3 * DAY }]);
    const items = await screen.findAllByRole("listitem");
    expect(items.map((i) => i.getAttribute("aria-label"))).toEqual(["new@x", "Test User", "Ann", "Bob"]);
    expect(within(items[0]).getByText(/^Invitation expires in 3 days$/)).toBeTruthy();
  });

  it.each([
    ["a live invitation", 3 * DAY, "Cancel invitation", "The invitation to a@x will be cancelled and its link will stop working."],
    ["an expired one", -DAY, "Delete", "The expired invitation to a@x will be removed."],
  ])("cancels %s after its confirmation", async (_, offset, item, question) => {
    const cloud = backend([{ _id: "i1", email: "a@x", role: "member", expiresAt: Date.now() + offset }]);
    renderInSettingsHost(<MembersSection />, { cloud });
    expect(within(await row("a@x")).queryByText("Expired") !== null).toBe(offset < 0);
    await userEvent.click((await menu("a@x")).getByRole("menuitem", { name: item }));
    const confirm = within(screen.getByRole("alertdialog", { name: question }));
    await userEvent.click(confirm.getByRole("button", { name: item }));
    expect(mutations(cloud)).toEqual([["organization:cancelInvitation", { invitation: "i1" }]]);
    await waitFor(() => expect(screen.queryByRole("listitem", { name: "a@x" })).toBeNull());
  });

  it.each([
    [{ alreadyInvited: ["a@x"] }, "This email has already been invited."],
    [{ alreadyExists: ["A@x"] }, "This email is already in another organization."],
  ])("resends by cancelling and sending again, naming a refused address", async (answer, text) => {
    const cloud = backend([{ _id: "i1", email: "a@x", role: "admin", expiresAt: Date.now() + DAY }]).on("organization:sendInvitations", answer);
    renderInSettingsHost(<MembersSection />, { cloud });
    await userEvent.click((await menu("a@x")).getByRole("menuitem", { name: "Resend invitation" }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(mutations(cloud)).toEqual([
      ["organization:cancelInvitation", { invitation: "i1" }],
      ["organization:sendInvitations", { members: [{ email: "a@x", role: "admin" }] }],
    ]);
  });

  it.each([
    ["owner", ["Ann", "Bob"], true],
    ["admin", ["Bob"], false],
    ["member", [], false],
  ])("gives a %s a menu on %j, removing admins only as the owner", async (role, withMenu, removesAdmin) => {
    const userId = role === "admin" ? "u2" : "user_fake_1";
    renderInSettingsHost(<MembersSection />, { cloud: backend().on("user:get", { _id: userId }), role, userId });
    await row("Bob");
    const menus = ["Test User", "Ann", "Bob"].filter((n) => within(screen.getByRole("listitem", { name: n })).queryByRole("button", { name: `More for ${n}` }));
    expect(menus).toEqual(withMenu);
    if (role === "owner") expect((await menu("Ann")).queryByRole("menuitem", { name: "Remove member" }) !== null).toBe(removesAdmin);
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("button", { name: "Invite members" }) !== null).toBe(role !== "member");
  });

  it("changes a role at once and takes it back when refused", async () => {
    const cloud = backend().on("organization:updateRole", () => {
      throw new Error("");
    });
    renderInSettingsHost(<MembersSection />, { cloud });
    await userEvent.click((await menu("Bob")).getByRole("menuitemradio", { name: "Billing" }));
    expect(mutations(cloud)).toEqual([["organization:updateRole", { member: "m3", role: "billing" }]]);
    expect(await screen.findByText("Failed to change role")).toBeTruthy();
    expect(within(await row("Bob")).getByText("Member")).toBeTruthy();
  });

  it("removes a member after the confirmation, back on failure", async () => {
    const cloud = backend().on("organization:removeMember", () => {
      throw new Error("");
    });
    renderInSettingsHost(<MembersSection />, { cloud });
    await userEvent.click((await menu("Bob")).getByRole("menuitem", { name: "Remove member" }));
    const confirm = within(screen.getByRole("alertdialog", { name: "Bob will lose access to this organization and be signed out. Their databases stay." }));
    await userEvent.click(confirm.getByRole("button", { name: "Remove member" }));
    expect(await screen.findByText("Failed to remove member")).toBeTruthy();
    expect(await row("Bob")).toBeTruthy();
    expect(mutations(cloud)).toEqual([["organization:removeMember", { member: "m3" }]]);
  });
});

describe("the invitation form", () => {
  async function open(cloud: FakeCloud) {
    renderInSettingsHost(<MembersSection />, { cloud });
    await userEvent.click(await screen.findByRole("button", { name: "Invite members" }));
    return within(screen.getByRole("form", { name: "Invite members" }));
  }

  it("sends the filled rows trimmed, with Member by default, and closes", async () => {
    const cloud = backend();
    const form = await open(cloud);
    const send = form.getByRole("button", { name: "Send invites" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    await userEvent.type(form.getByRole("textbox", { name: "Email address" }), "  a@x ");
    await userEvent.click(form.getByRole("button", { name: "Add more" }));
    await userEvent.click(form.getByRole("button", { name: "Add more" }));
    const groups = form.getAllByRole("group");
    await userEvent.type(within(groups[1]).getByRole("textbox", { name: "Email address" }), "b@x");
    await userEvent.selectOptions(within(groups[1]).getByRole("combobox", { name: "Role" }), "admin");
    await userEvent.click(send);
    expect(mutations(cloud)).toEqual([
      ["organization:sendInvitations", { members: [{ email: "a@x", role: "member" }, { email: "b@x", role: "admin" }] }],
    ]);
    expect(await screen.findByText("Invitations sent")).toBeTruthy();
    expect(screen.queryByRole("form", { name: "Invite members" })).toBeNull();
  });

  it("marks the refused rows and stays open", async () => {
    const form = await open(backend().on("organization:sendInvitations", { alreadyInvited: ["a@x"], alreadyExists: ["c@x"] }));
    for (const [i, email] of ["a@x", "b@x", "c@x"].entries()) {
      if (i > 0) await userEvent.click(form.getByRole("button", { name: "Add more" }));
      await userEvent.type(within(form.getAllByRole("group")[i]).getByRole("textbox", { name: "Email address" }), email);
    }
    await userEvent.click(form.getByRole("button", { name: "Send invites" }));
    const groups = (await screen.findByRole("form", { name: "Invite members" })).querySelectorAll('[role="group"]');
    await waitFor(() => expect(within(groups[0] as HTMLElement).queryByText("This email has already been invited.")).toBeTruthy());
    expect(within(groups[1] as HTMLElement).queryByRole("alert")).toBeNull();
    expect(within(groups[2] as HTMLElement).getByText("This email is already in another organization.")).toBeTruthy();
  });

  it("shows the backend's word when sending fails", async () => {
    const form = await open(
      backend().on("organization:sendInvitations", () => {
        throw new Error("Seat limit reached");
      }),
    );
    await userEvent.type(form.getByRole("textbox", { name: "Email address" }), "a@x");
    await userEvent.click(form.getByRole("button", { name: "Send invites" }));
    expect(await screen.findByText("Seat limit reached")).toBeTruthy();
  });
});
