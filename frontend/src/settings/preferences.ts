import { create } from "zustand";
import { effortLevels, isValidModel, normalizeSelection, type AiSelection, type EffortLevel } from "../ai/catalogue";
import type { KeyValueStore } from "../platform/types";
import { KV } from "./keys";
import { isRecord } from "./json";

export type SyncKind = "memories" | "skills" | "connectors";
export const SYNC_KINDS: readonly SyncKind[] = ["skills", "connectors", "memories"];
export interface SyncChoice {
  read?: boolean;
  write?: boolean;
}
export type SyncChoices = Partial<Record<SyncKind, SyncChoice>>;

export type { AiSelection };

interface PreferencesState {
  /** The user's storage choice: true for this computer, false for the cloud, null while none is made. */
  storageChoice: boolean | null;
  syncChoices: SyncChoices;
  selection: AiSelection | null;
  thinking: Record<string, EffortLevel>;
}

export const usePreferencesStore = create<PreferencesState>(() => ({
  storageChoice: null,
  syncChoices: {},
  selection: null,
  thinking: {},
}));


// Stored values are JSON texts; a missing or unreadable one reads as undefined.
async function readJson(kv: KeyValueStore, key: string, failure: string): Promise<unknown> {
  try {
    const stored = await kv.get(key);
    return stored === null ? undefined : JSON.parse(stored);
  } catch (error) {
    console.warn(failure, error);
    return undefined;
  }
}

function writeJson(kv: KeyValueStore, key: string, value: unknown, failure: string): Promise<void> {
  return kv.set(key, JSON.stringify(value)).catch((error) => console.warn(failure, error));
}

export async function loadStorageChoice(kv: KeyValueStore): Promise<void> {
  if (usePreferencesStore.getState().storageChoice !== null) return;
  const stored = await readJson(kv, KV.localStorageModeChoice, "local storage mode choice load failed");
  if (typeof stored === "boolean" && usePreferencesStore.getState().storageChoice === null)
    usePreferencesStore.setState({ storageChoice: stored });
}

export function setStorageChoice(kv: KeyValueStore, onThisComputer: boolean): Promise<void> {
  usePreferencesStore.setState({ storageChoice: onThisComputer });
  return writeJson(kv, KV.localStorageModeChoice, onThisComputer, "local storage mode choice persist failed");
}

/** Keeps only the boolean read and write choices of the known kinds. */
export function readSyncChoices(value: unknown): SyncChoices {
  const out: SyncChoices = {};
  if (!isRecord(value)) return out;
  for (const kind of SYNC_KINDS) {
    const entry = value[kind];
    if (!isRecord(entry)) continue;
    const choice: SyncChoice = {};
    if (typeof entry.read === "boolean") choice.read = entry.read;
    if (typeof entry.write === "boolean") choice.write = entry.write;
    if (Object.keys(choice).length > 0) out[kind] = choice;
  }
  return out;
}

export async function loadSyncChoices(kv: KeyValueStore): Promise<void> {
  const loaded = readSyncChoices(await readJson(kv, KV.syncChoices, "cloud sync choices load failed"));
  const current = usePreferencesStore.getState().syncChoices;
  const merged: SyncChoices = {};
  // A choice made while the stored ones were read wins over them.
  for (const kind of SYNC_KINDS) {
    const choice = { ...loaded[kind], ...current[kind] };
    if (Object.keys(choice).length > 0) merged[kind] = choice;
  }
  usePreferencesStore.setState({ syncChoices: merged });
}

export function setSyncChoice(kv: KeyValueStore, kind: SyncKind, field: keyof SyncChoice, value: boolean): Promise<void> {
  const choices = usePreferencesStore.getState().syncChoices;
  const next = { ...choices, [kind]: { ...choices[kind], [field]: value } };
  usePreferencesStore.setState({ syncChoices: next });
  return writeJson(kv, KV.syncChoices, next, "cloud sync choice persist failed");
}

/** A stored selection, kept only while the catalogue still knows its provider and model. */
export function readSelection(value: unknown): AiSelection | null {
  if (!isRecord(value) || typeof value.provider !== "string" || typeof value.model !== "string") return null;
  return normalizeSelection({ provider: value.provider, model: value.model, device: value.device, account: value.account });
}

/** Effort levels by "<provider>:<model>"; entries for unknown models, or levels the model does not offer, are dropped. */
export function readThinking(value: unknown): Record<string, EffortLevel> {
  const out: Record<string, EffortLevel> = {};
  if (!isRecord(value)) return out;
  for (const [key, level] of Object.entries(value)) {
    const colon = key.indexOf(":");
    const [provider, model] = [key.slice(0, colon), key.slice(colon + 1)];
    if (colon < 0 || !isValidModel(provider, model)) continue;
    if ((effortLevels(provider, model) as string[]).includes(level as string)) out[key] = level as EffortLevel;
  }
  return out;
}

export async function loadAiSelection(kv: KeyValueStore): Promise<void> {
  const [routing, thinking] = await Promise.all([
    readJson(kv, KV.aiRouting, `ai routing load failed key=${KV.aiRouting}`),
    readJson(kv, KV.aiThinking, `ai routing load failed key=${KV.aiThinking}`),
  ]);
  usePreferencesStore.setState({ selection: readSelection(routing), thinking: readThinking(thinking) });
}
