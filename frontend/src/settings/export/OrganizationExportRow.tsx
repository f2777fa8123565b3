import { useState } from "react";
import { isManager, useSettingsHost } from "../SettingsHost";
import { SettingRow } from "../SyncRows";
import { exportOrganization, exportOutcome } from "./organizationExport";

/** "Export organization data", for owners and admins. */
export function OrganizationExportRow() {
  const host = useSettingsHost();
  const [percent, setPercent] = useState<number | null>(null);
  const [outcome, setOutcome] = useState<{ text: string; error: boolean } | null>(null);
  if (!isManager(host.role) || !host.saving) return null;
  const saving = host.saving;
  const start = async () => {
    if (percent !== null) return;
    setPercent(0);
    setOutcome(null);
    try {
      const result = await exportOrganization({
        cloud: host.cloud,
        platform: saving,
        local: host.local ?? { list: async () => [], exportBundle: async () => new Uint8Array() },
        fetch: (url, init) => fetch(url, init),
        progress: (value) => setPercent((p) => Math.max(p ?? 0, value)),
      });
      if (result.saved) setOutcome({ text: exportOutcome(result), error: false });
    } catch (error) {
      console.error("organization export failed", error);
      setOutcome({ text: "Failed to export organization data", error: true });
    } finally {
      setPercent(null);
    }
  };
  return (
    <div>
      <SettingRow title="Export organization data" text="Download all data from your organization workspace.">
        <button type="button" disabled={percent !== null} onClick={() => void start()}>
          {percent === null ? "Export" : `Exporting... (${Math.round(percent)}%)`}
        </button>
      </SettingRow>
      {outcome && <p role={outcome.error ? "alert" : "status"}>{outcome.text}</p>}
    </div>
  );
}
