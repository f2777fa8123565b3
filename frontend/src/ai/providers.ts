import type { KeyValueStore } from "../platform/types";
import { saveAiSetup, useAiSetupStore, type AiSetup, type ByoConfig } from "../settings/aiSetup";
import { connectedProviders } from "../settings/decisions";
import { KV } from "../settings/keys";
import { usePoliciesStore, type Policies } from "../settings/policies";
import { usePreferencesStore } from "../settings/preferences";
import {
  DEFAULT_HOSTED_PROVIDER,
  defaultEffort,
  effortKey,
  effortLevels,
  OWN_KEYS,
  PROVIDERS,
  providerById,
  tierModel,
  type AiSelection,
  type EffortLevel,
} from "./catalogue";

/** What decides which providers can run: the set-up, the organisation's policies and the user's computers. */
export interface ProviderContext {
  setup: AiSetup;
  policies: Policies;
  /** The ids of the user's registered computers; unknown counts as none. */
  devices?: readonly string[];
}

export const currentContext = (devices?: readonly string[]): ProviderContext => ({
  setup: useAiSetupStore.getState().setup,
  policies: usePoliciesStore.getState().policies,
  devices,
});

/** Whether a provider can run on this computer now. */
export function isUsable(provider: string, { setup, policies }: ProviderContext): boolean {
  const known = providerById(provider);
  if (!known) return false;
  if (known.kind === "hosted") return setup.hostedEnabled.includes(provider) && !policies.blockedProviders.includes(provider);
  return connectedProviders(setup, policies).includes(provider) && !setup.byoDisabled.includes(provider);
}

export const usableProviders = (context: ProviderContext): string[] =>
  PROVIDERS.filter((p) => isUsable(p.id, context)).map((p) => p.id);

/** The first configured model of an own-key provider with its own endpoint, else the balanced tier. */
export function defaultModel(provider: string, setup: AiSetup): string {
  const config = setup.byoConfig[provider];
  if (config?.baseUrl && config.models?.[0]) return config.models[0];
  return tierModel(provider, "balanced") ?? "";
}

function selectionUsable(selection: AiSelection, context: ProviderContext): boolean {
  if (selection.device) return (context.devices ?? []).includes(selection.device);
  return isUsable(selection.provider, context);
}

/** The stored selection while it can run; else the first usable hosted provider, else the first usable own one. */
export function effectiveSelection(stored: AiSelection | null, context: ProviderContext): AiSelection | null {
  if (stored && selectionUsable(stored, context)) return stored;
  const usable = usableProviders(context);
  const provider = usable.find((p) => providerById(p)?.kind === "hosted") ?? usable[0];
  return provider ? { provider, model: defaultModel(provider, context.setup) } : null;
}

/** The stored effort of a selection, or its default level. */
export function effortOf(selection: AiSelection, thinking: Record<string, EffortLevel> = usePreferencesStore.getState().thinking): EffortLevel {
  const stored = thinking[effortKey(selection)];
  return stored && effortLevels(selection.provider, selection.model).includes(stored) ? stored : defaultEffort(selection.provider, selection.model);
}

const persist = (kv: KeyValueStore, key: string, value: unknown, failure: string) =>
  kv.set(key, JSON.stringify(value)).catch((error) => console.warn(failure, error));

export function setSelection(kv: KeyValueStore, selection: AiSelection | null): Promise<void> {
  usePreferencesStore.setState({ selection });
  return persist(kv, KV.aiRouting, selection, "ai routing persist failed");
}

export function setEffort(kv: KeyValueStore, selection: AiSelection, level: EffortLevel): Promise<void> {
  const thinking = { ...usePreferencesStore.getState().thinking, [effortKey(selection)]: level };
  usePreferencesStore.setState({ thinking });
  return persist(kv, KV.aiThinking, thinking, "ai thinking persist failed");
}

const without = (list: string[], id: string) => list.filter((x) => x !== id);
const withOne = (list: string[], id: string) => (list.includes(id) ? list : [...list, id]);

/** Writes a changed set-up and moves a selection that can no longer run to one that can. */
async function apply(kv: KeyValueStore, setup: AiSetup): Promise<void> {
  await saveAiSetup(kv, setup);
  const stored = usePreferencesStore.getState().selection;
  if (!stored) return;
  const context = { ...currentContext(), setup };
  // A selection on another computer is checked where the computers are known.
  if (stored.device || isUsable(stored.provider, context)) return;
  await setSelection(kv, effectiveSelection(null, context));
}

/** Connects an own-key or subscription provider; the first one connected becomes the selection when none is stored. */
export async function connectProvider(kv: KeyValueStore, provider: string): Promise<void> {
  const setup = useAiSetupStore.getState().setup;
  const first = setup.connected.length === 0;
  const next = { ...setup, answered: true, connected: withOne(setup.connected, provider), byoDisabled: without(setup.byoDisabled, provider) };
  await saveAiSetup(kv, next);
  if (first && !usePreferencesStore.getState().selection) await setSelection(kv, { provider, model: defaultModel(provider, next) });
}

/** Forgets a provider and its key; with nothing usable left, the default hosted provider is switched on again. */
export async function disconnectProvider(kv: KeyValueStore, secrets: KeyValueStore, provider: string): Promise<void> {
  const own = OWN_KEYS[provider];
  if (own) await secrets.delete(own.secret);
  const setup = useAiSetupStore.getState().setup;
  const byoConfig = { ...setup.byoConfig };
  delete byoConfig[provider];
  let next: AiSetup = { ...setup, connected: without(setup.connected, provider), byoDisabled: without(setup.byoDisabled, provider), byoConfig };
  if (usableProviders({ ...currentContext(), setup: next }).length === 0) next = { ...next, hostedEnabled: [DEFAULT_HOSTED_PROVIDER] };
  await apply(kv, next);
}

/** Switches a hosted or connected provider on or off; switching off the last usable provider does nothing. */
export async function setProviderEnabled(kv: KeyValueStore, provider: string, enabled: boolean): Promise<void> {
  const setup = useAiSetupStore.getState().setup;
  const hosted = providerById(provider)?.kind === "hosted";
  const next: AiSetup = hosted
    ? { ...setup, hostedEnabled: enabled ? withOne(setup.hostedEnabled, provider) : without(setup.hostedEnabled, provider) }
    : { ...setup, byoDisabled: enabled ? without(setup.byoDisabled, provider) : withOne(setup.byoDisabled, provider) };
  if (!enabled && usableProviders({ ...currentContext(), setup: next }).length === 0) return;
  await apply(kv, next);
}

/** Sets an own-key provider's endpoint and models; both absent removes the entry. */
export async function setByoConfig(kv: KeyValueStore, provider: string, config: ByoConfig): Promise<void> {
  const setup = useAiSetupStore.getState().setup;
  const byoConfig = { ...setup.byoConfig };
  const entry: ByoConfig = {};
  if (config.baseUrl?.trim()) entry.baseUrl = config.baseUrl.trim();
  const models = [...new Set((config.models ?? []).map((m) => m.trim()).filter(Boolean))];
  if (models.length > 0) entry.models = models;
  if (entry.baseUrl || entry.models) {
    if (config.keyOrigin) entry.keyOrigin = config.keyOrigin;
    byoConfig[provider] = entry;
  } else delete byoConfig[provider];
  await saveAiSetup(kv, { ...setup, byoConfig });
}
