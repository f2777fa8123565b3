import { useState } from "react";
import type { CloudClient } from "../../cloud/client";
import { messageOr } from "../Confirm";
import { useSettingsHost } from "../SettingsHost";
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
  const [sending, setSending] = useState(false);
  const set = (i: number, change: Partial<{ email: string; role: string }>) => setRows((r) => r.map((row, j) => (j === i ? { ...row, ...change } : row)));
  const send = async () => {
    const members = rows.filter((r) => r.email.trim() !== "").map((r) => ({ email: r.email.trim(), role: r.role }));
    setSending(true);
    try {
      const answer = await sendInvitations(cloud, members);
      setRefused(answer);
      setNotice(null);
      if (answer.size === 0) onSent();
    } catch (e) {
      setNotice({ text: messageOr(e, "Failed to invite members"), error: true });
    } finally {
      setSending(false);
    }
  };
  return (
    <form
      aria-label="Invite members"
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
    >
      {rows.map((row, i) => {
        const problem = refused.get(row.email.trim().toLowerCase());
        return (
          <div key={i} role="group" aria-label={`Invitation ${i + 1}`}>
            <input aria-label="Email address" type="email" placeholder="name@example.com" value={row.email} onChange={(e) => set(i, { email: e.target.value })} />
            <select aria-label="Role" value={row.role} onChange={(e) => set(i, { role: e.target.value })}>
              {INVITE_ROLES.map((r) => (
                <option key={r.id} value={r.id}>
                  {r.label}
                </option>
              ))}
            </select>
            {rows.length > 1 && (
              <button type="button" aria-label="Remove row" onClick={() => setRows((r) => r.filter((_, j) => j !== i))}>
                ×
              </button>
            )}
            {problem && <p role="alert">{problem}</p>}
          </div>
        );
      })}
      <button type="button" onClick={() => setRows((r) => [...r, { email: "", role: "member" }])}>
        Add more
      </button>
      <NoticeLine notice={notice} />
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
      <button type="submit" disabled={sending || rows.every((r) => r.email.trim() === "")}>
        Send invites
      </button>
    </form>
  );
}
