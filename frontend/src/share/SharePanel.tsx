import { useEffect, useMemo, useState, type ReactNode } from "react";
import type { ShareTarget } from "../library/share";
import { messageOr } from "../settings/Confirm";
import { InviteForm } from "../settings/account/InviteForm";
import { rowsOf, useCopy, useWatched } from "../settings/account/common";
import { memberUser, type Member } from "../settings/account/OrganizationSection";
import { useSettingsNavigation } from "../settings/SettingsDialog";
import { useSettingsHost } from "../settings/SettingsHost";
import { appsAvailable } from "../settings/account/AppsSection";
import { policiesKnown, usePoliciesStore } from "../settings/policies";
import {
  effectivePermission,
  inherited,
  mayManage,
  memberChoices,
  memberFloor,
  orgChoices,
  ownPermission,
  PERMISSION_LABELS,
  publicChoices,
  rank,
  readAccess,
  type Choice,
  type Permission,
} from "./access";
import { shareAdapter, type ShareApp, type ShareResource } from "./adapters";
import { dropOverride, useShownAccess, type ShareKind } from "./cache";

const MODULE: Record<ShareKind, string> = { database: "databases", folder: "folders", skill: "skills" };

/** An item as the backend answers it, read for sharing. */
export function shareResource(raw: unknown): ShareResource | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  const id = r._id ?? r.id;
  if (typeof id !== "string") return null;
  const name = typeof r.name === "string" ? r.name : typeof r.label === "string" ? r.label : "";
  const local = (r.metadata as { local?: unknown } | undefined)?.local === true;
  return { id, name, local, access: readAccess(r.access) };
}

function names(apps: ShareApp[], open: (url: string) => void) {
  const shown = apps.slice(0, 3);
  const parts = shown.map((a) =>
    a.publishable && a.url ? (
      <a key={a._id} href={a.url} onClick={(e) => (e.preventDefault(), open(a.url as string))}>
        {a.title}
      </a>
    ) : (
      <span key={a._id}>{a.title}</span>
    ),
  );
  const out: ReactNode[] = [];
  const rest = apps.length - shown.length;
  parts.forEach((p, i) => {
    if (i > 0) out.push(i === parts.length - 1 && rest === 0 ? " and " : ", ");
    out.push(p);
  });
  out.push(rest > 0 ? ` and ${rest} more.` : ".");
  return out;
}

/** The line naming the apps that sharing with anyone publishes, or that already are public. */
export function AppsLine({ apps, isPublic, open }: { apps: ShareApp[]; isPublic: boolean; open(url: string): void }) {
  if (apps.length === 0) return null;
  const several = apps.length > 1;
  if (apps.some((a) => !a.publishable)) return <p>{names(apps, open).slice(0, -1)} {several ? "stay" : "stays"} offline.</p>;
  const intro = isPublic
    ? `Public at ${several ? "their own addresses" : "its own address"} too: `
    : `Sharing with anyone also publishes ${several ? `${apps.length} apps` : "1 app"}: `;
  return (
    <p>
      {intro}
      {names(apps, open)}
    </p>
  );
}

function PermissionSelect({ label, value, choices, disabled, onChoose }: { label: string; value: Permission; choices: Choice[]; disabled: boolean; onChoose(p: Permission): void }) {
  const listed = choices.some((c) => c.permission === value) ? choices : [{ permission: value, label: PERMISSION_LABELS[value], selectable: false }, ...choices];
  return (
    <select aria-label={label} value={value} disabled={disabled} onChange={(e) => onChoose(e.target.value as Permission)}>
      {listed.map((c) => (
        <option key={c.permission} value={c.permission} disabled={!c.selectable}>
          {c.label}
        </option>
      ))}
    </select>
  );
}

