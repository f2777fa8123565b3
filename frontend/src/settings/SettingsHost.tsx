import { createContext, useContext, useMemo, type ComponentType, type ReactNode } from "react";
import type { AuthClient } from "../auth/client";
import type { CloudClient } from "../cloud/client";
import type { KeyValueStore, Platform } from "../platform/types";
import type { HostOffers } from "./catalogue";
import { usePoliciesStore } from "./policies";

/** The desktop's own operations on databases kept on this computer, for the storage section. */
export interface LocalDatabaseOperations {
  list(): Promise<unknown[]>;
  syncToCloud(id: string, progress: (fraction: number) => void): Promise<{ skipped: number; finalized: boolean }>;
  convertToLocal(
    cloudId: string,
    progress: (fraction: number) => void,
  ): Promise<{ id: string; path: string; skipped: number; historyCarried?: boolean; finalize(): Promise<void> }>;
  exportBundle(id: string): Promise<Uint8Array>;
}

/** What the account sections need beyond the cloud: the sign-in client, sign-out, the web application and the browser. */
export interface AccountServices {
  auth: AuthClient;
  signOut(): Promise<void>;
  webAppOrigin: string;
  openExternal(href: string): Promise<void>;
  imageHost: string;
  logoHost: string;
}

export interface ConnectorPreset {
  id: string;
  name: string;
  icon?: string;
}

export interface SettingsHost {
  /** The member's organisation role: undefined while the organisation is not known, null without a role. */
  role: string | null | undefined;
  userId: string | null;
  offers: HostOffers;
  /** Where the preferences are written. */
  kv: KeyValueStore;
  cloud: CloudClient;
  /** The connector registry's presets; empty while it cannot be read. */
  connectorPresets?: () => Promise<ConnectorPreset[]>;
  local?: LocalDatabaseOperations;
  /** Where the organisation export is saved. */
  saving?: Pick<Platform, "saveFileStream" | "saveFile">;
  /** The sign-in client and the browser, for the account and organisation sections; absent while signed out. */
  account?: AccountServices;
}

const SettingsHostContext = createContext<SettingsHost | null>(null);

/** Hands the dialog and its sections what the host offers; apps join while the policies make them available. */
export function SettingsHostProvider({ host, children }: { host: Omit<SettingsHost, "offers"> & { offers?: HostOffers }; children: ReactNode }) {
  const appsAvailable = usePoliciesStore((s) => s.policies.appsAvailable);
  const value = useMemo(
    () => ({ ...host, offers: { ...host.offers, ...(appsAvailable ? { apps: true } : {}) } }),
    [host, appsAvailable],
  );
  return <SettingsHostContext.Provider value={value}>{children}</SettingsHostContext.Provider>;
}

/** The host when there is one: the window's root shows the dialog only inside the signed-in tree. */
export const useOptionalSettingsHost = (): SettingsHost | null => useContext(SettingsHostContext);

export function useSettingsHost(): SettingsHost {
  const host = useContext(SettingsHostContext);
  if (!host) throw new Error("useSettingsHost requires a SettingsHostProvider");
  return host;
}

export const isManager = (role: string | null | undefined): boolean => role === "owner" || role === "admin";

export interface SectionProps {
  /** The section was opened to write a new item (a new skill). */
  newItem: boolean;
  /** Opens another section of the dialog. */
  open(id: string): void;
}

const sectionViews = new Map<string, ComponentType<SectionProps>>();

/** A section's view, by its id in the catalogue; sections without one show their description. */
export function registerSettingsSection(id: string, view: ComponentType<SectionProps>): void {
  sectionViews.set(id, view);
}

export const settingsSectionView = (id: string): ComponentType<SectionProps> | undefined => sectionViews.get(id);
