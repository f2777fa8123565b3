import { create } from "zustand";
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
  byoConfig: Record<string, unknown>;
  updatedAt?: number;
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


// The stored text is untrusted: a field of the wrong type counts as absent.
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
  setup.hostedEnabled = texts(value.hostedEnabled) ?? setup.hostedEnabled;
  setup.connected = texts(value.connected) ?? setup.connected;
  setup.byoDisabled = texts(value.byoDisabled) ?? setup.byoDisabled;
  if (isRecord(value.byoConfig)) setup.byoConfig = value.byoConfig;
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
