import { useCallback, useEffect, useState, useId } from "react";
import { HOSTED_PROVIDERS } from "../ai/catalogue";
import { SYNC_POLICY_FIELDS } from "./decisions";
import { DeleteCloudDatabasesDialog } from "./DeleteCloudDatabases";
import { usePoliciesStore, type Policies, type PolicyMode } from "./policies";
import { SYNC_KINDS, type SyncKind } from "./preferences";
import { isManager, useSettingsHost, type ConnectorPreset } from "./SettingsHost";
import { SettingRow, Switch } from "./SyncRows";

interface Choice {
  id: PolicyMode;
  label: string;
  description: string;
}

const STORAGE_CHOICES: Choice[] = [
  { id: "forbidden", label: "Cloud only", description: "Members cannot choose Local." },
  { id: "disabled", label: "Cloud", description: "Cloud by default. Members can choose Local." },
  { id: "enabled", label: "Local", description: "Local by default. Members can choose Cloud." },
  { id: "enforced", label: "Local only", description: "Members cannot choose Cloud, and can still use Zentrova-hosted models." },
];
const MEMBERS_CHOOSE = "Follows each member's default storage location until they change it.";
const READ_CHOICES: Choice[] = [
  { id: "enforced", label: "Always", description: "Members cannot turn it off." },
  { id: "disabled", label: "Members choose", description: MEMBERS_CHOOSE },
  { id: "forbidden", label: "Never", description: "Members only use what is on their own devices." },
];
const WRITE_CHOICES: Choice[] = [
  { id: "enforced", label: "Always", description: "Members cannot keep new ones on their device only." },
  { id: "disabled", label: "Members choose", description: MEMBERS_CHOOSE },
  { id: "forbidden", label: "Never", description: "New and edited ones stay on members' devices, and cloud ones are read-only." },
];
const allowOrDisable = (disable: string, allow: string): Choice[] => [
  { id: "forbidden", label: "Disable", description: disable },
  { id: "disabled", label: "Allow", description: allow },
];
const PROVIDER_CHOICES = allowOrDisable("Members cannot use their own provider keys.", "Members can connect and use their own provider keys.");
const CONNECTOR_CHOICES = allowOrDisable("Members cannot connect their own MCP servers.", "Members can connect their own MCP servers.");
const APP_CHOICES = allowOrDisable(
  "Agents cannot build apps, and existing apps stop running.",
  "Agents can build apps that run in chats and at their own address.",
);

const RANK: Record<string, number> = { forbidden: 0, disabled: 1, enforced: 2 };

/** The fields one change of a read or write mode sends: writing never ranks above reading. */
export function syncPolicyChange(policies: Policies, kind: SyncKind, side: "read" | "write", mode: PolicyMode): Partial<Policies> {
  const { read, write } = SYNC_POLICY_FIELDS[kind];
  const change: Record<string, PolicyMode> = { [SYNC_POLICY_FIELDS[kind][side]]: mode };
  if (side === "read" && RANK[policies[write] as string] > RANK[mode]) change[write] = mode;
  if (side === "write" && RANK[mode] > RANK[policies[read] as string]) change[read] = mode;
  return change as Partial<Policies>;
}

function Choices({ title, text, choices, value, disabled, onChange }: { title: string; text: string; choices: Choice[]; value: PolicyMode; disabled: boolean; onChange(mode: PolicyMode): void }) {
  const name = useId();
  return (
    <fieldset role="radiogroup" aria-label={title} style={{ border: "none", padding: "10px 0", margin: 0 }}>
      <legend style={{ fontWeight: 500 }}>{title}</legend>
      <div style={{ opacity: 0.7, fontSize: 13, marginBottom: 6 }}>{text}</div>
      {choices.map((c) => (
        <label key={c.id} style={{ display: "block", padding: "4px 0" }}>
          <input
            type="radio"
            name={name}
            aria-label={c.label}
            checked={value === c.id}
            disabled={disabled}
            onChange={() => onChange(c.id)}
          />{" "}
          {c.label} <span style={{ opacity: 0.6 }}>{c.description}</span>
        </label>
      ))}
    </fieldset>
  );
}

export interface CloudDatabase {
  _id: string;
  metadata?: { local?: unknown };
  access?: { user?: unknown; group?: unknown; permission?: unknown }[];
}

