import { bootstrap } from "./bootstrap";
import { createSessionHooks } from "./session/startupHooks";
import { createSettingsHooks } from "./settings/startupHooks";

void bootstrap({ ...createSessionHooks(), ...createSettingsHooks() });
