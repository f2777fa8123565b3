import { ModelsSection } from "../agents/harness/setup/ModelsSection";
import { MemoriesSection } from "../memories/MemoriesSection";
import { SkillsSection } from "../skills/SkillsSection";
import { PoliciesSection } from "./PoliciesSection";
import { StorageSection } from "./storage/StorageSection";
import { OrganizationExportRow } from "./export/OrganizationExportRow";
import { SettingsDialog } from "./SettingsDialog";
import { registerSettingsSection, useOptionalSettingsHost } from "./SettingsHost";

registerSettingsSection("policies", PoliciesSection);
registerSettingsSection("storage-location", StorageSection);
registerSettingsSection("organization-account", OrganizationExportRow);
registerSettingsSection("skills", SkillsSection);
registerSettingsSection("memories", MemoriesSection);
registerSettingsSection("models", ModelsSection);

/** The settings dialog over whatever route shows, inside the signed-in tree. */
export function SettingsOverlay() {
  return useOptionalSettingsHost() ? <SettingsDialog /> : null;
}
