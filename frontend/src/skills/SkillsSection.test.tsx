import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeCloud } from "../cloud/fake";
import { defaultPolicies, usePoliciesStore } from "../settings/policies";
import { usePreferencesStore } from "../settings/preferences";
import { fakeSkillFiles } from "../test/fakeSkillFiles";
import { memoryStore } from "../test/memoryStore";
import { renderInSettingsHost } from "../test/settingsHost";
import { installDeviceSkillStore } from "./deviceSkills";
import { createDeviceSkillStore } from "./deviceStore";
import { SkillsSection } from "./SkillsSection";
import { useActiveOrganizationStore } from "../session/activeOrganization";

function setup({ cloudRows = [] as Record<string, unknown>[], read = true, write = true } = {}) {
  const kv = memoryStore();
  const files = fakeSkillFiles();
  const store = createDeviceSkillStore({ kv, files, organization: () => "org_1" });
  installDeviceSkillStore(kv, store);
  usePreferencesStore.setState({ syncChoices: { skills: { read, write } } });
  let next = 0;
  const cloud = new FakeCloud()
    .on("skills:getMany", () => cloudRows)
    .on("skills:insert", (args: Record<string, unknown>) => {
      const id = `cloud_new_${++next}`;
      cloudRows.push({ id, label: args.label, files: [], permission: "full-access" });
      return id;
    })
    .on("skills:duplicate", () => "cloud_dup")
    .on("skills:readFile", () => ({ text: "" }))
    .on("settings:update", null);
  const render = (newItem = false) => renderInSettingsHost(<SkillsSection newItem={newItem} open={() => {}} />, { kv, cloud });
  return { kv, files, store, cloud, render };
}

const row = (label: string) => screen.findByRole("listitem", { name: label });
async function menuItem(label: string, item: string) {
  await userEvent.click(within(await row(label)).getByRole("button", { name: `More for ${label}` }));
  await userEvent.click(screen.getByRole("menuitem", { name: item }));
}

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  usePoliciesStore.setState({ policies: defaultPolicies(), source: "backend" });
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => warn.mockRestore());

