import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeCloud } from "../cloud/fake";
import { memoryStore } from "../test/memoryStore";
import { renderInSettingsHost } from "../test/settingsHost";
import { defaultPolicies, followPolicies, usePoliciesStore, type Policies } from "./policies";
import { PoliciesSection } from "./PoliciesSection";
import type { SettingsHost } from "./SettingsHost";

let cloud: FakeCloud;
let record: Policies;
let stop = () => {};

const cloudDb = (id: string, access: unknown[] = [{ group: "org", permission: "full-access" }]) => ({ _id: id, name: id, metadata: {}, access });

function backend(change: Partial<Policies> = {}, databases: unknown[] = []) {
  record = { ...defaultPolicies(), ...change };
  cloud = new FakeCloud()
    .on("policies:get", () => record)
    .on("databases:getMany", databases)
    .on("policies:update", (args: Partial<Policies>) => {
      record = { ...record, ...args };
      cloud.changed("policies:get");
      return null;
    });
  stop = followPolicies(cloud, memoryStore());
}

async function show(host: Partial<SettingsHost> = {}) {
  renderInSettingsHost(<PoliciesSection />, { cloud, connectorPresets: async () => [{ id: "github", name: "GitHub" }], ...host });
  await screen.findByRole("radiogroup", { name: "Default storage location" });
}

const group = (name: string) => within(screen.getByRole("radiogroup", { name }));
const updates = () => cloud.calls.filter((c) => c.name === "policies:update").map((c) => c.args);

beforeEach(() => {
  usePoliciesStore.setState({ policies: defaultPolicies(), source: "none" });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  backend();
});
afterEach(() => {
  stop();
  vi.restoreAllMocks();
});

