// @vitest-environment node
import { describe, expect, it } from "vitest";
import { defaultAiSetup } from "./aiSetup";
import { connectedProviders, storesLocally, syncAccess } from "./decisions";
import { defaultPolicies, type PolicyMode } from "./policies";

describe("where new items are stored", () => {
  it.each<[PolicyMode, boolean | null, boolean]>([
    ["forbidden", true, false],
    ["enforced", false, true],
    ["enforced", null, true],
    ["disabled", true, true],
    ["enabled", false, false],
    ["disabled", null, false],
    ["enabled", null, true],
  ])("mode %s with the choice %s stores here: %s", (mode, choice, expected) => {
    expect(storesLocally(mode, choice)).toBe(expected);
  });
});

describe("the sync access of a kind", () => {
  // [read policy, write policy, read choice, write choice, storage mode, storage choice] -> access
  it.each<[PolicyMode, PolicyMode, boolean | undefined, boolean | undefined, PolicyMode, boolean | null, { read: boolean; write: boolean }]>([
    // Without choices both follow the opposite of the storage decision.
    ["disabled", "disabled", undefined, undefined, "disabled", null, { read: true, write: true }],
    ["disabled", "disabled", undefined, undefined, "enabled", null, { read: false, write: false }],
    ["disabled", "disabled", undefined, undefined, "disabled", true, { read: false, write: false }],
    // The user's choices win over the fallback.
    ["disabled", "disabled", true, false, "enforced", null, { read: true, write: false }],
    ["disabled", "disabled", false, true, "disabled", null, { read: false, write: false }],
    // Fixed policies win over the choices.
    ["enforced", "disabled", false, undefined, "enabled", null, { read: true, write: false }],
    ["disabled", "enforced", true, false, "disabled", null, { read: true, write: true }],
    ["forbidden", "enforced", true, true, "disabled", false, { read: false, write: false }],
    ["disabled", "forbidden", true, true, "disabled", null, { read: true, write: false }],
  ])("read %s, write %s, chosen %s/%s, storage %s/%s", (read, write, readChoice, writeChoice, mode, storageChoice, expected) => {
    const policies = { ...defaultPolicies(), readSkills: read, writeSkills: write, localStorageMode: mode };
    expect(syncAccess(policies, "skills", { read: readChoice, write: writeChoice }, storageChoice)).toEqual(expected);
  });

  it("reads each kind's own policy fields", () => {
    const policies = { ...defaultPolicies(), readMemories: "forbidden" as const, writeConnectors: "forbidden" as const };
    expect(syncAccess(policies, "memories", undefined, null)).toEqual({ read: false, write: false });
    expect(syncAccess(policies, "connectors", undefined, null)).toEqual({ read: true, write: false });
    expect(syncAccess(policies, "skills", undefined, null)).toEqual({ read: true, write: true });
  });
});

describe("connected own providers", () => {
  it("count none while the organisation forbids custom providers", () => {
    const setup = { ...defaultAiSetup(), connected: ["openai-key", "claude-cli"] };
    expect(connectedProviders(setup, { ...defaultPolicies(), customProviders: "forbidden" })).toEqual([]);
    expect(connectedProviders(setup, defaultPolicies())).toEqual(["openai-key", "claude-cli"]);
  });
});
