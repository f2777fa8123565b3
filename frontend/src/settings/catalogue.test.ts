// @vitest-environment node
import { describe, expect, it } from "vitest";
import { GROUP_ORDER, groupSections, searchSections, SECTIONS, sectionOfParam, visibleSections } from "./catalogue";

const M = ["owner", "admin"];

describe("the settings catalogue", () => {
  it("lists the seventeen sections in order with their texts, groups, roles and conditions", () => {
    expect(SECTIONS.map((s) => [s.id, s.label, s.description, s.group, s.roles ?? [], s.requires ?? null])).toEqual([
      ["personal-account", "Personal account", "Manage your personal information and account settings", "Account", [], null],
      ["notifications", "Notifications", "Configure notification preferences and alerts", "Account", [], null],
      ["authentication", "Authentication", "Manage the accounts you sign in with", "Account", [], null],
      ["connected-apps", "Connected apps", "Manage applications connected to your account", "Account", [], null],
      ["devices", "Devices", "Computers running the Zentrova desktop app on your account", "Account", [], null],
      ["models", "Models", "Connect AI providers and choose the model your agents run on", "Customize", [], "providers"],
      ["skills", "Skills", "Read the standard skills and write your own for your agents", "Customize", [], null],
      ["connectors", "Connectors", "Connect MCP servers whose tools your agents can use", "Customize", [], null],
      ["storage-location", "Storage location", "Choose where new databases and agents are stored", "Data controls", [], null],
      ["memories", "Memories", "Read and edit what your agents remember between conversations", "Data controls", [], null],
      ["appearance", "Appearance", "Customize theme, colors, and visual preferences", "Customize", [], null],
      ["organization-account", "Organization account", "Manage organization settings and general preferences", "Organization", [], null],
      ["members", "Members", "View and manage organization members and their roles", "Organization", [], null],
      ["audit-log", "Audit log", "View organization audit trail and activity history", "Organization", M, "auditLog"],
      ["policies", "Policies", "Set organization-wide policies and enforce them for members", "Organization", M, null],
      ["apps", "Apps", "Manage the apps built in this organization", "Organization", M, "apps"],
      ["api-key", "API key", "Manage your API key and access token", "Developer", [], null],
    ]);
    expect(GROUP_ORDER).toEqual(["Account", "Customize", "Data controls", "Organization", "Developer"]);
    expect(groupSections(SECTIONS).map((g) => g.group)).toEqual(GROUP_ORDER);
    // "appearance" sits after the data controls in the table but shows in its group.
    expect(groupSections(SECTIONS)[1].sections.map((s) => s.id)).toEqual(["models", "skills", "connectors", "appearance"]);
  });

  it.each([
    ["owner", { providers: true, auditLog: true, apps: true }, ["models", "audit-log", "policies", "apps"]],
    ["admin", { providers: true }, ["models", "policies"]],
    ["owner", {}, ["policies"]],
    ["member", { providers: true, auditLog: true, apps: true }, ["models"]],
    [null, { providers: true, auditLog: true, apps: true }, ["models"]],
  ])("shows a %s under %j the guarded sections %j", (role, offers, guarded) => {
    const shown = visibleSections(role, offers).map((s) => s.id);
    expect(shown.filter((id) => ["models", "audit-log", "policies", "apps"].includes(id))).toEqual(guarded);
    expect(shown).toContain("personal-account");
  });

  it.each([
    ["  POLIC ", ["policies"]],
    ["data controls", ["storage-location", "memories"]],
    ["mcp", ["connectors"]],
    ["api-key", ["api-key"]],
    ["audit trail", ["audit-log"]],
    ["zzz", []],
  ])("searching %j keeps %j", (text, ids) => {
    expect(searchSections(SECTIONS, text).map((s) => s.id)).toEqual(ids);
  });

  it.each([
    ["devices", { id: "devices", newItem: false }],
    ["menu", { id: "personal-account", newItem: false }],
    ["skills-new", { id: "skills", newItem: true }],
    ["", null],
    [null, null],
  ])("reads the parameter %j", (value, expected) => {
    expect(sectionOfParam(value)).toEqual(expected);
  });
});