describe("the policies section", () => {
  it("offers the storage choices with their texts and writes the chosen one", async () => {
    await show();
    expect(screen.getByText("Set policies for every member of your organization.")).toBeTruthy();
    const storage = group("Default storage location");
    expect(storage.getAllByRole("radio").map((r) => r.getAttribute("aria-label"))).toEqual(["Cloud only", "Cloud", "Local", "Local only"]);
    expect(storage.getByText("Members cannot choose Cloud, and can still use Zentrova-hosted models.")).toBeTruthy();
    expect((storage.getByRole("radio", { name: "Cloud" }) as HTMLInputElement).checked).toBe(true);
    await userEvent.click(storage.getByRole("radio", { name: "Local only" }));
    expect(updates()).toEqual([{ localStorageMode: "enforced" }]);
    await waitFor(() => expect((storage.getByRole("radio", { name: "Local only" }) as HTMLInputElement).checked).toBe(true));
    expect(group("Sync skills from cloud").getAllByRole("radio").map((r) => r.getAttribute("aria-label"))).toEqual(["Always", "Members choose", "Never"]);
    expect(group("Save memories to cloud").getByText("New and edited ones stay on members' devices, and cloud ones are read-only.")).toBeTruthy();
  });

  it.each([
    ["lowering reading below writing", { writeSkills: "enforced" }, "Sync skills from cloud", "Never", { readSkills: "forbidden", writeSkills: "forbidden" }],
    ["raising writing above reading", {}, "Save memories to cloud", "Always", { readMemories: "enforced", writeMemories: "enforced" }],
    ["lowering writing alone", { readConnectors: "enforced" }, "Save connectors to cloud", "Never", { writeConnectors: "forbidden" }],
    ["raising reading alone", {}, "Sync skills from cloud", "Always", { readSkills: "enforced" }],
  ] as const)("sends one update %s", async (_, start, setting, choice, sent) => {
    backend(start);
    await show();
    await userEvent.click(group(setting).getByRole("radio", { name: choice }));
    expect(updates()).toEqual([sent]);
  });

  it("shows the backend's value after a refused update", async () => {
    cloud.on("policies:update", () => {
      throw new Error("not allowed");
    });
    await show();
    await userEvent.click(group("Custom connectors").getByRole("radio", { name: "Disable" }));
    await waitFor(() => expect(updates()).toHaveLength(1));
    expect((group("Custom connectors").getByRole("radio", { name: "Allow" }) as HTMLInputElement).checked).toBe(true);
    expect(screen.queryByText("Existing custom connectors stay on members' accounts and stop working in Zentrova.")).toBeNull();
  });

  const ALL_HOSTED = ["claude-by-zentrova", "openai-by-zentrova", "glm-by-zentrova", "qwen-by-zentrova", "deepseek-by-zentrova"];
  it.each<[string, Partial<Policies>, string]>([
    ["every hosted provider blocked", { blockedProviders: ALL_HOSTED }, "No Zentrova-hosted provider is enabled. Members can only run agents with their own provider keys."],
    ["all blocked, custom forbidden", { customProviders: "forbidden", blockedProviders: ALL_HOSTED }, "Members cannot run agents. No system provider is available and custom providers are disabled."],
    ["custom forbidden", { customProviders: "forbidden" }, "Stored keys stay on members' devices and stop working in Zentrova."],
    ["custom connectors forbidden", { customConnectors: "forbidden" }, "Existing custom connectors stay on members' accounts and stop working in Zentrova."],
  ])("warns with %s", async (_, change, text) => {
    backend(change);
    await show();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("switches hosted providers and registry connectors through their blocked lists", async () => {
    backend({ blockedProviders: ["glm-by-zentrova"] });
    await show();
    expect((screen.getByRole("switch", { name: "GLM" }) as HTMLInputElement).checked).toBe(false);
    await userEvent.click(screen.getByRole("switch", { name: "Qwen" }));
    await waitFor(() => expect((screen.getByRole("switch", { name: "Qwen" }) as HTMLInputElement).checked).toBe(false));
    await userEvent.click(screen.getByRole("switch", { name: "GLM" }));
    await userEvent.click(screen.getByRole("switch", { name: "GitHub" }));
    expect(updates()).toEqual([
      { blockedProviders: ["glm-by-zentrova", "qwen-by-zentrova"] },
      { blockedProviders: ["qwen-by-zentrova"] },
      { blockedConnectors: ["github"] },
    ]);
  });

  it("says when the connector registry is empty", async () => {
    await show({ connectorPresets: async () => [] });
    expect(screen.getByText("Connectors could not be loaded. Try again in a moment.")).toBeTruthy();
  });

  it.each([
    ["unavailable", { appsAvailable: false }, null],
    ["forbidden", { appsAvailable: true, apps: "forbidden" }, "Existing apps show a notice at their address and a tile where they are embedded. Allowing apps again brings them back."],
    ["allowed with local storage required", { appsAvailable: true, localStorageMode: "enforced" }, "Apps need cloud storage, so agents cannot build them while databases and agents stay on members' devices. Existing apps keep running."],
  ] as const)("shows apps %s", async (_, change, text) => {
    backend(change);
    await show();
    expect(Boolean(screen.queryByRole("radiogroup", { name: "Apps" }))).toBe(change.appsAvailable);
    if (text) expect(screen.getByText(text)).toBeTruthy();
  });

  it("shows members the policies with every control disabled", async () => {
    backend({ readSkills: "enforced" });
    await show({ role: "member" });
    expect(screen.getByText("Only organization owners and admins can change policies.")).toBeTruthy();
    const controls = [...screen.getAllByRole("radio"), ...screen.getAllByRole("switch")] as HTMLInputElement[];
    expect(controls.every((c) => c.disabled)).toBe(true);
    expect((group("Sync skills from cloud").getByRole("radio", { name: "Always" }) as HTMLInputElement).checked).toBe(true);
  });

  it("offers to delete the cloud databases left while local storage is required", async () => {
    backend({ localStorageMode: "enforced" }, [cloudDb("db1"), { _id: "local1", metadata: { local: true }, access: [] }]);
    await show();
    expect(screen.getByText("1 database is still stored in the Zentrova cloud. Requiring Local does not move or remove it.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Delete from cloud" }));
    const dialog = within(screen.getByRole("alertdialog", { name: "Delete cloud databases" }));
    expect(
      dialog.getByText(
        "This action cannot be undone. These databases are not copied to this device first, so every patent, product, mapping and page in them is lost.",
      ),
    ).toBeTruthy();
    await userEvent.click(dialog.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(cloud.calls.filter((c) => c.name === "databases:removeMany").map((c) => c.args)).toEqual([{ databases: ["db1"] }]);
  });
});
