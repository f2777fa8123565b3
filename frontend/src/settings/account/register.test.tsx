import { beforeEach, describe, expect, it, vi } from "vitest";
import { screen } from "@testing-library/react";
import { FakeCloud } from "../../cloud/fake";
import { fakeAccount } from "../../test/fakeAccount";
import { renderInSettingsHost } from "../../test/settingsHost";
import { defaultPolicies, usePoliciesStore } from "../policies";
import { SettingsOverlay } from "../SettingsOverlay";

beforeEach(() => {
  usePoliciesStore.setState({ policies: { ...defaultPolicies(), appsAvailable: true }, source: "backend" });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("the dialog's account and organisation sections", () => {
  it.each([
    ["menu", "Manage your personal details"],
    ["notifications", "Customize your notification settings to stay informed without being overwhelmed."],
    ["authentication", "Manage how you sign in to your account."],
    ["connected-apps", "When you grant access to third-party applications, they will appear here."],
    ["devices", "Install the Zentrova desktop app to run agents on a plan you already pay for."],
    ["appearance", "Customize the look and feel of your app"],
    ["models", "Connect a provider and choose the model your agents run on."],
    ["organization-account", "Change the settings for your organization"],
    ["members", "Manage organization members, set access levels, and invite new users."],
    ["api-key", "Your API key is being generated..."],
    ["apps", "No apps in this organization yet."],
  ])("opens %s", async (section, text) => {
    renderInSettingsHost(<SettingsOverlay />, { cloud: new FakeCloud(), account: fakeAccount() }, `/?settings=${section}`);
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it("shows the sections that act on the account only with the session's services", async () => {
    renderInSettingsHost(<SettingsOverlay />, { cloud: new FakeCloud() }, "/?settings=personal-account");
    await screen.findByRole("dialog");
    expect(screen.queryByText("Manage your personal details")).toBeNull();
  });
});
