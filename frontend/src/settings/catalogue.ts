export type SettingsGroup = "Account" | "Customize" | "Data controls" | "Organization" | "Developer";
export const GROUP_ORDER: readonly SettingsGroup[] = ["Account", "Customize", "Data controls", "Organization", "Developer"];

export type OrgRole = "owner" | "admin" | "member";

/** What the host offers; sections with a condition show only when it holds. */
export interface HostOffers {
  providers?: boolean;
  auditLog?: boolean;
  apps?: boolean;
}

export interface SettingsSection {
  id: string;
  label: string;
  description: string;
  group: SettingsGroup;
  /** The organisation roles that see it; none means everybody. */
  roles?: readonly OrgRole[];
  requires?: keyof HostOffers;
  keywords: readonly string[];
}

const MANAGERS: readonly OrgRole[] = ["owner", "admin"];

export const SECTIONS: readonly SettingsSection[] = [
  { id: "personal-account", label: "Personal account", description: "Manage your personal information and account settings", group: "Account", keywords: ["profile", "name", "email", "avatar", "sign out"] },
  { id: "notifications", label: "Notifications", description: "Configure notification preferences and alerts", group: "Account", keywords: ["alerts", "email", "updates"] },
  { id: "authentication", label: "Authentication", description: "Manage the accounts you sign in with", group: "Account", keywords: ["sign in", "login", "google", "apple", "security"] },
  { id: "connected-apps", label: "Connected apps", description: "Manage applications connected to your account", group: "Account", keywords: ["oauth", "integrations", "tokens"] },
  { id: "devices", label: "Devices", description: "Computers running the Zentrova desktop app on your account", group: "Account", keywords: ["computers", "desktop", "sessions"] },
  { id: "models", label: "Models", description: "Connect AI providers and choose the model your agents run on", group: "Customize", requires: "providers", keywords: ["ai", "providers", "api key", "subscription", "claude", "chatgpt", "gemini"] },
  { id: "skills", label: "Skills", description: "Read the standard skills and write your own for your agents", group: "Customize", keywords: ["instructions", "agents", "prompts"] },
  { id: "connectors", label: "Connectors", description: "Connect MCP servers whose tools your agents can use", group: "Customize", keywords: ["mcp", "tools", "servers", "integrations"] },
  { id: "storage-location", label: "Storage location", description: "Choose where new databases and agents are stored", group: "Data controls", keywords: ["local", "cloud", "sync", "download", "device"] },
  { id: "memories", label: "Memories", description: "Read and edit what your agents remember between conversations", group: "Data controls", keywords: ["memory", "remember", "agents"] },
  { id: "appearance", label: "Appearance", description: "Customize theme, colors, and visual preferences", group: "Customize", keywords: ["theme", "dark", "light", "colors"] },
  { id: "organization-account", label: "Organization account", description: "Manage organization settings and general preferences", group: "Organization", keywords: ["organization", "team", "name", "export"] },
  { id: "members", label: "Members", description: "View and manage organization members and their roles", group: "Organization", keywords: ["invite", "team", "roles", "people"] },
  { id: "audit-log", label: "Audit log", description: "View organization audit trail and activity history", group: "Organization", roles: MANAGERS, requires: "auditLog", keywords: ["activity", "history", "events"] },
  { id: "policies", label: "Policies", description: "Set organization-wide policies and enforce them for members", group: "Organization", roles: MANAGERS, keywords: ["rules", "enforce", "storage", "providers", "connectors"] },
  { id: "apps", label: "Apps", description: "Manage the apps built in this organization", group: "Organization", roles: MANAGERS, requires: "apps", keywords: ["applications", "build"] },
  { id: "api-key", label: "API key", description: "Manage your API key and access token", group: "Developer", keywords: ["token", "developer", "api"] },
];

/** The sections a member with `role` sees under what the host offers. */
export function visibleSections(role: string | null | undefined, offers: HostOffers): SettingsSection[] {
  return SECTIONS.filter(
    (s) => (!s.roles || (role !== null && role !== undefined && (s.roles as readonly string[]).includes(role))) && (!s.requires || offers[s.requires] === true),
  );
}

/** Trimmed and without case; an empty search keeps all. */
export function searchSections(sections: readonly SettingsSection[], text: string): SettingsSection[] {
  const needle = text.trim().toLowerCase();
  if (needle === "") return [...sections];
  return sections.filter((s) =>
    [s.label, s.description, s.id, s.group, ...s.keywords].some((field) => field.toLowerCase().includes(needle)),
  );
}

/** Sections by group, the groups in their fixed order, empty groups left out. */
export function groupSections(sections: readonly SettingsSection[]): { group: SettingsGroup; sections: SettingsSection[] }[] {
  return GROUP_ORDER.map((group) => ({ group, sections: sections.filter((s) => s.group === group) })).filter((g) => g.sections.length > 0);
}

/** The section a value of the "settings" URL parameter opens, and whether it asks for a new item. */
export function sectionOfParam(value: string | null): { id: string; newItem: boolean } | null {
  if (value === null || value === "") return null;
  if (value === "menu") return { id: "personal-account", newItem: false };
  if (value === "skills-new") return { id: "skills", newItem: true };
  return { id: value, newItem: false };
}
