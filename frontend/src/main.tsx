import "./ui/styles.css";
import { startHarnessAutoInstall } from "./agents/harness/setup/harness";
// The first-run set-up's per-provider steps, which the window may ask at once.
import "./agents/harness/setup/SetupSteps";
import { installAgentWindowsOnDemand } from "./agents/windows/onDemand";
import { bootstrap } from "./bootstrap";
import { installSharePanel } from "./library/share";
import { createLocalDataHooks } from "./local/startupHooks";
import { createSessionHooks } from "./session/startupHooks";
import { currentDecisions } from "./settings/decisions";
import { createSettingsHooks } from "./settings/startupHooks";
import { LibrarySharePanel } from "./share/SharePanel";
import { installFollowUpProvider } from "./agents/engine/followUp";

installSharePanel(LibrarySharePanel);
installAgentWindowsOnDemand();

void bootstrap({
  ...createSessionHooks(),
  ...createSettingsHooks(),
  ...createLocalDataHooks({}, { storesLocally: () => currentDecisions().storesLocally }, { resumeReading: true }),
  startHarnessAutoInstall: () => void startHarnessAutoInstall(),
  installSuggestionProviders: () => installFollowUpProvider(),
});
