import { useMemo } from "react";
import { accountLabel, HARNESS_KINDS, PROVIDER_OF_KIND, useHarnessStore } from "../agents/harness/setup/harness";
import type { KeyValueStore } from "../platform/types";
import { useAiSetupStore } from "../settings/aiSetup";
import { usePoliciesStore } from "../settings/policies";
import { usePreferencesStore } from "../settings/preferences";
import { effortLevels, parseSelection, selectionText, type EffortLevel } from "./catalogue";
import type { ModelPickerProps } from "./ModelPicker";
import { pickerGroups, type PickerAccount, type PickerDevice } from "./picker";
import { effectiveSelection, effortOf, setEffort, setSelection, usableProviders } from "./providers";

/**
 * What the model picker shows and changes, from the stored choices: the
 * usable providers, this computer's accounts, the other computers, and the
 * selection with its effort.
 */
export function usePickerState(kv: KeyValueStore, options: { devices?: readonly PickerDevice[]; localOnly?: boolean } = {}) {
  const setup = useAiSetupStore((s) => s.setup);
  const policies = usePoliciesStore((s) => s.policies);
  const stored = usePreferencesStore((s) => s.selection);
  const thinking = usePreferencesStore((s) => s.thinking);
  const harnessAccounts = useHarnessStore((s) => s.accounts);
  const { devices, localOnly } = options;
  return useMemo((): Omit<ModelPickerProps, "onAddModel" | "onAddProvider"> => {
    const context = { setup, policies, devices: devices?.map((d) => d.id) };
    const accounts: Record<string, PickerAccount[]> = {};
    for (const kind of HARNESS_KINDS)
      accounts[PROVIDER_OF_KIND[kind]] = harnessAccounts[kind]
        .filter((a) => !a.pending && !a.disabled)
        .map((a) => ({ id: a.id, label: accountLabel(a), ...(a.plan ? { plan: a.plan } : {}) }));
    const configuredModels = Object.fromEntries(Object.entries(setup.byoConfig).map(([p, c]) => [p, c.models]));
    const groups = pickerGroups({ usable: usableProviders(context), configuredModels, accounts, devices, localOnly });
    const selection = effectiveSelection(localOnly && stored?.device ? null : stored, context);
    const levels = selection ? effortLevels(selection.provider, selection.model) : [];
    return {
      groups,
      value: selection ? selectionText(selection) : null,
      onChange: (value: string) => void setSelection(kv, parseSelection(value)),
      levels,
      effort: selection ? effortOf(selection, thinking) : "medium",
      onEffort: (level: EffortLevel) => {
        if (selection) void setEffort(kv, selection, level);
      },
    };
  }, [setup, policies, stored, thinking, harnessAccounts, devices, localOnly, kv]);
}
