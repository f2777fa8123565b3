import { Children, useEffect, useState, type ReactNode } from "react";
import { Cloud, Download, HardDrive, Upload } from "lucide-react";
import { Button, cn, ErrorState, ProgressPanel } from "../../ui";
import { messageOr } from "../Confirm";
import { connectedProviders, isFixed, useStoresLocally } from "../decisions";
import { DeleteCloudDatabasesDialog } from "../DeleteCloudDatabases";
import { useAiSetupStore } from "../aiSetup";
import { hasFullAccess, useCloudDatabasesState, type CloudDatabase } from "../PoliciesSection";
import { policiesKnown, usePoliciesStore } from "../policies";
import { setStorageChoice } from "../preferences";
import { isManager, useSettingsHost, type SectionProps } from "../SettingsHost";
import { Outcome, SectionHead, SetByOrganization, SettingRow } from "../SyncRows";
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
        <Outcome key={n.text} text={n.text} error={n.error} />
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
  const { databases: cloudDatabases, error: cloudError, retry: retryCloud } = useCloudDatabasesState();
  const [localIds, setLocalIds] = useState<string[]>([]);
  const [localError, setLocalError] = useState<unknown>(null);
  const [kept, setKept] = useState<{ shared: string[]; apps: string[] }>({ shared: [], apps: [] });
  const [notices, setNotices] = useState<Notice[]>([]);
  const [deleting, setDeleting] = useState<string[] | null>(null);

  const ops = host.local;
  const refreshLocal = () => {
    if (!ops) return;
    ops.list().then(
      (list) => {
        setLocalError(null);
        setLocalIds(list.map(idOfLocal).filter((id): id is string => id !== null));
      },
      (error) => {
        console.warn("[settings] local databases not listed", error);
        setLocalError(error ?? new Error(""));
      },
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

  // The choice works without the lists; only the rows that move databases need them.
  const listFailure = (local ? cloudError : null) ?? (!local && ops ? localError : null);
  return (
    <section aria-label="Storage location">
      <SectionHead title="Storage location" text="Choose where your data is stored." />
      <div className="flex flex-col gap-5">
        <fieldset role="radiogroup" aria-label="Default storage location" className="m-0 flex min-w-0 flex-col gap-2 border-0 p-0">
          <legend className="mb-2 p-0">
            <span className="block text-sm font-semibold text-foreground">Default storage location</span>
            <span className="block text-sm text-muted-foreground">Storage location for new databases and agents</span>
          </legend>
          <div className="grid grid-cols-2 gap-3">
            {CHOICES.map((c) => {
              const Icon = c.local ? HardDrive : Cloud;
              return (
                <label
                  key={c.id}
                  className={cn(
                    "relative flex min-w-0 cursor-pointer items-start gap-3 rounded-lg border bg-surface p-3 transition-colors hover:bg-accent has-[:disabled]:cursor-not-allowed has-[:disabled]:opacity-60 has-[:focus-visible]:ring-2 has-[:focus-visible]:ring-ring",
                    local === c.local ? "border-primary bg-selected hover:bg-selected" : "border-border",
                  )}
                >
                  <input
                    type="radio"
                    name="storage-location"
                    aria-label={c.label}
                    checked={local === c.local}
                    disabled={isFixed(mode)}
                    onChange={() => void setStorageChoice(host.kv, c.local)}
                    className="mt-0.5 size-4 shrink-0 accent-primary"
                  />
                  <span className="flex min-w-0 flex-col gap-0.5">
                    <span className="flex items-center gap-1.5 text-sm font-medium text-foreground">
                      <Icon aria-hidden className="size-4 text-muted-foreground" />
                      {c.label}
                    </span>
                    <span className="text-sm text-muted-foreground">{c.description}</span>
                  </span>
                </label>
              );
            })}
          </div>
          {isFixed(mode) && <SetByOrganization both={false} />}
        </fieldset>

        {listFailure ? (
          <ErrorState
            className="rounded-lg border border-border py-6"
            title="Databases could not be listed"
            description={messageOr(listFailure, "Failed to list databases.")}
            onRetry={() => (local ? retryCloud() : refreshLocal())}
          />
        ) : (
          <Rows>
            {local && ops && toDownload.length > 0 && (
              <SettingRow
                title={`${toDownload.length} ${one(toDownload.length) ? "database is" : "databases are"} stored in cloud`}
                text={`You can download ${one(toDownload.length) ? "it" : "them"} on this device and delete from the cloud. Items in the trash are not copied.`}
              >
                <Button size="sm" variant="primary" disabled={conversion.converting} onClick={() => void download(toDownload)}>
                  <Download aria-hidden />
                  {conversion.converting ? `Downloading... (${Math.round(conversion.percent)}%)` : "Download"}
                </Button>
              </SettingRow>
            )}
            {kept.shared.length > 0 && (
              <SettingRow
                title={`${kept.shared.length} cloud ${one(kept.shared.length) ? "copy" : "copies"} shared with other people`}
                text={`Download kept ${one(kept.shared.length) ? "it" : "them"} in the cloud so collaborators keep access.`}
              >
                <Button size="sm" variant="destructive" onClick={() => setDeleting(kept.shared)}>
                  Delete from cloud
                </Button>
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
                <Button size="sm" variant="destructive" onClick={() => setDeleting(kept.apps)}>
                  Delete from cloud
                </Button>
              </SettingRow>
            )}
            {!local && ops && toSync.length > 0 && (
              <SettingRow
                title={`${toSync.length} ${one(toSync.length) ? "database" : "databases"} only on this device`}
                text={`Syncing uploads ${one(toSync.length) ? "it" : "them"} to the cloud and removes the local ${one(toSync.length) ? "copy" : "copies"}. Items in the trash are not copied.`}
              >
                <Button size="sm" variant="primary" disabled={conversion.syncing} onClick={() => void sync(toSync)}>
                  <Upload aria-hidden />
                  {conversion.syncing ? `Syncing... (${Math.round(conversion.percent)}%)` : "Sync to cloud"}
                </Button>
              </SettingRow>
            )}
          </Rows>
        )}
        {conversion.converting && <RunProgress title="Downloading to this device" percent={conversion.percent} count={toDownload.length} verb="downloaded" />}
        {conversion.syncing && <RunProgress title="Syncing to the cloud" percent={conversion.percent} count={toSync.length} verb="synced" />}
        {noProvider && (
          <Rows>
            {policies.customProviders === "forbidden" ? (
              <SettingRow title="Agents cannot run on this device" text="No Zentrova-hosted model is enabled and your organization disabled custom providers.">
                {isManager(host.role) && (
                  <Button size="sm" onClick={() => open("policies")}>
                    Open policies
                  </Button>
                )}
              </SettingRow>
            ) : (
              <SettingRow title="No model provider available" text="Enable a Zentrova-hosted model or connect your own to run agents on this device.">
                <Button size="sm" onClick={() => open("models")}>
                  Connect provider
                </Button>
              </SettingRow>
            )}
          </Rows>
        )}
        <Notices notices={notices} />
      </div>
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

/** Setting rows in a box, shown only when there is at least one. */
function Rows({ children }: { children: ReactNode }) {
  const shown = Children.toArray(children).filter(Boolean);
  if (shown.length === 0) return null;
  return <div className="rounded-lg border border-border bg-surface px-4">{shown}</div>;
}

/** A conversion run's bar: its share done, and how many of its databases are through. */
function RunProgress({ title, percent, count, verb }: { title: string; percent: number; count: number; verb: string }) {
  // The run moves through its databases in order, each taking an equal share of the bar.
  const through = count > 0 ? Math.min(count, Math.floor((percent / 100) * count + 1e-9)) : 0;
  return <ProgressPanel className="my-2" title={title} percent={percent} detail={count > 0 ? `${through} of ${count} ${count === 1 ? "database" : "databases"} ${verb}` : undefined} />;
}
