import { registerSettingsSection } from "../SettingsHost";
import { ApiKeySection } from "./ApiKeySection";
import { AppsSection } from "./AppsSection";
import { AuthenticationSection, ConnectedAppsSection, DevicesSection } from "./LinkedSections";
import { AppearanceSection, ModelsSection } from "./LookSections";
import { MembersSection } from "./MembersSection";
import { OrganizationSection } from "./OrganizationSection";
import { NotificationsSection, PersonalSection } from "./PersonalSection";
import { withAccount } from "./services";

/** The account, organisation and developer sections, by their ids in the catalogue. */
export function registerAccountSections(): void {
  registerSettingsSection("personal-account", withAccount(PersonalSection));
  registerSettingsSection("notifications", NotificationsSection);
  registerSettingsSection("authentication", withAccount(AuthenticationSection));
  registerSettingsSection("connected-apps", ConnectedAppsSection);
  registerSettingsSection("devices", DevicesSection);
  registerSettingsSection("appearance", AppearanceSection);
  registerSettingsSection("models", ModelsSection);
  registerSettingsSection("organization-account", withAccount(OrganizationSection));
  registerSettingsSection("members", MembersSection);
  registerSettingsSection("api-key", ApiKeySection);
  registerSettingsSection("apps", withAccount(AppsSection));
}
