import type { ReactNode } from "react";
import { MoreHorizontal } from "lucide-react";
import { Button, cn, IconButton, Menu, MenuContent, MenuTrigger } from "../ui";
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

/** A section's title and what it is for, clear of the dialog's close button at the top right. */
export function SectionHead({ title, text, children }: { title: string; text: ReactNode; children?: ReactNode }) {
  return (
    <header className="mb-5 flex min-w-0 items-start gap-4 pr-10">
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <h2 className="m-0 text-lg font-semibold break-words text-foreground">{title}</h2>
        <p className="m-0 text-sm text-muted-foreground">{text}</p>
      </div>
      {children && <div className="flex shrink-0 items-center gap-2">{children}</div>}
    </header>
  );
}

/** The outcome of an action in a section: a quiet line for success, an alert for a failure. */
export function Outcome({ text, error, className }: { text: string; error: boolean; className?: string }) {
  return (
    <p
      role={error ? "alert" : "status"}
      className={cn(
        "my-2 rounded-md border px-3 py-2 text-sm break-words",
        error ? "border-destructive/30 bg-destructive/10 text-destructive" : "border-border bg-muted text-foreground",
        className,
      )}
    >
      {text}
    </p>
  );
}

/** A boxed list of a section's items, one row each, as the setting groups are boxed. */
export function ItemList({ label, children, className }: { label?: string; children: ReactNode; className?: string }) {
  return (
    <ul aria-label={label} className={cn("m-0 flex list-none flex-col divide-y divide-border rounded-lg border border-border bg-surface p-0", className)}>
      {children}
    </ul>
  );
}

/**
 * One item of a list: its picture, its name (often the button that opens it) with a line under it, its
 * badges, and its actions together at the right edge.
 */
export function ItemRow({ label, icon, title, meta, badges, children }: { label: string; icon?: ReactNode; title: ReactNode; meta?: ReactNode; badges?: ReactNode; children?: ReactNode }) {
  return (
    <li aria-label={label} className="flex min-h-12 min-w-0 items-center gap-3 px-3 py-2">
      {icon && <span className="flex size-8 shrink-0 items-center justify-center rounded-md border border-border bg-surface-raised text-muted-foreground [&_svg]:size-4">{icon}</span>}
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex min-w-0 items-center gap-2">
          <div className="min-w-0 truncate text-sm font-medium text-foreground">{title}</div>
          {badges}
        </div>
        {meta && <div className="min-w-0 truncate text-xs text-muted-foreground">{meta}</div>}
      </div>
      {children && <div className="flex shrink-0 items-center gap-1.5">{children}</div>}
    </li>
  );
}

/** An item's menu behind its "More for <name>" button, opening along the row's right edge. */
export function ItemMenu({ name, label, children }: { name: string; label?: string; children: ReactNode }) {
  return (
    <Menu>
      <MenuTrigger asChild>
        <IconButton noTooltip size="sm" variant="subtle" label={`More for ${name}`} icon={<MoreHorizontal />} />
      </MenuTrigger>
      <MenuContent align="end" aria-label={label}>
        {children}
      </MenuContent>
    </Menu>
  );
}

/** The name of a list item as the button that opens it: plain text that underlines on hover. */
export const itemTitleButton =
  "max-w-full cursor-pointer truncate rounded-sm border-0 bg-transparent p-0 text-start text-sm font-medium text-foreground hover:underline focus-visible:outline-2 focus-visible:outline-ring";

/** A form field: its name above the control, and a problem with it below. */
export function Field({ label, problem, children, className }: { label: string; problem?: string | null; children: ReactNode; className?: string }) {
  return (
    <div className={cn("flex min-w-0 flex-col gap-1", className)}>
      <label className="flex min-w-0 flex-col gap-1 text-sm font-medium text-foreground">
        {label}
        {children}
      </label>
      {problem && (
        <p role="alert" className="m-0 text-sm text-destructive">
          {problem}
        </p>
      )}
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
    <div className="flex flex-col gap-2">
      <div className="rounded-lg border border-border bg-surface px-4">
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
      </div>
      {fixed > 0 && <SetByOrganization both={fixed === 2} />}
    </div>
  );
}
