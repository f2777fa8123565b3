import { useState } from "react";
import { Confirm, messageOr } from "../Confirm";
import { isManager, useSettingsHost } from "../SettingsHost";
import { ItemList, ItemMenu, ItemRow } from "../SyncRows";
import { Mail, Send, UserMinus, UserPlus, UserRound, X } from "lucide-react";
import { Badge, Button, ErrorState, MenuItem, MenuLabel, MenuRadioGroup, MenuRadioItem, MenuSeparator } from "../../ui";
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
  const [members, , , membersLoad] = useWatched<unknown>("organization:getMembers");
  const [user] = useWatched<{ _id?: string }>("user:get");
  const [invitations, , , invitationsLoad] = useWatched<unknown>("organization:getInvitations", { limit: INVITATIONS_PAGE });
  const [roles, setRoles] = useState<Record<string, string>>({});
  const [gone, setGone] = useState<string[]>([]);
  const [asking, setAsking] = useState<Asking>(null);
  const [inviting, setInviting] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const failed = membersLoad.error ?? invitationsLoad.error;
  if (failed)
    return (
      <section aria-label="Members">
        <SectionHead title="Members" text="Manage organization members, set access levels, and invite new users." />
        <ErrorState
          title="Members could not be loaded"
          description={messageOr(failed, "Failed to load members.")}
          onRetry={() => {
            if (membersLoad.error) membersLoad.retry();
            if (invitationsLoad.error) invitationsLoad.retry();
          }}
        />
      </section>
    );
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
      <SectionHead title="Members" text="Manage organization members, set access levels, and invite new users.">
        {manager && (
          <Button variant="primary" size="sm" onClick={() => setInviting(true)}>
            <UserPlus aria-hidden />
            Invite members
          </Button>
        )}
      </SectionHead>
      <NoticeLine notice={notice} />
      <ItemList>
        {pending.map((inv) => {
          const expired = inv.expiresAt !== undefined && inv.expiresAt < now;
          return (
            <ItemRow
              key={inv._id}
              label={inv.email}
              icon={<Mail aria-hidden />}
              title={inv.email}
              meta={inv.expiresAt !== undefined ? `Invitation ${expired ? "expired" : "expires"} ${relativeTime(inv.expiresAt, now)}` : undefined}
              badges={
                <>
                  <RoleBadge role={inv.role} />
                  {expired && <Badge variant="destructive">Expired</Badge>}
                </>
              }
            >
              {manager && (
                <ItemMenu name={inv.email}>
                    <MenuItem onSelect={() => void resend(inv)}>
                      <Send aria-hidden />
                      Resend invitation
                    </MenuItem>
                    <MenuItem destructive onSelect={() => setAsking({ kind: "cancel", invitation: inv })}>
                      <X aria-hidden />
                      {expired ? "Delete" : "Cancel invitation"}
                    </MenuItem>
                </ItemMenu>
              )}
            </ItemRow>
          );
        })}
        {people.map((m) => {
          const role = roles[m._id] ?? m.role ?? "member";
          const menuFor = manager && role !== "owner" && memberUser(m) !== self;
          return (
            <ItemRow
              key={m._id}
              label={m.name || m.email || ""}
              icon={m.image ? <img src={m.image} alt="" width={32} height={32} className="size-8 rounded-md object-cover" /> : <UserRound aria-hidden />}
              title={m.name || m.email}
              meta={m.name ? m.email : undefined}
              badges={<RoleBadge role={role} />}
            >
              {menuFor && (
                <ItemMenu name={m.name || m.email || ""} label="Change role">
                    <MenuLabel>Role</MenuLabel>
                    <MenuRadioGroup value={role} onValueChange={(r) => void changeRole(m, r)}>
                      {INVITE_ROLES.map((r) => (
                        <MenuRadioItem key={r.id} value={r.id}>
                          {r.label}
                        </MenuRadioItem>
                      ))}
                    </MenuRadioGroup>
                    {(host.role === "owner" || role !== "admin") && (
                      <>
                        <MenuSeparator />
                        <MenuItem destructive onSelect={() => setAsking({ kind: "remove", member: m })}>
                          <UserMinus aria-hidden />
                          Remove member
                        </MenuItem>
                      </>
                    )}
                </ItemMenu>
              )}
            </ItemRow>
          );
        })}
      </ItemList>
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