function readApps(value: unknown): ShareApp[] {
  return rowsOf<Record<string, unknown>>(value).flatMap((a) =>
    typeof a._id === "string"
      ? [{ _id: a._id, title: typeof a.title === "string" ? a.title : "", url: typeof a.url === "string" ? a.url : undefined, publishable: a.publishable !== false }]
      : [],
  );
}

export interface SharePanelProps {
  kind: ShareKind;
  id: string;
  /** The item when the caller has it already; read from the backend otherwise. */
  item?: unknown;
  /** For a database link: the page to open, and whether to present it. */
  page?: string;
  present?: boolean;
  onClose(): void;
}

/** "Share": who may read, write or manage a database, folder or skill. */
export function SharePanel({ kind, id, item, page, present, onClose }: SharePanelProps) {
  const host = useSettingsHost();
  const { open } = useSettingsNavigation();
  const [watched] = useWatched<unknown>(`${MODULE[kind]}:get`, item === undefined ? { [kind]: id } : null);
  const raw = item ?? watched;
  const resource = useMemo(() => shareResource(raw), [raw]);
  // A new answer from the backend replaces whatever this panel laid over it.
  useEffect(() => () => dropOverride(kind, id), [kind, id]);
  useEffect(() => dropOverride(kind, id), [kind, id, raw]);
  const access = useShownAccess(kind, resource?.id, resource?.access ?? []);
  const adapter = useMemo(
    () => (resource ? shareAdapter(host.cloud, kind, { ...resource, access }, { page, present }) : null),
    [host.cloud, kind, resource, access, page, present],
  );
  const [members] = useWatched<unknown>("organization:getMembers");
  const [folders] = useWatched<unknown>("folders:getMany", kind === "skill" ? null : {});
  const [apps] = useWatched<unknown>(adapter?.appsQuery?.name ?? "", adapter?.appsQuery?.args ?? null);
  const [error, setError] = useState<string | null>(null);
  const [inviting, setInviting] = useState(false);
  const { copied, copy } = useCopy();
  // While the organisation's policies keep apps from running, none can be published.
  const appsRun = usePoliciesStore((state) => appsAvailable(state.policies, policiesKnown(state)));

  if (inviting) return <InviteForm onSent={onClose} onCancel={() => setInviting(false)} />;

  const openExternal = (url: string) => void host.account?.openExternal(url);
  const manage = mayManage(access, host.userId);
  const local = resource?.local === true;
  const disabled = !manage || local || !adapter;
  const attempt = async (call: () => Promise<void>, failure: string) => {
    try {
      setError(null);
      await call();
    } catch (e) {
      setError(messageOr(e, failure));
    }
  };
  const folderName = (source: string) => {
    const folder = rowsOf<{ _id?: string; name?: string }>(folders).find((f) => f._id === source);
    return folder ? folder.name || "Untitled folder" : "parent folder";
  };
  const inheritedLine = (entry: { source: string } | null) => (entry ? <div style={{ opacity: 0.6, fontSize: 12 }}>Inherited from {folderName(entry.source)}</div> : null);

  const publicOwn = ownPermission(access, { group: "public" });
  const publicFrom = inherited(access, { group: "public" });
  const orgOwn = ownPermission(access, { group: "org" });
  const orgFrom = inherited(access, { group: "org" });
  const isPublic = publicOwn !== "disabled" || publicFrom !== null;
  const link = adapter?.supportsCopyLink && adapter.copyLinkHref ? `${host.account?.webAppOrigin ?? ""}${adapter.copyLinkHref}` : null;
  const people = rowsOf<Member>(members);
  const known = resource !== null && members !== undefined && host.role !== undefined && host.userId !== null;

  const chooseMember = (user: string, choice: Permission) => {
    if (!adapter) return;
    if (choice === "no-access") return void attempt(() => adapter.revokeUser(user), "Failed to change member access");
    if (rank(choice) < rank(memberFloor(access, user))) return;
    void attempt(() => adapter.grantUser(user, choice), "Failed to change member access");
  };

  return (
    <div role="dialog" aria-label="Share" style={{ position: "relative", padding: 16 }}>
      <h2>Share</h2>
      <div inert={local || undefined} aria-hidden={local || undefined} style={local ? { opacity: 0.4 } : undefined}>
        {kind !== "skill" && adapter?.grantPublic && (
          <div role="group" aria-label="Share with anyone">
            <div style={{ fontWeight: 500 }}>Share with anyone</div>
            <div style={{ opacity: 0.7, fontSize: 13 }}>Anyone with the link</div>
            {inheritedLine(publicFrom)}
            <PermissionSelect
              label="Share with anyone"
              value={publicOwn === "disabled" && publicFrom ? publicFrom.permission : publicOwn}
              choices={publicChoices(access)}
              disabled={disabled}
              onChoose={(p) =>
                void attempt(() => (p === "disabled" ? adapter.revokePublic!() : adapter.grantPublic!()), "Failed to change public access")
              }
            />
          </div>
        )}
        {isPublic && link && (
          <div>
            <input aria-label="Link" readOnly value={link} />
            <button type="button" disabled={local} onClick={() => void copy(link).then((failed) => failed && setError(failed))}>
              {copied ? "Copied" : "Copy link"}
            </button>
          </div>
        )}
        {apps !== undefined && <AppsLine apps={readApps(apps).map((a) => ({ ...a, publishable: a.publishable && appsRun }))} isPublic={isPublic} open={openExternal} />}
        <div role="group" aria-label="Share with organization">
          <div style={{ fontWeight: 500 }}>Share with organization</div>
          <div style={{ opacity: 0.7, fontSize: 13 }}>Everyone in your organization</div>
          {inheritedLine(orgFrom)}
          <PermissionSelect
            label="Share with organization"
            value={orgOwn === "disabled" && orgFrom ? orgFrom.permission : orgOwn}
            choices={orgChoices(access)}
            disabled={disabled}
            onChoose={(p) => adapter && void attempt(() => (p === "disabled" ? adapter.revokeOrg() : adapter.grantOrg(p)), "Failed to change organization access")}
          />
        </div>
        {known && (
          <ul aria-label="Members" style={{ listStyle: "none", padding: 0 }}>
            {people.map((m) => {
              const user = memberUser(m);
              const own = user === host.userId;
              return (
                <li key={m._id} aria-label={m.name || m.email} style={{ display: "flex", gap: 8, alignItems: "center", padding: "4px 0" }}>
                  {m.image ? <img src={m.image} alt="" width={24} height={24} style={{ borderRadius: "50%" }} /> : <span aria-hidden>👤</span>}
                  <div style={{ flex: 1 }}>
                    <div>{m.name}</div>
                    <div style={{ opacity: 0.6, fontSize: 12 }}>{m.email}</div>
                    {inheritedLine(inherited(access, { user }))}
                  </div>
                  <PermissionSelect
                    label={`Access of ${m.name || m.email}`}
                    value={effectivePermission(access, user)}
                    choices={memberChoices(access, user)}
                    disabled={disabled || own}
                    onChoose={(p) => chooseMember(user, p)}
                  />
                </li>
              );
            })}
          </ul>
        )}
        <button type="button" disabled={disabled} onClick={() => setInviting(true)}>
          Invite new members
        </button>
        {error && <p role="alert">{error}</p>}
      </div>
      {local && (
        <div role="note" style={{ position: "absolute", inset: 0, display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center" }}>
          <p>Sharing is disabled for local databases</p>
          <button
            type="button"
            onClick={() => {
              onClose();
              open("storage-location");
            }}
          >
            Enable cloud
          </button>
        </div>
      )}
    </div>
  );
}


/** The panel the library's "Share" opens, over the library's own target. */
export function LibrarySharePanel({ target, onClose }: { target: ShareTarget; onClose(): void }) {
  return <SharePanel kind={target.kind} id={target.id} onClose={onClose} />;
}
