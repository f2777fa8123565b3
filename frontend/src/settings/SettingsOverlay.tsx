import { PoliciesSection } from "./PoliciesSection";
import { StorageSection } from "./storage/StorageSection";
import { SettingsDialog } from "./SettingsDialog";
import { registerSettingsSection, useOptionalSettingsHost } from "./SettingsHost";

registerSettingsSection("policies", PoliciesSection);
registerSettingsSection("storage-location", StorageSection);

/** The settings dialog over whatever route shows, inside the signed-in tree. */
export function SettingsOverlay() {
  return useOptionalSettingsHost() ? <SettingsDialog /> : null;
}
