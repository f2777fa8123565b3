import { PoliciesSection } from "./PoliciesSection";
import { SettingsDialog } from "./SettingsDialog";
import { registerSettingsSection, useOptionalSettingsHost } from "./SettingsHost";

registerSettingsSection("policies", PoliciesSection);

/** The settings dialog over whatever route shows, inside the signed-in tree. */
export function SettingsOverlay() {
  return useOptionalSettingsHost() ? <SettingsDialog /> : null;
}
