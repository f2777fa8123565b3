import { useEffect, useState } from "react";
import { ProgressPanel } from "../../ui";
import { connectedProviders, isFixed, useStoresLocally } from "../decisions";
import { DeleteCloudDatabasesDialog } from "../DeleteCloudDatabases";
import { useAiSetupStore } from "../aiSetup";
import { hasFullAccess, useCloudDatabases, type CloudDatabase } from "../PoliciesSection";
import { policiesKnown, usePoliciesStore } from "../policies";
import { setStorageChoice } from "../preferences";
import { isManager, useSettingsHost, type SectionProps } from "../SettingsHost";
import { SetByOrganization, SettingRow } from "../SyncRows";
import { useConversionStore } from "./progress";
import { downloadAll, downloadNotices, syncAll, syncNotices, type Notice } from "./runs";

const CHOICES = [
  { id: "cloud", label: "Cloud", description: "Real-time collaboration and cloud agents", local: false },
  { id: "local", label: "Local", description: "Data is accessible only on this device", local: true },
];

const idOfLocal = (entry: unknown): string | null => {
  const id = (entry as { id?: unknown } | null)?.id;
  return typeof id === "string" ? id : null;
};

function Notices({ notices }: { notices: Notice[] }) {
  return (
    <>
      {notices.map((n) => (
        <p key={n.text} role={n.error ? "alert" : "status"}>
          {n.text}
        </p>
      ))}
    </>
  );
}

