import { useState } from "react";
import { useSingleFlight } from "../../actions/singleFlight";
import type { CloudClient } from "../../cloud/client";
import { messageOr } from "../Confirm";
import { useSettingsHost } from "../SettingsHost";
import { Plus, X } from "lucide-react";
import { Button, IconButton, Input, NativeSelect } from "../../ui";
import { SectionHead } from "../SyncRows";
import { NoticeLine, type Notice } from "./common";

export const INVITE_ROLES = [
  { id: "admin", label: "Admin" },
  { id: "billing", label: "Billing" },
  { id: "member", label: "Member" },
];

export const ALREADY_INVITED = "This email has already been invited.";
export const ALREADY_ELSEWHERE = "This email is already in another organization.";

/** The addresses the backend refused, each with its reason. */
export async function sendInvitations(cloud: CloudClient, members: { email: string; role: string }[]): Promise<Map<string, string>> {
  const answer = await cloud.mutation<{ alreadyInvited?: unknown; alreadyExists?: unknown } | null>("organization:sendInvitations", { members });
  const refused = new Map<string, string>();
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  for (const email of list(answer?.alreadyInvited)) refused.set(email.toLowerCase(), ALREADY_INVITED);
  for (const email of list(answer?.alreadyExists)) refused.set(email.toLowerCase(), ALREADY_ELSEWHERE);
  return refused;
}

/** Rows of an address and a role, sent together; `onSent` once no address was refused. */
export function InviteForm({ onSent, onCancel }: { onSent(): void; onCancel(): void }) {
  const { cloud } = useSettingsHost();
  const [rows, setRows] = useState([{ email: "", role: "member" }]);
  const [refused, setRefused] = useState<Map<string, string>>(new Map());
  const [notice, setNotice] = useState<Notice>(null);
  const set = (i: number, change: Partial<{ email: string; role: string }>) => setRows((r) => r.map((row, j) => (j === i ? { ...row, ...change } : row)));
  const [send, sending] = useSingleFlight(async () => {
    const members = rows.filter((r) => r.email.trim() !== "").map((r) => ({ email: r.email.trim(), role: r.role }));
    try {
      const answer = await sendInvitations(cloud, members);
      setRefused(answer);
      setNotice(null);
      if (answer.size === 0) onSent();
    } catch (e) {
      setNotice({ text: messageOr(e, "Failed to invite members"), error: true });
    }
  });
  return (
    <form
      aria-label="Invite members"
      className="flex flex-col gap-4"
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
    >
      <SectionHead title="Invite members" text="Each person gets an e-mail with a link to join your organization." />
      <div className="flex flex-col gap-2">
        {rows.map((row, i) => {
          const problem = refused.get(row.email.trim().toLowerCase());
          return (
            <div key={i} role="group" aria-label={`Invitation ${i + 1}`} className="flex flex-col gap-1">
              <div className="flex min-w-0 items-center gap-2">
                <Input
                  aria-label="Email address"
                  type="email"
                  placeholder="name@example.com"
                  value={row.email}
                  aria-invalid={problem ? true : undefined}
                  className="flex-1 aria-invalid:border-destructive"
                  onChange={(e) => set(i, { email: e.target.value })}
                />
                <NativeSelect aria-label="Role" value={row.role} wrapperClassName="w-32 shrink-0" onChange={(e) => set(i, { role: e.target.value })}>
                  {INVITE_ROLES.map((r) => (
                    <option key={r.id} value={r.id}>
                      {r.label}
                    </option>
                  ))}
                </NativeSelect>
                {rows.length > 1 ? (
                  <IconButton size="md" variant="subtle" label="Remove row" icon={<X />} onClick={() => setRows((r) => r.filter((_, j) => j !== i))} />
                ) : (
                  <span aria-hidden className="size-8 shrink-0" />
                )}
              </div>
              {problem && (
                <p role="alert" className="m-0 text-sm text-destructive">
                  {problem}
                </p>
              )}
            </div>
          );
        })}
        <Button variant="subtle" size="sm" className="self-start" onClick={() => setRows((r) => [...r, { email: "", role: "member" }])}>
          <Plus aria-hidden />
          Add more
        </Button>
      </div>
      <NoticeLine notice={notice} />
      <div className="flex justify-end gap-2">
        <Button onClick={onCancel}>Cancel</Button>
        <Button variant="primary" type="submit" disabled={sending || rows.every((r) => r.email.trim() === "")}>
          Send invites
        </Button>
      </div>
    </form>
  );
}
