import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeAuth } from "../../auth/fake";
import { FakeCloud } from "../../cloud/fake";
import { fakeAccount } from "../../test/fakeAccount";
import { renderInSettingsHost } from "../../test/settingsHost";
import { MAX_IMAGE_BYTES } from "./common";
import { NotificationsSection, PersonalSection } from "./PersonalSection";

const picture = (size: number) => {
  const file = new File(["x"], "me.png", { type: "image/png" });
  Object.defineProperty(file, "size", { value: size });
  return file;
};

let fetchSpy: { mock: { calls: unknown[][] }; mockResolvedValue(value: Response): unknown };
beforeEach(() => {
  fetchSpy = vi.spyOn(globalThis, "fetch").mockResolvedValue(new Response(null, { status: 200 }));
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

function personal(cloud = new FakeCloud(), auth = new FakeAuth()) {
  cloud.on("user:generateImageUploadUrl", { url: "https://upload.example/put", key: "k1" });
  const account = fakeAccount(auth);
  renderInSettingsHost(<PersonalSection />, { cloud, account });
  return { cloud, account };
}
const mutations = (cloud: FakeCloud) => cloud.calls.filter((c) => c.kind === "mutation").map((c) => [c.name, c.args]);

describe("the personal account", () => {
  it("uploads a picture of exactly 10 MB with its type and stores its address on the image host", async () => {
    const { cloud } = personal();
    await userEvent.upload(await screen.findByLabelText("Upload image"), picture(MAX_IMAGE_BYTES));
    await waitFor(() => expect(mutations(cloud)).toHaveLength(2));
    expect(mutations(cloud)).toEqual([
      ["user:generateImageUploadUrl", {}],
      ["user:updateImage", { image: "https://images.example/k1" }],
    ]);
    const [url, init] = fetchSpy.mock.calls[0] as [string, RequestInit];
    expect([url, init.method, (init.headers as Record<string, string>)["Content-Type"]]).toEqual(["https://upload.example/put", "PUT", "image/png"]);
  });

  it("refuses one byte more before asking for an upload address", async () => {
    const { cloud } = personal();
    await userEvent.upload(await screen.findByLabelText("Upload image"), picture(MAX_IMAGE_BYTES + 1));
    expect(await screen.findByText("File size exceeds 10MB. Please upload a smaller image.")).toBeTruthy();
    expect(mutations(cloud)).toEqual([]);
  });

  it("reports a refused upload", async () => {
    fetchSpy.mockResolvedValue(new Response(null, { status: 403 }));
    const { cloud } = personal();
    await userEvent.upload(await screen.findByLabelText("Upload image"), picture(10));
    expect(await screen.findByText("Failed to upload image")).toBeTruthy();
    expect(mutations(cloud).map(([name]) => name)).toEqual(["user:generateImageUploadUrl"]);
  });

  it("offers Update only for a trimmed, changed, non-empty name, and reports a refusal", async () => {
    const auth = new FakeAuth();
    personal(undefined, auth);
    const name = await screen.findByRole("textbox", { name: "Name" });
    // The field shows before the session's user arrives; the comparisons below are against the stored name.
    await waitFor(() => expect((name as HTMLInputElement).value).toBe("Test User"));
    expect(screen.queryByRole("button", { name: "Update" })).toBeNull();
    await userEvent.clear(name);
    await userEvent.type(name, "   ");
    expect(screen.queryByRole("button", { name: "Update" })).toBeNull();
    await userEvent.type(name, "Test User ");
    expect(screen.queryByRole("button", { name: "Update" })).toBeNull();
    await userEvent.type(name, "2");
    await userEvent.click(screen.getByRole("button", { name: "Update" }));
    expect(auth.calls.filter((c) => c.method === "updateUser").map((c) => c.input)).toEqual([{ name: "Test User 2" }]);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Update" })).toBeNull());

    auth.script("updateUser", () => ({ data: null, error: { message: "no" } }));
    await userEvent.type(name, "3");
    await userEvent.click(screen.getByRole("button", { name: "Update" }));
    expect(await screen.findByText("Failed to update name")).toBeTruthy();
  });

  it("logs out through the session's sign-out", async () => {
    const { account } = personal();
    await userEvent.click(await screen.findByRole("button", { name: "Log out" }));
    expect(account.signOuts).toBe(1);
    expect((screen.getByRole("textbox", { name: "Email address" }) as HTMLInputElement).readOnly).toBe(true);
  });
});

describe("the notification preferences", () => {
  it("defaults each to all, sends one change and shows it at once", async () => {
    const cloud = new FakeCloud().on("settings:get", { notificationPreferences: { "product-updates": "major" } }).on("settings:update", null);
    renderInSettingsHost(<NotificationsSection />, { cloud });
    const checked = async (group: string, label: string) =>
      ((await screen.findByRole("radiogroup", { name: group })).querySelector(`input[aria-label="${label}"]`) as HTMLInputElement).checked;
    expect(await checked("Product updates", "Major only")).toBe(true);
    expect(await checked("Agent reports", "Always")).toBe(true);
    expect(await checked("Agent questions", "Always")).toBe(true);
    const questions = screen.getByRole("radiogroup", { name: "Agent questions" });
    await userEvent.click(questions.querySelector('input[aria-label="Off"]') as HTMLInputElement);
    expect(mutations(cloud)).toEqual([["settings:update", { value: { notificationPreferences: { "agent-ask": "off" } } }]]);
    expect(await checked("Agent questions", "Off")).toBe(true);
    expect(await checked("Product updates", "Major only")).toBe(true);
  });
});