/** Whether the user may delete a cloud database: an entry for them or for the whole organisation grants full access. */
export function hasFullAccess(db: CloudDatabase, userId: string | null): boolean {
  return (db.access ?? []).some(
    (entry) => entry.permission === "full-access" && ((userId !== null && entry.user === userId) || entry.group === "org"),
  );
}

export function useCloudDatabases(): CloudDatabase[] | undefined {
  return useCloudDatabasesState().databases;
}

/** The cloud's databases (undefined until they are read), the failure of reading them, and a way to read again. */
export function useCloudDatabasesState(): { databases: CloudDatabase[] | undefined; error: Error | null; retry(): void } {
  const { cloud } = useSettingsHost();
  const [databases, setDatabases] = useState<CloudDatabase[] | undefined>(undefined);
  const [error, setError] = useState<Error | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(
    () =>
      cloud.watch<unknown>(
        "databases:getMany",
        {},
        (value) => {
          setError(null);
          setDatabases(
            (Array.isArray(value) ? value : []).filter(
              (db): db is CloudDatabase => typeof db === "object" && db !== null && typeof (db as CloudDatabase)._id === "string" && (db as CloudDatabase).metadata?.local !== true,
            ),
          );
        },
        (failure) => {
          console.warn("[settings] cloud databases not read", failure);
          setError(failure instanceof Error ? failure : new Error(String(failure)));
        },
      ),
    [cloud, attempt],
  );
  const retry = useCallback(() => {
    setError(null);
    setAttempt((n) => n + 1);
  }, []);
  return { databases, error, retry };
}

function useConnectorPresets(): ConnectorPreset[] | undefined {
  const { connectorPresets } = useSettingsHost();
  const [presets, setPresets] = useState<ConnectorPreset[] | undefined>(undefined);
  useEffect(() => {
    let live = true;
    (connectorPresets ?? (async () => []))()
      .then((list) => live && setPresets(list))
      .catch(() => live && setPresets([]));
    return () => {
      live = false;
    };
  }, [connectorPresets]);
  return presets;
}

const Warning = ({ text }: { text: string }) => (
  <p role="note" style={{ color: "#e0a040", fontSize: 13 }}>
    {text}
  </p>
);

