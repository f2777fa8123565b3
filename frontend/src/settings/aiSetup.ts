import { create } from "zustand";
import type { KeyValueStore } from "../platform/types";
import { onSignOut } from "../session/session";
import { KV } from "./keys";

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

function parse(stored: string | null): AiSetup {
  if (stored === null) return defaultAiSetup();
  try {
    const value: unknown = JSON.parse(stored);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return defaultAiSetup();
    return { ...defaultAiSetup(), ...(value as Partial<AiSetup>) };
  } catch {
    return defaultAiSetup();
  }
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
