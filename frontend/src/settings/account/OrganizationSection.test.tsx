import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeAuth } from "../../auth/fake";
import { FakeCloud } from "../../cloud/fake";
import { fakeAccount } from "../../test/fakeAccount";
import { renderInSettingsHost } from "../../test/settingsHost";
import { OrganizationSection } from "./OrganizationSection";

const MEMBERS = [
  { _id: "m1", userId: "user_fake_1", name: "Test User", role: "owner" },
  { _id: "m2", userId: "bob", name: "Bob", role: "member" },
];

function backend() {
  return new FakeCloud()
    .on("organization:get", { _id: "org_fake_1", name: "Test organization", slug: "test-org", role: "owner" })
    .on("organization:getMembers", MEMBERS)
    .on("cleanups:get", null);
}
const mutations = (cloud: FakeCloud) => cloud.calls.filter((c) => c.kind === "mutation").map((c) => [c.name, c.args]);

function show({ cloud = backend(), role = "owner", path = "/", auth = new FakeAuth() } = {}) {
  const out = renderInSettingsHost(<OrganizationSection />, { cloud, role, account: fakeAccount(auth) }, path);
  return { cloud, auth, ...out };
}

beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the organisation account", () => {
  it.each([
    ["owner", true],
    ["admin", true],
    ["member", false],
    ["billing", false],
  ])("lets a %s change the logo and name: %s", async (role, allowed) => {
    show({ role });
    await screen.findByRole("textbox", { name: "Name" });
    expect(screen.queryByLabelText("Upload logo") !== null).toBe(allowed);
    expect(screen.queryByText("Only organization admins can change the name and logo") === null).toBe(allowed);
    expect((screen.getByRole("textbox", { name: "Name" }) as HTMLInputElement).disabled).toBe(!allowed);
    expect(screen.queryByRole("group", { name: "Danger zone" }) !== null).toBe(role === "owner");
  });

  it("refuses a logo over 10 MB before asking for an upload address", async () => {
    const { cloud } = show();
    const logo = new File(["x"], "logo.gif", { type: "image/gif" });
    Object.defineProperty(logo, "size", { value: 10_485_761 });
    await userEvent.upload(await screen.findByLabelText("Upload logo"), logo);
    expect(await screen.findByText("File size exceeds 10MB. Please upload a smaller image.")).toBeTruthy();
    expect(mutations(cloud)).toEqual([]);
  });

  it("renames through the sign-in client and reports a refusal", async () => {
    const auth = new FakeAuth();
    show({ auth });
    const name = await screen.findByRole("textbox", { name: "Name" });
    await userEvent.type(name, " 2");
    await userEvent.click(screen.getByRole("button", { name: "Update" }));
    expect(auth.calls.filter((c) => c.method === "organization.update").map((c) => c.input)).toEqual([
      { data: { name: "Test organization 2" }, organizationId: "org_fake_1" },
    ]);
    auth.script("organization.update", () => ({ data: null, error: { message: "no" } }));
    await userEvent.type(name, "3");
    await userEvent.click(screen.getByRole("button", { name: "Update" }));
    expect(await screen.findByText("Failed to update organization name")).toBeTruthy();
  });

  it("copies the slug and marks it copied for two seconds", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    show();
    const button = await screen.findByRole("button", { name: "Copy slug" });
    vi.useFakeTimers();
    await act(async () => void fireEvent.click(button));
    expect(writeText).toHaveBeenCalledWith("test-org");
    expect(screen.getByRole("button", { name: "Copy slug" }).textContent).toBe("Copied");
    act(() => void vi.advanceTimersByTime(1_990));
    expect(screen.getByRole("button", { name: "Copy slug" }).textContent).toBe("Copied");
    act(() => void vi.advanceTimersByTime(20));
    expect(screen.getByRole("button", { name: "Copy slug" }).textContent).toBe("Copy");
  });

  it("asks for a member before requesting a transfer of ownership", async () => {
    const { cloud } = show();
    await userEvent.click(await screen.findByRole("button", { name: "Transfer ownership" }));
    const dialog = within(screen.getByRole("dialog", { name: "Transfer ownership" }));
    expect(dialog.getAllByRole("option").map((o) => o.textContent)).toEqual(["Select a member", "Bob"]);
    await userEvent.click(dialog.getByRole("button", { name: "Transfer" }));
    expect(dialog.getByText("Please select a member to transfer ownership to.")).toBeTruthy();
    await userEvent.selectOptions(dialog.getByRole("combobox", { name: "Select a member" }), "m2");
    await userEvent.click(dialog.getByRole("button", { name: "Transfer" }));
    expect(await screen.findByText("Please check your email")).toBeTruthy();
    expect(mutations(cloud)).toEqual([["organization:requestTransferOwnership", { member: "m2" }]]);
  });

  it.each<[{ status: string; scheduledAt?: number } | null, string]>([
    [null, "Delete organization"],
    [{ status: "pending", scheduledAt: Date.UTC(2026, 0, 2, 9, 30) }, "This organization is scheduled for deletion"],
    [{ status: "running" }, "This organization is being deleted"],
  ])("shows the deletion state %j", async (cleanup, heading) => {
    const cloud = backend().on("cleanups:get", cleanup);
    show({ cloud });
    expect(await screen.findByText(heading)).toBeTruthy();
    if (cleanup?.status === "pending") {
      const at = new Date(cleanup.scheduledAt as number);
      expect(screen.getByText(`The organization will be deleted on ${at.toLocaleDateString()} at ${at.toLocaleTimeString()}.`)).toBeTruthy();
      await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
      expect(mutations(cloud)).toEqual([["organization:cancelDeletion", {}]]);
    }
    if (cleanup === null) {
      await userEvent.click(screen.getByRole("button", { name: "Delete" }));
      await userEvent.click(screen.getByRole("button", { name: "Delete organization" }));
      expect(await screen.findByText("We've sent you an email to confirm the deletion of your organization.")).toBeTruthy();
      expect(mutations(cloud)).toEqual([["organization:requestDeletion", {}]]);
    }
  });
});

describe("the confirmation links", () => {
  it("schedules the deletion once per token and clears the parameter at once", async () => {
    const cloud = backend().on("organization:scheduleDeletion", null);
    const { router } = show({ cloud, path: "/?settings=organization-account&delete-organization=T1" });
    await waitFor(() => expect(router.state.location.search).toBe("?settings=organization-account"));
    expect(mutations(cloud)).toEqual([["organization:scheduleDeletion", { token: "T1" }]]);
    await act(() => router.navigate("/?settings=organization-account&delete-organization=T1"));
    await waitFor(() => expect(router.state.location.search).toBe("?settings=organization-account"));
    expect(mutations(cloud)).toHaveLength(1);
  });

  it("transfers ownership once with the token and member, clearing both", async () => {
    const cloud = backend().on("organization:transferOwnership", () => {
      throw new Error("The link has expired");
    });
    const { router } = show({ cloud, path: "/?settings=organization-account&transfer-ownership-to=m2&token=X9" });
    expect(await screen.findByText("The link has expired")).toBeTruthy();
    expect(router.state.location.search).toBe("?settings=organization-account");
    expect(mutations(cloud)).toEqual([["organization:transferOwnership", { token: "X9", member: "m2" }]]);
  });
});
