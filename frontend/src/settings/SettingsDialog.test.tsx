import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { renderInSettingsHost } from "../test/settingsHost";
import { ConfirmDialog } from "../ui";
import { defaultPolicies, usePoliciesStore } from "./policies";
import { SettingsDialog } from "./SettingsDialog";
import { registerSettingsSection, useSettingsHost, type SectionProps, type SettingsHost } from "./SettingsHost";

function SkillsProbe({ newItem }: SectionProps) {
  return <p>{newItem ? "writing a new skill" : "the skills list"}</p>;
}

// A long section with a question of its own, as a section that deletes something asks first.
function AskingProbe() {
  const [asking, setAsking] = useState(false);
  return (
    <section aria-label="Asking">
      {Array.from({ length: 80 }, (_, i) => (
        <p key={i}>Line {i + 1}</p>
      ))}
      <button type="button" onClick={() => setAsking(true)}>
        Forget everything
      </button>
      {asking && <ConfirmDialog title="Forget everything?" onConfirm={() => setAsking(false)} onCancel={() => setAsking(false)} />}
    </section>
  );
}

beforeEach(() => {
  usePoliciesStore.setState({ policies: defaultPolicies(), source: "backend" });
  registerSettingsSection("skills", SkillsProbe);
  registerSettingsSection("memories", AskingProbe);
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

  it("closes with Escape, and an Escape inside a question of a section closes only the question", async () => {
    const router = show("/library?settings=memories");
    await userEvent.click(screen.getByRole("button", { name: "Forget everything" }));
    expect(screen.getByRole("alertdialog", { name: "Forget everything?" })).toBeTruthy();

    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    expect(router.state.location.search).toBe("?settings=memories");

    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(router.state.location.pathname).toBe("/library");
    expect(router.state.location.search).toBe("");
  });

  it("keeps the close button out of the part that scrolls, so a long section never takes it out of view", () => {
    show("/?settings=memories");
    const close = screen.getByRole("button", { name: "Close settings" });
    const line = screen.getByText("Line 80");
    const scrolling = line.closest("[data-settings-body]");
    expect(scrolling).not.toBeNull();
    expect(scrolling!.contains(close)).toBe(false);
    expect(close.closest('[role="dialog"]')).toBe(screen.getByRole("dialog", { name: "Settings" }));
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
