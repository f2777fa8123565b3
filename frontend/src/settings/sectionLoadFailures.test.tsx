import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";
import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ConnectorsSection } from "../agents/connectors/ConnectorsSection";
import { FakeCloud } from "../cloud/fake";
import { MemoriesSection } from "../memories/MemoriesSection";
import { SkillsSection } from "../skills/SkillsSection";
import { renderInSettingsHost } from "../test/settingsHost";
import { MembersSection } from "./account/MembersSection";
import { defaultAiSetup, useAiSetupStore } from "./aiSetup";
import { defaultPolicies, usePoliciesStore } from "./policies";
import { usePreferencesStore } from "./preferences";
import type { LocalDatabaseOperations, SectionProps } from "./SettingsHost";
import { StorageSection } from "./storage/StorageSection";

const props: SectionProps = { newItem: false, open: () => {} };
const local: LocalDatabaseOperations = {
  list: async () => [],
  syncToCloud: async () => ({ skipped: 0, finalized: true }),
  convertToLocal: async () => ({ id: "l", path: "/x", skipped: 0, finalize: async () => {} }),
  exportBundle: async () => new Uint8Array(),
};

// Each section's first read fails with the cloud's own words; once the cloud answers, Try again shows the section.
const CASES: { section: string; node: ReactNode; fails: string; answer: unknown; title: string; shows: () => HTMLElement; host?: { local: LocalDatabaseOperations } }[] = [
  { section: "skills", node: <SkillsSection {...props} />, fails: "skills:getMany", answer: [{ id: "c1", label: "Claim drafting", files: [] }], title: "Skills could not be loaded", shows: () => screen.getByRole("listitem", { name: "Claim drafting" }) },
  { section: "memories", node: <MemoriesSection {...props} />, fails: "memories:getMany", answer: [{ _id: "m1", name: "Claim style" }], title: "Memories could not be loaded", shows: () => screen.getByRole("listitem", { name: "Claim style" }) },
  {
    section: "connectors",
    node: <ConnectorsSection />,
    fails: "connectors:getMany",
    answer: [{ _id: "k1", name: "Docs", slug: "docs", url: "https://docs.example/mcp", enabled: true, auth: { kind: "none" } }],
    title: "Connectors could not be loaded",
    shows: () => screen.getByRole("listitem", { name: "Docs" }),
  },
  {
    section: "members",
    node: <MembersSection />,
    fails: "organization:getMembers",
    answer: [{ _id: "m1", name: "Ann", email: "ann@example.com", role: "admin", user: "u2" }],
    title: "Members could not be loaded",
    shows: () => screen.getByRole("listitem", { name: "Ann" }),
  },
  {
    section: "storage",
    node: <StorageSection {...props} />,
    fails: "databases:getMany",
    answer: [{ _id: "c1", name: "Cells", metadata: {}, access: [{ user: "user_fake_1", permission: "full-access" }] }],
    title: "Databases could not be listed",
    shows: () => screen.getByRole("button", { name: "Download" }),
    host: { local },
  },
];

beforeEach(() => {
  usePoliciesStore.setState({ policies: defaultPolicies(), source: "backend" });
  // Stored here, so the storage section offers to download the cloud's databases.
  usePreferencesStore.setState({ storageChoice: true, syncChoices: { skills: { read: true }, memories: { read: true }, connectors: { read: true } } });
  useAiSetupStore.setState({ loaded: true, setup: defaultAiSetup() });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("a settings section whose list cannot be read", () => {
  it.each(CASES)("$section: says why with Try again, and shows the list once the cloud answers", async ({ node, fails, answer, title, shows, host }) => {
    let failing = true;
    const cloud = new FakeCloud().on(fails, () => {
      if (failing) throw new Error("The backend is unreachable.");
      return answer;
    });
    renderInSettingsHost(node, { cloud, ...host });
    const alert = await screen.findByRole("alert");
    expect(within(alert).getByText(title)).toBeTruthy();
    expect(within(alert).getByText("The backend is unreachable.")).toBeTruthy();
    failing = false;
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await vi.waitFor(() => expect(shows()).toBeTruthy());
    expect(screen.queryByText(title)).toBeNull();
  });
});
