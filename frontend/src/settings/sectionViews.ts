import { ModelProvidersView } from "../agents/harness/setup/ModelsSection";
import { MemoriesSection } from "../memories/MemoriesSection";
import { SkillsSection } from "../skills/SkillsSection";
import { ConnectorsSection } from "../agents/connectors/ConnectorsSection";
import { PoliciesSection } from "./PoliciesSection";
import { StorageSection } from "./storage/StorageSection";
import { registerSettingsSection } from "./SettingsHost";
import { registerAccountSections } from "./account/register";
import { setModelsProviderView } from "./account/LookSections";

// Importing this module installs the view of every section of the settings dialog.
registerSettingsSection("policies", PoliciesSection);
registerSettingsSection("storage-location", StorageSection);
registerSettingsSection("skills", SkillsSection);
registerSettingsSection("memories", MemoriesSection);
registerSettingsSection("connectors", ConnectorsSection);
registerAccountSections();
setModelsProviderView(ModelProvidersView);
