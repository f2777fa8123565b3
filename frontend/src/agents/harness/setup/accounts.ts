import { invoke } from "../../../bridge";
import { currentContext, disconnectProvider, setProviderEnabled, usableProviders } from "../../../ai/providers";
import type { KeyValueStore } from "../../../platform/types";
import { loadAccounts, PROVIDER_OF_KIND, type HarnessKind } from "./harness";

/** Removes an account; when no account that is not pending is left, the provider goes too. */
export async function removeHarnessAccount(kv: KeyValueStore, secrets: KeyValueStore, kind: HarnessKind, account: string): Promise<void> {
  await invoke("remove_harness_account", { kind, account });
  const left = await loadAccounts(kind);
  if (!left.some((a) => !a.pending)) await disconnectProvider(kv, secrets, PROVIDER_OF_KIND[kind]);
}

/**
 * Switches one account on or off; refused when it would leave no usable
 * provider at all. The provider's own switch follows whether any account stays on.
 */
export async function setHarnessAccountEnabled(kv: KeyValueStore, kind: HarnessKind, account: string, enabled: boolean): Promise<void> {
  const provider = PROVIDER_OF_KIND[kind];
  const before = await loadAccounts(kind);
  const othersOn = before.some((a) => a.id !== account && !a.pending && !a.disabled);
  if (!enabled && !othersOn && usableProviders(currentContext()).every((p) => p === provider)) return;
  await invoke("set_harness_account_enabled", { kind, account, enabled });
  const after = await loadAccounts(kind);
  await setProviderEnabled(kv, provider, after.some((a) => !a.pending && !a.disabled));
}

export const uninstallHarness = (kind: HarnessKind): Promise<unknown> => invoke("remove_harness", { kind });
