import { ModelProvidersView } from "../agents/harness/setup/ModelsSection";
import { MemoriesSection } from "../memories/MemoriesSection";
import { SkillsSection } from "../skills/SkillsSection";
import { ConnectorsSection } from "../agents/connectors/ConnectorsSection";
import { PoliciesSection } from "./PoliciesSection";
import { StorageSection } from "./storage/StorageSection";
import { SettingsDialog } from "./SettingsDialog";
import { registerSettingsSection, useOptionalSettingsHost } from "./SettingsHost";
import { registerAccountSections } from "./account/register";
import { setModelsProviderView } from "./account/LookSections";

registerSettingsSection("policies", PoliciesSection);
registerSettingsSection("storage-location", StorageSection);
registerSettingsSection("skills", SkillsSection);
registerSettingsSection("memories", MemoriesSection);
registerSettingsSection("connectors", ConnectorsSection);
registerAccountSections();
setModelsProviderView(ModelProvidersView);

/** The settings dialog over whatever route shows, inside the signed-in tree. */
export function SettingsOverlay() {
  return useOptionalSettingsHost() ? <SettingsDialog /> : null;
}
