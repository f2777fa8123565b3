import type { StartupHooks } from "../bootstrap";
import { loadAiSetup, resetAiSetupOnSignOut } from "./aiSetup";

/** The start-up steps of the stored preferences: the AI set-up, read once and reset at each sign-out. */
export function createSettingsHooks(): Partial<StartupHooks> {
  return {
    async loadPreferences({ platform }) {
      resetAiSetupOnSignOut(platform.kv);
      await loadAiSetup(platform.kv);
    },
  };
}
