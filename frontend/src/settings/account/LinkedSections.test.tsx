import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeAuth } from "../../auth/fake";
import { FakeCloud } from "../../cloud/fake";
import { fakeAccount } from "../../test/fakeAccount";
import { renderInSettingsHost } from "../../test/settingsHost";
import { AuthenticationSection, ConnectedAppsSection, consentIcon, deviceLine, DevicesSection } from "./LinkedSections";
import { providerSummary } from "../../agents/harness/setup/deviceReport";

beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

const google = { id: "a1", providerId: "google", accountId: "g1" };
const apple = { id: "a2", providerId: "apple", accountId: "p1" };

describe("the authentication section", () => {
  function show(auth: FakeAuth) {
    const account = fakeAccount(auth);
    renderInSettingsHost(<AuthenticationSection />, { account });
    return account;
  }

  it("keeps the only linked account from being disconnected, and links another through the browser", async () => {
    const account = show(new FakeAuth().script("listAccounts", () => ({ data: [google], error: null })));
    const row = within(await screen.findByRole("group", { name: "Google" }));
    expect((row.getByRole("button", { name: "Disconnect" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(within(screen.getByRole("group", { name: "Apple" })).getByRole("button", { name: "Connect" }));
    expect(account.opened).toEqual(["https://web.example/library?settings=authentication"]);
  });

  it("unlinks one of two accounts and reads the list again", async () => {
    let linked = [google, apple];
    const auth = new FakeAuth()
      .script("listAccounts", () => ({ data: linked, error: null }))
      .script("unlinkAccount", () => ((linked = [apple]), { data: { status: true }, error: null }));
    show(auth);
    await userEvent.click(within(await screen.findByRole("group", { name: "Google" })).getByRole("button", { name: "Disconnect" }));
    expect(auth.calls.find((c) => c.method === "unlinkAccount")?.input).toEqual({ providerId: "google", accountId: "g1" });
    expect(await within(screen.getByRole("group", { name: "Google" })).findByRole("button", { name: "Connect" })).toBeTruthy();
    expect((within(screen.getByRole("group", { name: "Apple" })).getByRole("button", { name: "Disconnect" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("fails without a list", async () => {
    show(new FakeAuth().script("listAccounts", () => ({ data: null, error: {} })));
    expect(await screen.findByText("listAccounts failed")).toBeTruthy();
  });
});

describe("the connected apps", () => {
  it.each([
    ["ChatGPT Connector", "openai"],
    ["my OpenAI tool", "openai"],
    ["anthropic", "claude"],
    ["Claude Desktop", "claude"],
    ["Zapier", "generic"],
  ])("gives %s the %s icon", (name, icon) => expect(consentIcon(name)).toBe(icon));

  it("drops a revoked app at once and brings it back when the backend refuses", async () => {
    let refuse = true;
    const cloud = new FakeCloud()
      .on("consents:getMany", [{ _id: "c1", clientName: "ChatGPT Connector", createdAt: Date.UTC(2026, 0, 5) }])
      .on("consents:revoke", () => {
        if (refuse) throw new Error("");
        return null;
      });
    renderInSettingsHost(<ConnectedAppsSection />, { cloud });
    const revoke = async () => userEvent.click(within(await screen.findByRole("listitem", { name: "ChatGPT Connector" })).getByRole("button", { name: "Revoke" }));
    await revoke();
    expect(await screen.findByText("Failed to revoke access. Please try again.")).toBeTruthy();
    refuse = false;
    await revoke();
    expect(await screen.findByText("No connected applications")).toBeTruthy();
    expect(cloud.calls.filter((c) => c.name === "consents:revoke").map((c) => c.args)).toEqual([{ consentId: "c1" }, { consentId: "c1" }]);
  });
});

describe("the devices", () => {
  const hour = 3_600_000;
  const now = Date.UTC(2026, 5, 1, 12);

  it.each([
    ["an offline device with a signed-out Claude", { online: false, since: now - 3 * hour, providers: [{ provider: "claude-cli", state: "signedOut", accounts: [] }] }, "Last seen 3 hours ago, Claude not signed in"],
    ["an online device with nothing", { online: true, since: now, providers: [] }, "Online, Nothing connected"],
  ])("reads %s", (_, device, line) => expect(deviceLine({ _id: "d", ...device }, now)).toBe(line));

  it.each([
    ["one account on its plan", [{ provider: "claude-cli", state: "ready", accounts: [{ label: "a@x", plan: "max" }] }], "Claude (Max subscription)"],
    [
      "two accounts on the same plan by their labels",
      [{ provider: "claude-cli", state: "ready", accounts: [{ label: "a@x", plan: "pro" }, { label: "b@x", plan: "pro" }] }],
      "Claude (a@x), Claude (b@x)",
    ],
    ["no accounts: the provider's plan", [{ provider: "codex-cli", state: "ready", plan: "plus", accounts: [] }], "ChatGPT (Plus subscription)"],
    ["a key without detail", [{ provider: "gemini-key", state: "ready", accounts: [] }], "Gemini API key"],
    [
      "ready before signed out",
      [
        { provider: "claude-cli", state: "signedOut" },
        { provider: "openai-key", state: "ready" },
      ],
      "OpenAI API key",
    ],
    ["an outdated coding agent", [{ provider: "codex-cli", state: "outdated" }], "Codex needs an update"],
    ["a report that is not a list", "garbage", "Nothing connected"],
  ])("summarises %s", (_, report, text) => expect(providerSummary(report)).toBe(text));

  it("removes a device, and says so when there are none", async () => {
    const devices = [{ _id: "d1", name: "laptop", platform: "linux", online: true, providers: [] }];
    const cloud = new FakeCloud().on("devices:getMany", () => devices).on("devices:remove", () => {
      throw new Error("");
    });
    renderInSettingsHost(<DevicesSection />, { cloud });
    await userEvent.click(within(await screen.findByRole("listitem", { name: "laptop" })).getByRole("button", { name: "Remove" }));
    expect(await screen.findByText("Failed to remove the device. Please try again.")).toBeTruthy();
    expect(screen.getByRole("listitem", { name: "laptop" })).toBeTruthy();
    cloud.on("devices:remove", null);
    await userEvent.click(within(screen.getByRole("listitem", { name: "laptop" })).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(screen.getByText("No devices yet")).toBeTruthy());
    expect(cloud.calls.filter((c) => c.name === "devices:remove").map((c) => c.args)).toEqual([{ device: "d1" }, { device: "d1" }]);
  });
});
