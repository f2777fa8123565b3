/**
 * Every name under which the front end keeps something on this computer: the
 * back end's key-value settings (values are JSON texts unless noted) and the
 * web view's local storage. Modules that own an entry import its name here,
 * so two owners can never pick the same name by accident.
 */
export const KV = {
  aiConfig: "aiConfig",
  aiRouting: "aiRouting",
  aiThinking: "aiThinking",
  orgPoliciesMirror: "orgPoliciesMirror",
  localStorageModeChoice: "localStorageModeChoice",
  syncChoices: "syncChoices",
  sidebarOpen: "sidebarOpen",
  /** Plain text: the active organisation's id. */
  sessionOrg: "session.org",
  /** Plain text: this computer's installation id. */
  deviceInstallation: "deviceInstallation",
  localRuns: "localRuns",
  connectors: "connectors",
  skills: "skills",
  memories: "memories",
} as const;

/** The column removals reported for one cloud database; never written for a local one. */
export const columnarRemovalsKey = (database: string): string => `cs-removed:${database}`;
/** The web's local-storage record of a dataset's optimistic inserts. */
export const columnarInsertsKey = (key: string): string => `cs-optimistic-inserts:${key}`;

export const LOCAL_STORAGE = {
  oauthPending: "oauthPending",
  backdropTint: "backdrop-tint",
  localOrphans: "zentrova-local-orphans",
  agentPrompts: "zentrova.agent.prompts",
  agentsTable: "zentrova.agents-table",
  trashTable: "zentrova.trash-table",
  appHeights: "zentrova.app-heights",
  folderExpansion: "zentrova.folder-expansion",
  explorerExpansion: "zentrova.library-explorer-expansion",
  harnessSessions: "zentrova.harness.sessions",
  suggestedFilters: "zentrova.suggested-filters",
  emojiSkinTone: "zentrova:emoji-skin-tone",
  figureRotation: "zentrova:figure-rotation",
  searchReturn: "zentrova.search.return",
} as const;

export const CONNECTOR_PENDING_PREFIX = "zentrova.connectors.pending.";
export const pageStateKey = (id: string): string => `zentrova.page.${id}`;
export const suggestionsKey = (page: string): string => `zentrova.suggestions.${page}`;
/** The web platform's key-value entries live in local storage under this prefix. */
export const webKvKey = (key: string): string => `zentrova.kv.${key}`;