describe("the skills list", () => {
  it("shows built-ins, then cloud rows, then device skills, with their badges", async () => {
    const { store, render } = setup({
      cloudRows: [
        { id: "c1", label: "Team", user: "u1", access: [{ user: "u1" }, { group: "g1" }], permission: "full-access" },
        { id: "c2", label: "", user: "u1", access: [{ user: "u1" }], permission: "read-only" },
      ],
    });
    await store.create({ label: "Mine", description: "", instructions: "" });
    render();
    const items = await screen.findAllByRole("listitem");
    expect(items.map((i) => i.getAttribute("aria-label"))).toEqual([
      "Infringement Detection", "Freedom-to-Operate", "Infringement Claim Charting", "Novelty Claim Charting",
      "Inventive Step Claim Charting", "Essentiality Claim Charting", "Paper Novelty Claim Charting", "Claim Interpretation",
      "Claim Interpretation (US)", "Claim Interpretation (UPC)", "Claim Interpretation (EP)", "Claim Interpretation (DE)",
      "Monitor Competitor", "Monitor Landscape", "Monitor Classifications", "Patent Classification", "Product Discovery",
      "Web Browsing", "Team", "Untitled skill", "Mine",
    ]);
    expect(within(items[0]).getByText("By Zentrova")).toBeTruthy();
    expect(within(items[0]).getByLabelText("Pinned")).toBeTruthy();
    expect(within(items[18]).getByText("Shared")).toBeTruthy();
    expect(within(items[19]).getByText("Personal")).toBeTruthy();
    expect(within(items[20]).getByText("On this device")).toBeTruthy();
    expect(screen.getByText("Skills extend your agent with domain knowledge.")).toBeTruthy();
  });

  it("lists this computer's skills once the active organisation is known, when it opened before", async () => {
    const kv = memoryStore();
    const store = createDeviceSkillStore({ kv, files: fakeSkillFiles(), organization: () => useActiveOrganizationStore.getState().organizationId });
    installDeviceSkillStore(kv, store);
    usePreferencesStore.setState({ syncChoices: { skills: { read: true, write: true } } });
    useActiveOrganizationStore.setState({ organizationId: "org_1" });
    await store.create({ label: "Mine", description: "", instructions: "" });
    // A start that is slow to learn the organisation: the settings open before it is known.
    useActiveOrganizationStore.setState({ organizationId: null });
    const cloud = new FakeCloud().on("skills:getMany", () => []).on("settings:get", null);
    renderInSettingsHost(<SkillsSection newItem={false} open={() => {}} />, { kv, cloud });
    await screen.findByRole("listitem", { name: "Web Browsing" });
    expect(screen.queryByRole("listitem", { name: "Mine" })).toBeNull();
    act(() => useActiveOrganizationStore.setState({ organizationId: "org_1" }));
    expect(await row("Mine")).toBeTruthy();
    useActiveOrganizationStore.setState({ organizationId: null });
  });

  it("hides cloud rows while reading is off, and copies them here with their files", async () => {
    const { store, cloud, render } = setup({ read: false, cloudRows: [{ id: "c1", label: "Team", files: [{ path: "SKILL.md", type: "text/markdown", size: 2 }, { path: "refs/a.md", type: "text/markdown", size: 1 }] }] });
    cloud.on("skills:readFile", (args: { path: string }) => ({ text: args.path === "SKILL.md" ? "go" : "a" }));
    render();
    await screen.findByText("1 skill is stored in the cloud");
    expect(screen.queryByRole("listitem", { name: "Team" })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Copy to this device" }));
    expect((await screen.findByRole("status")).textContent).toBe("1 skill copied.");
    const [copy] = await store.list();
    expect(copy.files.map((f) => f.path)).toEqual(["SKILL.md", "refs/a.md"]);
    expect(await store.readText(copy.id, "SKILL.md")).toBe("go");
  });

  it("moves device skills to the cloud, skipping names it already has", async () => {
    const { store, cloud, render } = setup({ cloudRows: [{ id: "c1", label: " beta ", files: [] }] });
    for (const label of ["Alpha", "Beta", "Gamma"]) await store.create({ label, description: "", instructions: label });
    const pinned = (await store.list())[0];
    await store.update(pinned.id, { pinned: true });
    render();
    await userEvent.click(await screen.findByRole("button", { name: "Move to cloud" }));
    expect((await screen.findByRole("status")).textContent).toBe("2 skills moved. 1 skipped, because a skill of that name is already in the cloud.");
    expect((await store.list()).map((s) => s.label)).toEqual(["Beta"]);
    expect(cloud.calls.filter((c) => c.name === "skills:insert").map((c) => c.args.instructions)).toEqual(["Alpha", "Gamma"]);
    expect(cloud.calls.find((c) => c.name === "settings:update")!.args).toEqual({
      value: { pinnedSkills: ["infringement-detection", "freedom-to-operate", "cloud_new_1"] },
    });
  });

  it.each([
    ["in the cloud while saving there is allowed", true],
    ["here while it is not", false],
  ])("customizes a pinned built-in %s and pins the copy", async (_, write) => {
    const { store, cloud, render } = setup({ write });
    render();
    await menuItem("Infringement Detection", "Customize");
    if (write) {
      await waitFor(() => expect(cloud.calls.some((c) => c.name === "settings:update")).toBe(true));
      const dup = cloud.calls.find((c) => c.name === "skills:duplicate")!.args;
      expect(dup).toMatchObject({ label: "Infringement Detection (Custom)", icon: "flag" });
      expect(cloud.calls.find((c) => c.name === "settings:update")!.args).toEqual({
        value: { pinnedSkills: ["infringement-detection", "freedom-to-operate", "cloud_dup"] },
      });
    } else {
      await waitFor(async () => expect((await store.list()).map((s) => [s.label, s.pinned])).toEqual([["Infringement Detection (Custom)", true]]));
    }
    expect(await screen.findByRole("button", { name: "Back to skills" })).toBeTruthy();
  });

  it("deletes after asking, and reports failures of pins and deletes", async () => {
    const { store, cloud, render } = setup();
    await store.create({ label: "Alpha", description: "", instructions: "" });
    cloud.on("settings:update", () => {
      throw new Error("");
    });
    render();
    await menuItem("Web Browsing", "Pin");
    expect((await screen.findByRole("alert")).textContent).toBe("Failed to pin skill.");
    expect(within(await row("Web Browsing")).queryByLabelText("Pinned")).toBeNull();
    await menuItem("Alpha", "Delete");
    const dialog = screen.getByRole("alertdialog", { name: '"Alpha" and its instructions will be permanently deleted.' });
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("listitem", { name: "Alpha" })).toBeNull());
    expect(await store.list()).toEqual([]);
  });
});

