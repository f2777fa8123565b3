import type { ReactNode } from "react";
import { isFixed, syncPolicyModes, useSyncAccess } from "./decisions";
import { policiesKnown, usePoliciesStore } from "./policies";
import { setSyncChoice, type SyncKind } from "./preferences";
import { useSettingsNavigation } from "./SettingsDialog";
import { isManager, useSettingsHost } from "./SettingsHost";

const SAVE_TEXTS: Record<SyncKind, string> = {
  skills: "Save new and edited skills to the cloud",
  memories: "Save new and edited memories to the cloud",
  connectors: "Save new and edited connectors with their credentials to the cloud",
};

const rowStyle = { display: "flex", alignItems: "center", justifyContent: "space-between", gap: 16, padding: "10px 0" };

export function SettingRow({ title, text, children }: { title: string; text: ReactNode; children?: ReactNode }) {
  return (
    <div style={rowStyle}>
      <div>
        <div style={{ fontWeight: 500 }}>{title}</div>
        <div style={{ opacity: 0.7, fontSize: 13 }}>{text}</div>
      </div>
      {children}
    </div>
  );
}

export function Switch({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange(on: boolean): void }) {
  return (
    <input type="checkbox" role="switch" aria-label={label} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
  );
}

/** The notice under settings the organisation has fixed; `both` when it fixes more than one. */
export function SetByOrganization({ both }: { both: boolean }) {
  const { role } = useSettingsHost();
  const { open } = useSettingsNavigation();
  return (
    <div role="note" style={{ padding: 12, borderRadius: 8, background: "rgba(255,255,255,0.05)" }}>
      <div style={{ fontWeight: 500 }}>Set by your organization</div>
      {isManager(role) ? (
        <>
          <div>{both ? "Change these settings under Policies." : "Change this setting under Policies."}</div>
          <button type="button" onClick={() => open("policies")}>
            Open policies
          </button>
        </>
      ) : (
        <div>{`Only owners and admins of your organization can change ${both ? "them" : "it"}.`}</div>
      )}
    </div>
  );
}

/** The read and write switches of a kind at the top of its section. */
export function SyncRows({ kind }: { kind: SyncKind }) {
  const host = useSettingsHost();
  const known = usePoliciesStore(policiesKnown);
  const policies = usePoliciesStore((s) => s.policies);
  const access = useSyncAccess(kind);
  if (!known || host.role === undefined) return null;
  const modes = syncPolicyModes(policies, kind);
  const fixed = [modes.read, modes.write].filter(isFixed).length;
  const choose = (field: "read" | "write", value: boolean) => void setSyncChoice(host.kv, kind, field, value);
  return (
    <div>
      <SettingRow title={`Sync ${kind} from cloud`} text={`Use cloud ${kind} on this device`}>
        <Switch label={`Sync ${kind} from cloud`} checked={access.read} disabled={isFixed(modes.read)} onChange={(on) => choose("read", on)} />
      </SettingRow>
      <SettingRow title={`Save ${kind} to cloud`} text={SAVE_TEXTS[kind]}>
        <Switch
          label={`Save ${kind} to cloud`}
          checked={access.write}
          disabled={!access.read || isFixed(modes.write)}
          onChange={(on) => choose("write", on)}
        />
      </SettingRow>
      {fixed > 0 && <SetByOrganization both={fixed === 2} />}
    </div>
  );
}
