import { bootstrap } from "./bootstrap";
import { createLocalDataHooks } from "./local/startupHooks";
import { createSessionHooks } from "./session/startupHooks";
import { createSettingsHooks } from "./settings/startupHooks";

void bootstrap({ ...createSessionHooks(), ...createSettingsHooks(), ...createLocalDataHooks() });