describe("the skill editor", () => {
  afterEach(() => vi.useRealTimers());

  it("is read-only for built-ins", async () => {
    const { render } = setup();
    render();
    await userEvent.click(within(await row("Web Browsing")).getByRole("button", { name: "Web Browsing" }));
    expect(screen.queryByRole("textbox", { name: "Skill name" })).toBeNull();
    expect((screen.getByRole("textbox", { name: "Instructions" }) as HTMLTextAreaElement).value).toMatch(/^# Web Browsing/);
    expect(screen.queryByText("Files")).toBeNull();
  });

  it("saves a second after the last change, here when the cloud takes no skills", async () => {
    vi.useFakeTimers();
    const { store, render } = setup({ write: false });
    render(true);
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    fireEvent.change(screen.getByRole("textbox", { name: "Skill name" }), { target: { value: "Alpha" } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(600)));
    fireEvent.change(screen.getByRole("textbox", { name: "Instructions" }), { target: { value: "1. go" } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(900)));
    expect(await store.list()).toEqual([]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(200)));
    const [skill] = await store.list();
    expect(skill.label).toBe("Alpha");
    expect(await store.readText(skill.id, "SKILL.md")).toBe("1. go");
  });

  it("refuses instructions over the limit and saves the rest at once on leaving", async () => {
    const { store, render } = setup({ write: false });
    const skill = await store.create({ label: "Alpha", description: "", instructions: "old" });
    render();
    await userEvent.click(within(await row("Alpha")).getByRole("button", { name: "Alpha" }));
    await waitFor(() => expect((screen.getByRole("textbox", { name: "Instructions" }) as HTMLTextAreaElement).value).toBe("old"));
    fireEvent.change(screen.getByRole("textbox", { name: "Description" }), { target: { value: "d" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Instructions" }), { target: { value: "x".repeat(65_537) } });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Instructions" }), { key: "Escape" });
    expect((await screen.findByRole("alert")).textContent).toBe("Skill instructions are too long (maximum 65536 characters).");
    expect((await store.list())[0].description).toBe("d");
    await userEvent.type(screen.getByRole("textbox", { name: "Search icons" }), "zz");
    expect(screen.getByText("No icons found")).toBeTruthy();
    await userEvent.clear(screen.getByRole("textbox", { name: "Search icons" }));
    await userEvent.type(screen.getByRole("textbox", { name: "Search icons" }), "court{Enter}");
    await waitFor(async () => expect((await store.list())[0].icon).toBe("greek-temple"));
    expect(await store.readText(skill.id, "SKILL.md")).toBe("old");
  });

  it("writes a cloud skill's changed fields and body on leaving, then records the body's size", async () => {
    const { cloud, render } = setup({ cloudRows: [{ id: "c1", label: "Team", files: [{ path: "SKILL.md", type: "text/markdown", size: 3 }], permission: "full-access" }] });
    cloud.on("skills:readFile", { text: "old" });
    render();
    await userEvent.click(within(await row("Team")).getByRole("button", { name: "Team" }));
    await waitFor(() => expect((screen.getByRole("textbox", { name: "Instructions" }) as HTMLTextAreaElement).value).toBe("old"));
    fireEvent.change(screen.getByRole("textbox", { name: "Description" }), { target: { value: "d" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Instructions" }), { target: { value: "née" } });
    await userEvent.click(screen.getByRole("button", { name: "Back to skills" }));
    await screen.findByRole("button", { name: "Add skill" });
    expect(cloud.calls.filter((c) => c.kind === "mutation").map((c) => [c.name, c.args])).toEqual([
      ["skills:update", { skill: "c1", fields: { description: "d" } }],
      ["skills:writeFile", { skill: "c1", path: "SKILL.md", content: "née" }],
      ["skills:touch", { skill: "c1", path: "SKILL.md", size: 4 }],
    ]);
  });

  it.each([
    ["a file that cannot be read", "load", "Failed to load skill."],
    ["a save the store refuses without a message", "save", "Failed to save skill."],
  ])("reports %s", async (_, step, text) => {
    const { store, files, render } = setup({ write: false });
    const skill = await store.create({ label: "Alpha", description: "", instructions: "old" });
    if (step === "load") files.bytes.delete(`${skill.id}/SKILL.md`);
    else vi.spyOn(store, "update").mockRejectedValue(new Error(""));
    render();
    await userEvent.click(within(await row("Alpha")).getByRole("button", { name: "Alpha" }));
    if (step === "save") {
      fireEvent.change(screen.getByRole("textbox", { name: "Skill name" }), { target: { value: "Beta" } });
      fireEvent.keyDown(screen.getByRole("textbox", { name: "Skill name" }), { key: "Escape" });
    }
    expect((await screen.findByRole("alert")).textContent).toBe(text);
  });

  it("adds, uploads, describes and deletes files", async () => {
    const { store, render } = setup({ write: false });
    const skill = await store.create({ label: "Alpha", description: "", instructions: "" });
    render();
    await userEvent.click(within(await row("Alpha")).getByRole("button", { name: "Alpha" }));
    expect(await screen.findByText("Add reference material your agent reads only when the skill points it there.")).toBeTruthy();
    for (const expected of ["reference.md", "reference-2.md"]) {
      await userEvent.click(screen.getByRole("button", { name: "Add file" }));
      await userEvent.click(screen.getByRole("menuitem", { name: "New file" }));
      await screen.findByRole("button", { name: "Back to skill" });
      expect(screen.getByText(expected)).toBeTruthy();
      await userEvent.click(screen.getByRole("button", { name: "Back to skill" }));
    }
    const upload = async (name: string, size: number, as = "") => {
      await userEvent.click(screen.getByRole("button", { name: "Add file" }));
      if (as) await userEvent.type(screen.getByRole("textbox", { name: "Upload as" }), as);
      await userEvent.upload(screen.getByLabelText("Upload"), new File([new Uint8Array(size)], name, { type: "application/pdf" }));
    };
    await upload("d.md", 1, "a/b/c/d.md");
    expect((await screen.findByRole("alert")).textContent).toBe("File path may be at most 3 levels deep.");
    await upload("refs/a.pdf", 1536);
    const item = await row("refs/a.pdf");
    expect(within(item).getByText("2 KB")).toBeTruthy();
    await userEvent.type(within(item).getByRole("textbox"), "scans");
    await userEvent.tab();
    await waitFor(async () => expect((await store.list())[0].files.find((f) => f.path === "refs/a.pdf")?.description).toBe("scans"));
    await userEvent.click(within(item).getByRole("button", { name: "Delete" }));
    const dialog = screen.getByRole("alertdialog", { name: '"refs/a.pdf" will be permanently deleted from this skill.' });
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(async () => expect((await store.list())[0].files.map((f) => f.path)).toEqual(["SKILL.md", "reference-2.md", "reference.md"]));
    expect(skill.id).toMatch(/^lskl/);
  });
});

describe("sharing a skill", () => {
  it("offers Share on cloud skills only and shares through the skill's own functions", async () => {
    const { store, cloud, render } = setup({
      cloudRows: [{ id: "c1", label: "Team", user: "user_fake_1", access: [{ user: "user_fake_1", permission: "full-access" }], permission: "full-access" }],
    });
    cloud.on("organization:getMembers", []).on("skills:grantOrgAccess", null);
    await store.create({ label: "Mine", description: "", instructions: "" });
    render();
    await userEvent.click(within(await row("Mine")).getByRole("button", { name: "More for Mine" }));
    expect(screen.queryByRole("menuitem", { name: "Share" })).toBeNull();
    await userEvent.keyboard("{Escape}");
    await menuItem("Team", "Share");
    const panel = within(await screen.findByRole("dialog", { name: "Share" }));
    expect(panel.queryByRole("combobox", { name: "Share with anyone" })).toBeNull();
    await userEvent.selectOptions(panel.getByRole("combobox", { name: "Share with organization" }), "read-only");
    expect(cloud.calls.filter((c) => c.name === "skills:grantOrgAccess").map((c) => c.args)).toEqual([{ skill: "c1", permission: "read-only" }]);
  });
});
