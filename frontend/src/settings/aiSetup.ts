import { create } from "zustand";
import { providerById, type ProviderKind } from "../ai/catalogue";
import type { KeyValueStore } from "../platform/types";
import { onSignOut } from "../session/session";
import { KV } from "./keys";
import { isRecord, texts } from "./json";

export const AI_SETUP_KEY = KV.aiConfig;
/** The hosted provider a new account starts with. */
export const HOSTED_DEFAULT_PROVIDER = "claude-by-zentrova";

/** The answers of the first-run AI set-up, kept whole as one JSON text. */
export interface AiSetup {
  answered: boolean;
  hostedEnabled: string[];
  connected: string[];
  byoDisabled: string[];
  byoConfig: Record<string, ByoConfig>;
  updatedAt?: number;
}

/** An own-key provider's endpoint and models; `keyOrigin` is the origin its stored key was tested against. */
export interface ByoConfig {
  baseUrl?: string;
  models?: string[];
  keyOrigin?: string;
}

export const defaultAiSetup = (): AiSetup => ({
  answered: false,
  hostedEnabled: [HOSTED_DEFAULT_PROVIDER],
  connected: [],
  byoDisabled: [],
  byoConfig: {},
});

interface AiSetupState {
  /** False until the stored set-up has been read (or found missing or unreadable). */
  loaded: boolean;
  setup: AiSetup;
}

export const useAiSetupStore = create<AiSetupState>(() => ({ loaded: false, setup: defaultAiSetup() }));


const ofKinds = (ids: string[] | undefined, kinds: ProviderKind[]): string[] | undefined =>
  ids && [...new Set(ids.filter((id) => kinds.includes(providerById(id)?.kind as ProviderKind)))];

function readByoConfig(value: unknown): Record<string, ByoConfig> {
  const out: Record<string, ByoConfig> = {};
  if (!isRecord(value)) return out;
  for (const [provider, entry] of Object.entries(value)) {
    if (providerById(provider)?.kind !== "key" || !isRecord(entry)) continue;
    const config: ByoConfig = {};
    if (typeof entry.baseUrl === "string" && entry.baseUrl.trim()) config.baseUrl = entry.baseUrl.trim();
    const models = texts(entry.models)?.map((m) => m.trim()).filter(Boolean);
    if (models && models.length > 0) config.models = [...new Set(models)];
    if (typeof entry.keyOrigin === "string" && entry.keyOrigin) config.keyOrigin = entry.keyOrigin;
    if (Object.keys(config).length > 0) out[provider] = config;
  }
  return out;
}

// The stored text is untrusted: a field of the wrong type counts as absent,
// and providers the catalogue does not know (or not of that kind) are dropped.
function parse(stored: string | null): AiSetup {
  const setup = defaultAiSetup();
  if (stored === null) return setup;
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return setup;
  }
  if (!isRecord(value)) return setup;
  if (typeof value.answered === "boolean") setup.answered = value.answered;
  const own: ProviderKind[] = ["key", "subscription"];
  setup.hostedEnabled = ofKinds(texts(value.hostedEnabled), ["hosted"]) ?? setup.hostedEnabled;
  setup.connected = ofKinds(texts(value.connected), own) ?? setup.connected;
  setup.byoDisabled = ofKinds(texts(value.byoDisabled), own) ?? setup.byoDisabled;
  setup.byoConfig = readByoConfig(value.byoConfig);
  if (typeof value.updatedAt === "number") setup.updatedAt = value.updatedAt;
  return setup;
}

/** Reads the stored set-up once; an unreadable one counts as not yet answered. Never throws. */
export async function loadAiSetup(kv: KeyValueStore): Promise<void> {
  let stored: string | null = null;
  try {
    stored = await kv.get(AI_SETUP_KEY);
  } catch (error) {
    console.warn("ai config load failed", error);
  }
  useAiSetupStore.setState({ loaded: true, setup: parse(stored) });
}

/** Writes the set-up whole, stamped with the time of the change. */
export async function saveAiSetup(kv: KeyValueStore, setup: AiSetup, now: () => number = Date.now): Promise<void> {
  const stamped = { ...setup, updatedAt: now() };
  useAiSetupStore.setState({ setup: stamped });
  await kv.set(AI_SETUP_KEY, JSON.stringify(stamped)).catch((error) => console.warn("ai config persist failed", error));
}

/** The next user of this computer answers the first-run set-up anew. Answers the function that stops it. */
export function resetAiSetupOnSignOut(kv: KeyValueStore): () => void {
  return onSignOut(() =>
    saveAiSetup(kv, { ...useAiSetupStore.getState().setup, answered: false, hostedEnabled: [HOSTED_DEFAULT_PROVIDER], connected: [] }),
  );
}
