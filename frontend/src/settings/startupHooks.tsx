import { useEffect, useMemo, type ReactNode } from "react";
import type { StartupContext, StartupHooks } from "../bootstrap";
import type { CloudClient } from "../cloud/client";
import type { KeyValueStore, Platform } from "../platform/types";
import { loadAiSetup, resetAiSetupOnSignOut, useAiSetupStore } from "./aiSetup";
import { currentDecisions } from "./decisions";
import { SetupGate } from "./FirstRunSetup";
import { followMember, useMemberStore } from "./member";
import { followPolicies, loadPoliciesMirror, usePoliciesStore } from "./policies";
import { loadAiSelection, loadStorageChoice, loadSyncChoices } from "./preferences";
import { SettingsHostProvider } from "./SettingsHost";
import { desktopHostParts } from "./storage/operations";
import { deviceSkillStoreFor } from "../skills/deviceSkills";
import { shellHttpFetch } from "../agents/connectors/http";
import { registryFor } from "../agents/connectors/presets";
import { installDeviceMemoryStore } from "../memories/deviceMemories";
import { memoryStoreFor } from "../agents/tools/memories";
import { useActiveOrganizationStore } from "../session/activeOrganization";
import { useOptionalSession } from "../session/context";
import { afterFirstView } from "../startup/firstView";
import { IMAGE_HOST, LOGO_HOST } from "./account/services";

/** Once the user finishes the first-run set-up, the window moves to the start page. */
function followSetupFinish(router: StartupContext["router"]): () => void {
  return useAiSetupStore.subscribe((now, before) => {
    if (before.loaded && !before.setup.answered && now.setup.answered) void router.navigate("/start", { replace: true });
  });
}

/** The signed-in tree's settings: the organisation's policies and the member followed, the host, the set-up. */
function SettingsRoot({ kv, cloud, platform, children }: { kv: KeyValueStore; cloud: CloudClient; platform: Platform | null; children: ReactNode }) {
  useEffect(() => {
    const stops = [followPolicies(cloud, kv), followMember(cloud)];
    // Loading the device skills once per window also clears files whose skill is gone.
    void deviceSkillStoreFor(kv).ready();
    // The memories section and the agents' memorize share the store kept under the "memories" key.
    installDeviceMemoryStore(memoryStoreFor(kv, () => useActiveOrganizationStore.getState().organizationId));
    // Device connectors serve agent sessions and finish their sign-in through the deep link. Their code, with
    // the AI toolkit their tools are made with, loads once the window's first view shows.
    afterFirstView(() => void import("../agents/connectors/install").then(({ connectorsFor }) => connectorsFor(kv, cloud)));
    return () => stops.forEach((stop) => stop());
  }, [cloud, kv]);
  const role = useMemberStore((s) => s.role);
  const userId = useMemberStore((s) => s.userId);
  const parts = useMemo(() => desktopHostParts(platform, cloud), [platform, cloud]);
  const session = useOptionalSession();
  const account = useMemo(
    () =>
      session && platform
        ? {
            auth: session.auth,
            signOut: () => session.signOut(),
            webAppOrigin: platform.config.webAppOrigin,
            openExternal: (href: string) => platform.openExternal(href),
            imageHost: IMAGE_HOST,
            logoHost: LOGO_HOST,
          }
        : undefined,
    [session, platform],
  );
  const connectorPresets = useMemo(() => (platform ? registryFor(platform.config.webAppOrigin, shellHttpFetch).presets : undefined), [platform]);
  const host = useMemo(
    () => ({ role, userId, kv, cloud, offers: { providers: true }, ...parts, account, connectorPresets }),
    [role, userId, kv, cloud, parts, account, connectorPresets],
  );
  return (
    <SettingsHostProvider host={host}>
      <SetupGate kv={kv}>{children}</SetupGate>
    </SettingsHostProvider>
  );
}

/**
 * The start-up steps of the stored preferences: the AI set-up (reset at each
 * sign-out), the policies mirror, the storage and sync choices and the AI
 * selection, read once; and the gate that asks the first-run questions.
 */
export function createSettingsHooks(): Partial<StartupHooks> {
  let kv: KeyValueStore | null = null;
  let cloud: CloudClient | null = null;
  let platform: Platform | null = null;
  return {
    async loadPreferences(context) {
      kv = context.platform.kv;
      platform = context.platform;
      cloud = context.cloud;
      resetAiSetupOnSignOut(kv);
      followSetupFinish(context.router);
      // Separate keys of separate stores, read together: the first render waits for the slowest read only.
      await Promise.all([loadAiSetup(kv), loadPoliciesMirror(kv), loadStorageChoice(kv), loadSyncChoices(kv), loadAiSelection(kv)]);
      if (context.config.channel === "dev")
        window.__zentrovaDev = {
          ...(window.__zentrovaDev ?? { platform: context.platform, navigate: (path) => context.router.navigate(path), cloud: context.cloud }),
          settings: { decisions: currentDecisions, policies: () => usePoliciesStore.getState() },
        };
    },
    SetupGate: ({ children }: { children: ReactNode }) => {
      if (!kv || !cloud) throw new Error("the settings are used before start-up loaded them");
      return (
        <SettingsRoot kv={kv} cloud={cloud} platform={platform}>
          {children}
        </SettingsRoot>
      );
    },
  };
}
