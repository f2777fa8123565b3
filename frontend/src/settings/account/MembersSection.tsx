import { useState } from "react";
import { Confirm, messageOr } from "../Confirm";
import { isManager, useSettingsHost } from "../SettingsHost";
import { NoticeLine, relativeTime, RoleBadge, rowsOf, SectionHead, useWatched, type Notice } from "./common";
import { INVITE_ROLES, InviteForm, sendInvitations } from "./InviteForm";
import { memberUser, type Member } from "./OrganizationSection";

interface Invitation {
  _id: string;
  email: string;
  role: string;
  expiresAt?: number;
}

export const INVITATIONS_PAGE = 100;

type Asking = { kind: "cancel"; invitation: Invitation } | { kind: "remove"; member: Member } | null;

export function MembersSection() {
  const host = useSettingsHost();
  const { cloud } = host;
  const [members] = useWatched<unknown>("organization:getMembers");
  const [user] = useWatched<{ _id?: string }>("user:get");
  const [invitations] = useWatched<unknown>("organization:getInvitations", { limit: INVITATIONS_PAGE });
  const [roles, setRoles] = useState<Record<string, string>>({});
  const [gone, setGone] = useState<string[]>([]);
  const [menu, setMenu] = useState<string | null>(null);
  const [asking, setAsking] = useState<Asking>(null);
  const [inviting, setInviting] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  if (members === undefined || user === undefined || invitations === undefined) return null;
  const manager = isManager(host.role);
  const self = user?._id ?? host.userId;
  const now = Date.now();

  /** Shows `change` at once; takes it back and reports when the backend refuses. */
  const instant = async (apply: () => void, undo: () => void, call: () => Promise<unknown>, failure: string) => {
    apply();
    try {
      await call();
    } catch (e) {
      undo();
      setNotice({ text: messageOr(e, failure), error: true });
    }
  };
  const hide = (id: string) => setGone((g) => [...g, id]);
  const unhide = (id: string) => setGone((g) => g.filter((x) => x !== id));

  const cancelInvitation = (inv: Invitation) =>
    instant(() => hide(inv._id), () => unhide(inv._id), () => cloud.mutation("organization:cancelInvitation", { invitation: inv._id }), "Failed to cancel invitation");
  const resend = async (inv: Invitation) => {
    setMenu(null);
    try {
      await cloud.mutation("organization:cancelInvitation", { invitation: inv._id });
      const refused = await sendInvitations(cloud, [{ email: inv.email, role: inv.role }]);
      const reason = refused.get(inv.email.toLowerCase());
      setNotice(reason ? { text: reason, error: true } : { text: "Invitation sent", error: false });
    } catch (e) {
      setNotice({ text: messageOr(e, "Failed to resend invitation"), error: true });
    }
  };
  const changeRole = (m: Member, role: string) => {
    setMenu(null);
    const before = roles[m._id];
    return instant(
      () => setRoles((r) => ({ ...r, [m._id]: role })),
      () => setRoles((r) => ({ ...r, [m._id]: before ?? (m.role as string) })),
      () => cloud.mutation("organization:updateRole", { member: m._id, role }),
      "Failed to change role",
    );
  };
  const removeMember = (m: Member) =>
    instant(() => hide(m._id), () => unhide(m._id), () => cloud.mutation("organization:removeMember", { member: m._id }), "Failed to remove member");

  const pending = rowsOf<Invitation>(invitations).filter((i) => !gone.includes(i._id));
  const people = rowsOf<Member>(members).filter((m) => !gone.includes(m._id));
  const confirmation = (a: NonNullable<Asking>) => {
    if (a.kind === "remove") return `${a.member.name || a.member.email} will lose access to this organization and be signed out. Their databases stay.`;
    const expired = (a.invitation.expiresAt ?? Infinity) < now;
    return expired
      ? `The expired invitation to ${a.invitation.email} will be removed.`
      : `The invitation to ${a.invitation.email} will be cancelled and its link will stop working.`;
  };

  if (inviting)
    return (
      <section aria-label="Members">
        <InviteForm
          onCancel={() => setInviting(false)}
          onSent={() => {
            setInviting(false);
            setNotice({ text: "Invitations sent", error: false });
          }}
        />
      </section>
    );

  return (
    <section aria-label="Members">
      <SectionHead title="Members" text="Manage organization members, set access levels, and invite new users." />
      {manager && (
        <button type="button" onClick={() => setInviting(true)}>
          Invite members
        </button>
      )}
      <NoticeLine notice={notice} />
      <ul style={{ listStyle: "none", padding: 0 }}>
        {pending.map((inv) => {
          const expired = inv.expiresAt !== undefined && inv.expiresAt < now;
          return (
            <li key={inv._id} aria-label={inv.email} style={{ display: "flex", gap: 8, alignItems: "center", padding: "6px 0" }}>
              <span>{inv.email}</span>
              <RoleBadge role={inv.role} />
              {expired && <span>Expired</span>}
              {inv.expiresAt !== undefined && (
                <span style={{ opacity: 0.6 }}>
                  Invitation {expired ? "expired" : "expires"} {relativeTime(inv.expiresAt, now)}
                </span>
              )}
              {manager && (
                <>
                  <button type="button" aria-label={`More for ${inv.email}`} onClick={() => setMenu(menu === inv._id ? null : inv._id)}>
                    …
                  </button>
                  {menu === inv._id && (
                    <div role="menu">
                      <button type="button" role="menuitem" onClick={() => void resend(inv)}>
                        Resend invitation
                      </button>
                      <button type="button" role="menuitem" onClick={() => (setMenu(null), setAsking({ kind: "cancel", invitation: inv }))}>
                        {expired ? "Delete" : "Cancel invitation"}
                      </button>
                    </div>
                  )}
                </>
              )}
            </li>
          );
        })}
        {people.map((m) => {
          const role = roles[m._id] ?? m.role ?? "member";
          const menuFor = manager && role !== "owner" && memberUser(m) !== self;
          return (
            <li key={m._id} aria-label={m.name || m.email} style={{ display: "flex", gap: 8, alignItems: "center", padding: "6px 0" }}>
              {m.image ? <img src={m.image} alt="" width={24} height={24} style={{ borderRadius: "50%" }} /> : <span aria-hidden>👤</span>}
              <span>{m.name}</span>
              <RoleBadge role={role} />
              <span style={{ opacity: 0.6 }}>{m.email}</span>
              {menuFor && (
                <>
                  <button type="button" aria-label={`More for ${m.name || m.email}`} onClick={() => setMenu(menu === m._id ? null : m._id)}>
                    …
                  </button>
                  {menu === m._id && (
                    <div role="menu" aria-label="Change role">
                      {INVITE_ROLES.map((r) => (
                        <button key={r.id} type="button" role="menuitemradio" aria-checked={role === r.id} onClick={() => void changeRole(m, r.id)}>
                          {r.label}
                        </button>
                      ))}
                      {(host.role === "owner" || role !== "admin") && (
                        <button type="button" role="menuitem" onClick={() => (setMenu(null), setAsking({ kind: "remove", member: m }))}>
                          Remove member
                        </button>
                      )}
                    </div>
                  )}
                </>
              )}
            </li>
          );
        })}
      </ul>
      {asking && (
        <Confirm
          title={confirmation(asking)}
          action={asking.kind === "remove" ? "Remove member" : asking.kind === "cancel" && (asking.invitation.expiresAt ?? Infinity) < now ? "Delete" : "Cancel invitation"}
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            const a = asking;
            setAsking(null);
            void (a.kind === "remove" ? removeMember(a.member) : cancelInvitation(a.invitation));
          }}
        />
      )}
    </section>
  );
}
