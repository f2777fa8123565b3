import type { ReactNode } from "react";
import { Button } from "../ui";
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

/**
 * One setting: its name and what it does on the left, its controls on the right. Rows sit under each other
 * with a rule between them, so their controls line up in one column at the right edge.
 */
export function SettingRow({ title, text, children }: { title: string; text: ReactNode; children?: ReactNode }) {
  return (
    <div className="grid min-h-14 grid-cols-[minmax(0,1fr)_auto] items-center gap-x-6 border-b border-border py-2.5 last:border-b-0">
      <div className="flex min-w-0 flex-col gap-0.5">
        <div className="truncate text-sm font-medium text-foreground" title={title}>
          {title}
        </div>
        <div className="text-sm text-muted-foreground">{text}</div>
      </div>
      {children !== undefined && children !== null && children !== false && <div className="flex min-w-0 flex-wrap items-center justify-end gap-2">{children}</div>}
    </div>
  );
}

/** A heading over a boxed list of setting rows, so a section's parts read as groups at a glance. */
export function SettingsGroup({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-2">
      <h3 className="m-0 text-sm font-semibold text-foreground">{title}</h3>
      <div className="rounded-lg border border-border bg-surface px-4">{children}</div>
    </div>
  );
}

/**
 * An on/off switch. The native checkbox stays underneath (keyboard, forms and tests treat it as one), drawn
 * as a track with a sliding knob.
 */
export function Switch({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange(on: boolean): void }) {
  return (
    <span className="relative inline-flex h-5 w-9 shrink-0 items-center">
      <input
        type="checkbox"
        role="switch"
        aria-label={label}
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
        className="peer absolute inset-0 z-10 m-0 size-full cursor-pointer opacity-0 disabled:cursor-not-allowed"
      />
      <span
        aria-hidden
        className="pointer-events-none absolute inset-0 rounded-full bg-border-strong transition-colors peer-checked:bg-primary peer-disabled:opacity-50 peer-focus-visible:ring-2 peer-focus-visible:ring-ring peer-focus-visible:ring-offset-2 peer-focus-visible:ring-offset-background"
      />
      <span aria-hidden className="pointer-events-none absolute left-0.5 size-4 rounded-full bg-primary-foreground shadow-sm transition-transform peer-checked:translate-x-4" />
    </span>
  );
}

/** The notice under settings the organisation has fixed; `both` when it fixes more than one. */
export function SetByOrganization({ both }: { both: boolean }) {
  const { role } = useSettingsHost();
  const { open } = useSettingsNavigation();
  return (
    <div role="note" className="my-2 flex flex-col items-start gap-1 rounded-lg border border-border bg-muted px-3 py-2.5 text-sm">
      <div className="font-medium">Set by your organization</div>
      {isManager(role) ? (
        <>
          <div className="text-muted-foreground">{both ? "Change these settings under Policies." : "Change this setting under Policies."}</div>
          <Button size="sm" className="mt-1" onClick={() => open("policies")}>
            Open policies
          </Button>
        </>
      ) : (
        <div className="text-muted-foreground">{`Only owners and admins of your organization can change ${both ? "them" : "it"}.`}</div>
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
