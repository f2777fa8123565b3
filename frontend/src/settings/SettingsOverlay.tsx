import { Suspense } from "react";
import { useSearchParams } from "react-router";
import { onDemand } from "../startup/onDemand";
import { SETTINGS_PARAM, SettingsDialog } from "./SettingsDialog";
import { useOptionalSettingsHost } from "./SettingsHost";

// The sections' views, with all they use, load the first time the dialog opens.
const DialogWithSections = onDemand(() => import("./sectionViews"), () => SettingsDialog);

/** The settings dialog over whatever route shows, inside the signed-in tree. */
export function SettingsOverlay() {
  const [params] = useSearchParams();
  const host = useOptionalSettingsHost();
  if (!host || !params.has(SETTINGS_PARAM)) return null;
  return (
    <Suspense fallback={null}>
      <DialogWithSections />
    </Suspense>
  );
}
