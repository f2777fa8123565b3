import { useAiSetupStore, type AiSetup } from "./aiSetup";
import { usePoliciesStore, type Policies, type PolicyMode } from "./policies";
import { usePreferencesStore, type SyncChoice, type SyncKind } from "./preferences";

/** Whether new databases and agents are stored on this computer. */
export function storesLocally(mode: PolicyMode, choice: boolean | null): boolean {
  if (mode === "forbidden") return false;
  if (mode === "enforced") return true;
  return choice ?? mode === "enabled";
}

export interface SyncAccess {
  /** The cloud's items are listed and used beside those kept here. */
  read: boolean;
  /** Items may be written to the cloud. */
  write: boolean;
}

export const SYNC_POLICY_FIELDS: Record<SyncKind, { read: keyof Policies; write: keyof Policies }> = {
  memories: { read: "readMemories", write: "writeMemories" },
  skills: { read: "readSkills", write: "writeSkills" },
  connectors: { read: "readConnectors", write: "writeConnectors" },
};

export const syncPolicyModes = (policies: Policies, kind: SyncKind): { read: PolicyMode; write: PolicyMode } => ({
  read: policies[SYNC_POLICY_FIELDS[kind].read] as PolicyMode,
  write: policies[SYNC_POLICY_FIELDS[kind].write] as PolicyMode,
});

/** A fixed policy takes the decision from the member: "forbidden" or "enforced". */
export const isFixed = (mode: PolicyMode): boolean => mode === "forbidden" || mode === "enforced";

export function syncAccess(policies: Policies, kind: SyncKind, choice: SyncChoice | undefined, storageChoice: boolean | null): SyncAccess {
  const fallback = !storesLocally(policies.localStorageMode, storageChoice);
  const modes = syncPolicyModes(policies, kind);
  const decide = (mode: PolicyMode, chosen: boolean | undefined) =>
    mode === "enforced" ? true : mode === "forbidden" ? false : (chosen ?? fallback);
  const read = decide(modes.read, choice?.read);
  return { read, write: read && decide(modes.write, choice?.write) };
}

/** The own-key and subscription providers that count as connected: none while the organisation forbids them. */
export function connectedProviders(setup: AiSetup, policies: Policies): string[] {
  return policies.customProviders === "forbidden" ? [] : setup.connected;
}

export interface StorageDecisions {
  storesLocally: boolean;
  localStorageForbidden: boolean;
  customProvidersForbidden: boolean;
  customConnectorsForbidden: boolean;
  connected: string[];
  sync: Record<SyncKind, SyncAccess>;
}

/** The decisions as the stores hold them now. */
export function currentDecisions(): StorageDecisions {
  const { policies } = usePoliciesStore.getState();
  const { storageChoice, syncChoices } = usePreferencesStore.getState();
  const sync = (kind: SyncKind) => syncAccess(policies, kind, syncChoices[kind], storageChoice);
  return {
    storesLocally: storesLocally(policies.localStorageMode, storageChoice),
    localStorageForbidden: policies.localStorageMode === "forbidden",
    customProvidersForbidden: policies.customProviders === "forbidden",
    customConnectorsForbidden: policies.customConnectors === "forbidden",
    connected: connectedProviders(useAiSetupStore.getState().setup, policies),
    sync: { skills: sync("skills"), memories: sync("memories"), connectors: sync("connectors") },
  };
}

/** The sync access of one kind, following the policies and the user's choices. */
export function useSyncAccess(kind: SyncKind): SyncAccess {
  const policies = usePoliciesStore((s) => s.policies);
  const choice = usePreferencesStore((s) => s.syncChoices[kind]);
  const storageChoice = usePreferencesStore((s) => s.storageChoice);
  return syncAccess(policies, kind, choice, storageChoice);
}

export function useStoresLocally(): boolean {
  const mode = usePoliciesStore((s) => s.policies.localStorageMode);
  const choice = usePreferencesStore((s) => s.storageChoice);
  return storesLocally(mode, choice);
}