export function PoliciesSection() {
  const host = useSettingsHost();
  const policies = usePoliciesStore((s) => s.policies);
  const fromBackend = usePoliciesStore((s) => s.source === "backend");
  const databases = useCloudDatabases();
  const presets = useConnectorPresets();
  const [deleting, setDeleting] = useState(false);
  const ready = fromBackend && host.role !== undefined && host.userId !== null && databases !== undefined && presets !== undefined;
  const disabled = !isManager(host.role);

  const update = (change: Partial<Policies>) =>
    void host.cloud.mutation("policies:update", change).catch((error) => console.warn("[settings] policies update refused", error));
  const toggleListed = (field: "blockedProviders" | "blockedConnectors", id: string, on: boolean) => {
    const list = policies[field];
    update({ [field]: on ? list.filter((x) => x !== id) : [...list.filter((x) => x !== id), id] });
  };

  const allBlocked = HOSTED_PROVIDERS.every((p) => policies.blockedProviders.includes(p.id));
  const cloudDatabases = databases ?? [];
  const deletable = cloudDatabases.filter((db) => hasFullAccess(db, host.userId)).map((db) => db._id);

  return (
    <section aria-label="Policies">
      <h2>Policies</h2>
      <p>Set policies for every member of your organization.</p>
      {ready && (
        <>
          {disabled && <p role="note">Only organization owners and admins can change policies.</p>}
          <Choices
            title="Default storage location"
            text="Where members store new databases and agents"
            choices={STORAGE_CHOICES}
            value={policies.localStorageMode}
            disabled={disabled}
            onChange={(localStorageMode) => update({ localStorageMode })}
          />
          {SYNC_KINDS.map((kind) => (
            <div key={kind}>
              <Choices
                title={`Sync ${kind} from cloud`}
                text={`Members use cloud ${kind} on their devices`}
                choices={READ_CHOICES}
                value={policies[SYNC_POLICY_FIELDS[kind].read] as PolicyMode}
                disabled={disabled}
                onChange={(mode) => update(syncPolicyChange(policies, kind, "read", mode))}
              />
              <Choices
                title={`Save ${kind} to cloud`}
                text={`Members save new and edited ${kind} to the cloud`}
                choices={WRITE_CHOICES}
                value={policies[SYNC_POLICY_FIELDS[kind].write] as PolicyMode}
                disabled={disabled}
                onChange={(mode) => update(syncPolicyChange(policies, kind, "write", mode))}
              />
            </div>
          ))}
          <h3>Model providers</h3>
          <p>Choose on which system providers members can run agents on.</p>
          {HOSTED_PROVIDERS.map((p) => (
            <SettingRow key={p.id} title={p.label} text="">
              <Switch
                label={p.label}
                checked={!policies.blockedProviders.includes(p.id)}
                disabled={disabled}
                onChange={(on) => toggleListed("blockedProviders", p.id, on)}
              />
            </SettingRow>
          ))}
          {policies.customProviders !== "forbidden" && allBlocked && (
            <Warning text="No Zentrova-hosted provider is enabled. Members can only run agents with their own provider keys." />
          )}
          <Choices
            title="Custom model providers"
            text="Members can connect their own model provider or subscriptions."
            choices={PROVIDER_CHOICES}
            value={policies.customProviders === "forbidden" ? "forbidden" : "disabled"}
            disabled={disabled}
            onChange={(customProviders) => update({ customProviders })}
          />
          {policies.customProviders === "forbidden" && (
            <Warning
              text={
                allBlocked
                  ? "Members cannot run agents. No system provider is available and custom providers are disabled."
                  : "Stored keys stay on members' devices and stop working in Zentrova."
              }
            />
          )}
          <h3>Connectors</h3>
          <p>Choose which connectors members can use.</p>
          {presets!.length === 0 && <p>Connectors could not be loaded. Try again in a moment.</p>}
          {presets!.map((c) => (
            <SettingRow key={c.id} title={c.name} text="">
              <Switch
                label={c.name}
                checked={!policies.blockedConnectors.includes(c.id)}
                disabled={disabled}
                onChange={(on) => toggleListed("blockedConnectors", c.id, on)}
              />
            </SettingRow>
          ))}
          <Choices
            title="Custom connectors"
            text="Members can connect their own MCP servers."
            choices={CONNECTOR_CHOICES}
            value={policies.customConnectors === "forbidden" ? "forbidden" : "disabled"}
            disabled={disabled}
            onChange={(customConnectors) => update({ customConnectors })}
          />
          {policies.customConnectors === "forbidden" && (
            <Warning text="Existing custom connectors stay on members' accounts and stop working in Zentrova." />
          )}
          {policies.appsAvailable && (
            <>
              <Choices
                title="Apps"
                text="Agents build interactive apps that run in chats and at their own address. Only the people who can read an app's database can open it, and an app built in a chat without a database is only for the person who built it."
                choices={APP_CHOICES}
                value={policies.apps === "forbidden" ? "forbidden" : "disabled"}
                disabled={disabled}
                onChange={(apps) => update({ apps })}
              />
              {policies.apps === "forbidden" ? (
                <Warning text="Existing apps show a notice at their address and a tile where they are embedded. Allowing apps again brings them back." />
              ) : (
                policies.localStorageMode === "enforced" && (
                  <Warning text="Apps need cloud storage, so agents cannot build them while databases and agents stay on members' devices. Existing apps keep running." />
                )
              )}
            </>
          )}
          {policies.localStorageMode === "enforced" && cloudDatabases.length > 0 && (
            <SettingRow
              title=""
              text={`${cloudDatabases.length} ${cloudDatabases.length === 1 ? "database is" : "databases are"} still stored in the Zentrova cloud. Requiring Local does not move or remove ${cloudDatabases.length === 1 ? "it" : "them"}.`}
            >
              <button type="button" disabled={disabled} onClick={() => setDeleting(true)}>
                Delete from cloud
              </button>
            </SettingRow>
          )}
          {deleting && (
            <DeleteCloudDatabasesDialog
              databases={deletable}
              total={cloudDatabases.length}
              copied={false}
              enforced
              onClose={() => setDeleting(false)}
            />
          )}
        </>
      )}
    </section>
  );
}
