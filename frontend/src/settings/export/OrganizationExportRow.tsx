import { useRef, useState } from "react";
import { Button, ProgressPanel } from "../../ui";
import { isManager, useSettingsHost } from "../SettingsHost";
import { SettingRow } from "../SyncRows";
import { exportOrganization, exportOutcome } from "./organizationExport";

/** "Export organization data", for owners and admins. */
export function OrganizationExportRow() {
  const host = useSettingsHost();
  const [percent, setPercent] = useState<number | null>(null);
  const [reading, setReading] = useState("");
  const cancel = useRef<AbortController | null>(null);
  const [outcome, setOutcome] = useState<{ text: string; error: boolean } | null>(null);
  if (!isManager(host.role) || !host.saving) return null;
  const saving = host.saving;
  const start = async () => {
    if (percent !== null) return;
    setPercent(0);
    setOutcome(null);
    cancel.current = new AbortController();
    try {
      const result = await exportOrganization({
        cloud: host.cloud,
        platform: saving,
        local: host.local ?? { list: async () => [], exportBundle: async () => new Uint8Array() },
        fetch: (url, init) => fetch(url, init),
        signal: cancel.current.signal,
        progress: (value, name) => {
          setPercent((p) => Math.max(p ?? 0, value));
          setReading(name);
        },
      });
      if (result.saved) setOutcome({ text: exportOutcome(result), error: false });
    } catch (error) {
      console.error("organization export failed", error);
      setOutcome({ text: "Failed to export organization data", error: true });
    } finally {
      cancel.current = null;
      setPercent(null);
      setReading("");
    }
  };
  return (
    <div>
      <SettingRow title="Export organization data" text="Download all data from your organization workspace.">
        <Button disabled={percent !== null} onClick={() => void start()}>
          {percent === null ? "Export" : `Exporting... (${Math.round(percent)}%)`}
        </Button>
      </SettingRow>
      {percent !== null && (
        <ProgressPanel
          className="mt-2"
          title="Exporting organization data"
          percent={percent}
          detail={reading && `Reading ${reading}`}
          cancelLabel="Cancel export"
          onCancel={() => cancel.current?.abort()}
        />
      )}
      {outcome && (
        <p role={outcome.error ? "alert" : "status"} className={outcome.error ? "mt-2 mb-0 text-sm text-destructive" : "mt-2 mb-0 text-sm text-muted-foreground"}>
          {outcome.text}
        </p>
      )}
    </div>
  );
}
