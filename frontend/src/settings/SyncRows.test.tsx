import { beforeEach, describe, expect, it, vi } from "vitest";
import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { renderInSettingsHost } from "../test/settingsHost";
import { defaultPolicies, usePoliciesStore, type Policies } from "./policies";
import { usePreferencesStore } from "./preferences";
import { SyncRows } from "./SyncRows";
import { transferResult, TransferRows, type TransferCounts, type TransferWords } from "./TransferRows";

const SKILLS: TransferWords = { noun: "skill", plural: "skills", detail: " with their files", skipReason: "a skill of that name" };

function policies(change: Partial<Policies>) {
  usePoliciesStore.setState({ policies: { ...defaultPolicies(), ...change }, source: "backend" });
}
const toggle = (name: string) => screen.getByRole("switch", { name }) as HTMLInputElement;

beforeEach(() => {
  usePreferencesStore.setState({ storageChoice: null, syncChoices: {}, selection: null, thinking: {} });
  policies({});
});

describe("the sync rows", () => {
  it("show the access, store the member's choices and disable saving while reading is off", async () => {
    const { kv } = renderInSettingsHost(<SyncRows kind="memories" />);
    expect(screen.getByText("Use cloud memories on this device")).toBeTruthy();
    expect(screen.getByText("Save new and edited memories to the cloud")).toBeTruthy();
    expect([toggle("Sync memories from cloud").checked, toggle("Save memories to cloud").checked]).toEqual([true, true]);
    await userEvent.click(toggle("Sync memories from cloud"));
    expect([toggle("Sync memories from cloud").checked, toggle("Save memories to cloud").checked]).toEqual([false, false]);
    expect(toggle("Save memories to cloud").disabled).toBe(true);
    expect(JSON.parse(kv.values.get("syncChoices")!)).toEqual({ memories: { read: false } });
    expect(screen.queryByText("Set by your organization")).toBeNull();
  });

  it.each([
    ["owner", { readSkills: "forbidden" }, [true, true], "Change this setting under Policies."],
    ["admin", { readSkills: "enforced", writeSkills: "forbidden" }, [true, true], "Change these settings under Policies."],
    ["member", { writeSkills: "enforced" }, [false, true], "Only owners and admins of your organization can change it."],
    [null, { readSkills: "enforced", writeSkills: "enforced" }, [true, true], "Only owners and admins of your organization can change them."],
  ] as const)("for a %s under %j disable %j and explain", (role, fixed, disabled, text) => {
    policies(fixed);
    renderInSettingsHost(<SyncRows kind="skills" />, { role });
    expect([toggle("Sync skills from cloud").disabled, toggle("Save skills to cloud").disabled]).toEqual(disabled);
    expect(screen.getByText("Set by your organization")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(Boolean(screen.queryByRole("button", { name: "Open policies" }))).toBe(role === "owner" || role === "admin");
  });

  it("open the policies section for owners", async () => {
    policies({ writeConnectors: "forbidden" });
    const { router } = renderInSettingsHost(<SyncRows kind="connectors" />);
    expect(screen.getByText("Save new and edited connectors with their credentials to the cloud")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Open policies" }));
    expect(router.state.location.search).toBe("?settings=policies");
  });

  it("wait for the policies and the organisation", () => {
    usePoliciesStore.setState({ policies: defaultPolicies(), source: "none" });
    renderInSettingsHost(<SyncRows kind="skills" />);
    expect(screen.queryByRole("switch")).toBeNull();
  });
});

describe("the move and copy rows", () => {
  const rows = (localOnly: number, cloudOnly: number, run: () => Promise<TransferCounts>) =>
    renderInSettingsHost(<TransferRows kind="skills" words={SKILLS} localOnly={localOnly} cloudOnly={cloudOnly} move={run} copy={run} />);

  it("offer moving while saving is allowed and copying while syncing is off", () => {
    rows(2, 1, vi.fn());
    expect(screen.getByText("2 skills only on this device")).toBeTruthy();
    expect(
      screen.getByText("Cloud agents and other devices cannot use them. Moving uploads them with their files and removes the copies on this device."),
    ).toBeTruthy();
    expect(screen.queryByText("1 skill is stored in the cloud")).toBeNull();
  });

  it("offer copying with its texts, and hide a row with nothing to do", () => {
    usePreferencesStore.setState({ syncChoices: { skills: { read: false } } });
    rows(0, 1, vi.fn());
    expect(screen.getByText("1 skill is stored in the cloud")).toBeTruthy();
    expect(
      screen.getByText("Agents on this device do not use it while syncing skills from the cloud is off. Copying brings it over with their files."),
    ).toBeTruthy();
    expect(screen.getByRole("button", { name: "Copy to this device" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Move to cloud" })).toBeNull();
  });

  it.each([
    ["a success", { written: 2, skipped: 1, failed: 0 }, "status", "2 skills moved. 1 skipped, because a skill of that name is already in the cloud."],
    ["some failures", { written: 2, skipped: 1, failed: 1 }, "alert", "2 skills moved. 1 skipped, because a skill of that name is already in the cloud. 1 could not be moved."],
    ["one, nothing skipped", { written: 1, skipped: 0, failed: 0 }, "status", "1 skill moved."],
  ])("report %s", async (_, counts, role, text) => {
    let finish: (counts: TransferCounts) => void = () => {};
    rows(3, 0, () => new Promise((resolve) => (finish = resolve)));
    await userEvent.click(screen.getByRole("button", { name: "Move to cloud" }));
    expect((screen.getByRole("button", { name: "Moving..." }) as HTMLButtonElement).disabled).toBe(true);
    finish(counts);
    expect((await screen.findByRole(role)).textContent).toBe(text);
  });

  it("word a copy's outcome as copied here", () => {
    expect(transferResult("copy", { written: 3, skipped: 2, failed: 1 }, SKILLS)).toEqual({
      text: "3 skills copied. 2 skipped, because a skill of that name is already here. 1 could not be copied.",
      error: true,
    });
  });

  it.each([
    ["without a message", new Error(""), "Failed to copy skills."],
    ["with a message", new Error("quota reached"), "quota reached"],
  ])("report an exception %s", async (_, error, text) => {
    usePreferencesStore.setState({ syncChoices: { skills: { read: false } } });
    rows(0, 2, () => Promise.reject(error));
    await userEvent.click(screen.getByRole("button", { name: "Copy to this device" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(text));
  });
});
