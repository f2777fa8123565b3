import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { renderInSettingsHost } from "../test/settingsHost";
import { defaultPolicies, usePoliciesStore } from "./policies";
import { SettingsDialog } from "./SettingsDialog";
import { registerSettingsSection, useSettingsHost, type SectionProps, type SettingsHost } from "./SettingsHost";

function SkillsProbe({ newItem }: SectionProps) {
  return <p>{newItem ? "writing a new skill" : "the skills list"}</p>;
}

beforeEach(() => {
  usePoliciesStore.setState({ policies: defaultPolicies(), source: "backend" });
  registerSettingsSection("skills", SkillsProbe);
});
afterEach(() => vi.restoreAllMocks());

function show(path: string, host: Partial<SettingsHost> = {}) {
  return renderInSettingsHost(<SettingsDialog />, host, path).router;
}

const sectionNames = () =>
  within(screen.getByRole("navigation", { name: "Settings sections" }))
    .getAllByRole("button")
    .map((b) => b.textContent);

describe("the settings dialog", () => {
  it("opens the named section, moves between sections with history pushes and closes by clearing the parameter", async () => {
    const router = show("/library?settings=devices&tab=1");
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect(within(dialog).getByRole("heading", { name: "Devices" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Devices" }).getAttribute("aria-current")).toBe("page");

    await userEvent.click(screen.getByRole("button", { name: "Notifications" }));
    expect(router.state.historyAction).toBe("PUSH");
    expect(router.state.location.search).toBe("?settings=notifications&tab=1");

    await userEvent.click(screen.getByRole("button", { name: "Close settings" }));
    expect(router.state.historyAction).toBe("PUSH");
    expect(router.state.location.search).toBe("?tab=1");
    expect(screen.queryByRole("dialog")).toBeNull();

    await act(() => router.navigate(-1));
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
  });

  it.each([
    ["menu", "Personal account", null],
    ["skills-new", "Skills", "writing a new skill"],
    ["skills", "Skills", "the skills list"],
  ])("reads ?settings=%s as the section %s", (param, section, text) => {
    show(`/?settings=${param}`);
    expect(screen.getByRole("button", { name: section }).getAttribute("aria-current")).toBe("page");
    if (text) expect(screen.getByText(text)).toBeTruthy();
  });

  it("filters the list by the search and offers guarded sections by role and condition", async () => {
    show("/?settings=devices", { role: "member" });
    expect(sectionNames()).not.toContain("Policies");
    expect(sectionNames()).toContain("Models");
    const search = screen.getByPlaceholderText("Search...");
    await userEvent.type(search, "zzz");
    expect(screen.getByText("No matches")).toBeTruthy();
    await userEvent.clear(search);
    await userEvent.type(search, "theme");
    expect(sectionNames()).toEqual(["Appearance"]);
  });

  it("adds apps for owners while the policies make them available", () => {
    usePoliciesStore.setState({ policies: { ...defaultPolicies(), appsAvailable: true }, source: "backend" });
    show("/?settings=apps");
    expect(sectionNames().slice(-3)).toEqual(["Policies", "Apps", "API key"]);
  });

  it("refuses to work outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Bare() {
      useSettingsHost();
      return null;
    }
    expect(() => render(<Bare />)).toThrow("useSettingsHost requires a SettingsHostProvider");
  });
});