export function StorageSection({ open }: SectionProps) {
  const host = useSettingsHost();
  const known = usePoliciesStore(policiesKnown);
  const policies = usePoliciesStore((s) => s.policies);
  const setup = useAiSetupStore((s) => s.setup);
  const local = useStoresLocally();
  const conversion = useConversionStore();
  const cloudDatabases = useCloudDatabases();
  const [localIds, setLocalIds] = useState<string[]>([]);
  const [kept, setKept] = useState<{ shared: string[]; apps: string[] }>({ shared: [], apps: [] });
  const [notices, setNotices] = useState<Notice[]>([]);
  const [deleting, setDeleting] = useState<string[] | null>(null);

  const ops = host.local;
  const refreshLocal = () => {
    if (!ops) return;
    ops.list().then(
      (list) => setLocalIds(list.map(idOfLocal).filter((id): id is string => id !== null)),
      (error) => console.warn("[settings] local databases not listed", error),
    );
  };
  useEffect(refreshLocal, [ops]);

  if (!known || host.role === undefined) return null;
  const mode = policies.localStorageMode;
  const enforced = mode === "enforced";
  const toDownload = (cloudDatabases ?? []).filter((db) => !conversion.converted.includes(db._id) && hasFullAccess(db, host.userId));
  const toSync = localIds.filter((id) => !conversion.uploaded.includes(id));
  const percent = (value: number) => useConversionStore.setState((s) => ({ percent: Math.max(s.percent, value) }));

  const download = async (databases: CloudDatabase[]) => {
    if (!ops || useConversionStore.getState().converting) return;
    useConversionStore.setState({ converting: true, percent: 0 });
    setNotices([]);
    try {
      const out = await downloadAll(ops, host.cloud, databases, host.userId, percent);
      useConversionStore.setState((s) => ({ converted: [...s.converted, ...out.converted] }));
      setKept((k) => ({ shared: [...k.shared, ...out.shared], apps: [...k.apps, ...out.keptForApps] }));
      setNotices(downloadNotices(out));
    } finally {
      useConversionStore.setState({ converting: false, percent: 0 });
      refreshLocal();
    }
  };
  const sync = async (ids: string[]) => {
    if (!ops || useConversionStore.getState().syncing) return;
    useConversionStore.setState({ syncing: true, percent: 0 });
    setNotices([]);
    try {
      const out = await syncAll(ops, ids, percent);
      useConversionStore.setState((s) => ({ uploaded: [...s.uploaded, ...out.uploaded] }));
      setNotices(syncNotices(out));
    } finally {
      useConversionStore.setState({ syncing: false, percent: 0 });
      refreshLocal();
    }
  };

  const one = (n: number) => n === 1;
  const hostedEnabled = setup.hostedEnabled.length > 0;
  const noProvider = local && !hostedEnabled && connectedProviders(setup, policies).length === 0;

  return (
    <section aria-label="Storage location">
      <h2>Storage location</h2>
      <p>Choose where your data is stored.</p>
      <fieldset role="radiogroup" aria-label="Default storage location" style={{ border: "none", padding: "10px 0", margin: 0 }}>
        <legend style={{ fontWeight: 500 }}>Default storage location</legend>
        <div style={{ opacity: 0.7, fontSize: 13 }}>Storage location for new databases and agents</div>
        {CHOICES.map((c) => (
          <label key={c.id} style={{ display: "block", padding: "4px 0" }}>
            <input
              type="radio"
              name="storage-location"
              aria-label={c.label}
              checked={local === c.local}
              disabled={isFixed(mode)}
              onChange={() => void setStorageChoice(host.kv, c.local)}
            />{" "}
            {c.label} <span style={{ opacity: 0.6 }}>{c.description}</span>
          </label>
        ))}
      </fieldset>
      {isFixed(mode) && <SetByOrganization both={false} />}

      {local && ops && toDownload.length > 0 && (
        <SettingRow
          title={`${toDownload.length} ${one(toDownload.length) ? "database is" : "databases are"} stored in cloud`}
          text={`You can download ${one(toDownload.length) ? "it" : "them"} on this device and delete from the cloud. Items in the trash are not copied.`}
        >
          <button type="button" disabled={conversion.converting} onClick={() => void download(toDownload)}>
            {conversion.converting ? `Downloading... (${Math.round(conversion.percent)}%)` : "Download"}
          </button>
        </SettingRow>
      )}
      {conversion.converting && <RunProgress title="Downloading to this device" percent={conversion.percent} count={toDownload.length} verb="downloaded" />}
      {kept.shared.length > 0 && (
        <SettingRow
          title={`${kept.shared.length} cloud ${one(kept.shared.length) ? "copy" : "copies"} shared with other people`}
          text={`Download kept ${one(kept.shared.length) ? "it" : "them"} in the cloud so collaborators keep access.`}
        >
          <button type="button" onClick={() => setDeleting(kept.shared)}>
            Delete from cloud
          </button>
        </SettingRow>
      )}
      {kept.apps.length > 0 && (
        <SettingRow
          title={`${kept.apps.length} cloud ${one(kept.apps.length) ? "copy" : "copies"} kept for apps`}
          text={
            one(kept.apps.length)
              ? "Apps run only in the Zentrova cloud, so this database stays there. Deleting it from the cloud takes its apps with it."
              : "Apps run only in the Zentrova cloud, so these databases stay there. Deleting them from the cloud takes their apps with them."
          }
        >
          <button type="button" onClick={() => setDeleting(kept.apps)}>
            Delete from cloud
          </button>
        </SettingRow>
      )}
      {!local && ops && toSync.length > 0 && (
        <SettingRow
          title={`${toSync.length} ${one(toSync.length) ? "database" : "databases"} only on this device`}
          text={`Syncing uploads ${one(toSync.length) ? "it" : "them"} to the cloud and removes the local ${one(toSync.length) ? "copy" : "copies"}. Items in the trash are not copied.`}
        >
          <button type="button" disabled={conversion.syncing} onClick={() => void sync(toSync)}>
            {conversion.syncing ? `Syncing... (${Math.round(conversion.percent)}%)` : "Sync to cloud"}
          </button>
        </SettingRow>
      )}
      {conversion.syncing && <RunProgress title="Syncing to the cloud" percent={conversion.percent} count={toSync.length} verb="synced" />}
      {noProvider &&
        (policies.customProviders === "forbidden" ? (
          <SettingRow
            title="Agents cannot run on this device"
            text="No Zentrova-hosted model is enabled and your organization disabled custom providers."
          >
            {isManager(host.role) && (
              <button type="button" onClick={() => open("policies")}>
                Open policies
              </button>
            )}
          </SettingRow>
        ) : (
          <SettingRow title="No model provider available" text="Enable a Zentrova-hosted model or connect your own to run agents on this device.">
            <button type="button" onClick={() => open("models")}>
              Connect provider
            </button>
          </SettingRow>
        ))}
      <Notices notices={notices} />
      {deleting && (
        <DeleteCloudDatabasesDialog
          databases={deleting.filter((id) => (cloudDatabases ?? []).some((db) => db._id === id && hasFullAccess(db, host.userId)))}
          total={deleting.length}
          copied
          enforced={enforced}
          onClose={(deleted) => {
            if (deleted) setKept((k) => ({ shared: k.shared.filter((id) => !deleting.includes(id)), apps: k.apps.filter((id) => !deleting.includes(id)) }));
            setDeleting(null);
          }}
        />
      )}
    </section>
  );
}

/** A conversion run's bar: its share done, and how many of its databases are through. */
function RunProgress({ title, percent, count, verb }: { title: string; percent: number; count: number; verb: string }) {
  // The run moves through its databases in order, each taking an equal share of the bar.
  const through = count > 0 ? Math.min(count, Math.floor((percent / 100) * count + 1e-9)) : 0;
  return <ProgressPanel className="my-2" title={title} percent={percent} detail={count > 0 ? `${through} of ${count} ${count === 1 ? "database" : "databases"} ${verb}` : undefined} />;
}
