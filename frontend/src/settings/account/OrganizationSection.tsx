import { useEffect, useState } from "react";
import { useSearchParams } from "react-router";
import { messageOr } from "../Confirm";
import { OrganizationExportRow } from "../export/OrganizationExportRow";
import { isManager, useSettingsHost } from "../SettingsHost";
import { SettingRow } from "../SyncRows";
import { IMAGE_TOO_LARGE, MAX_IMAGE_BYTES, NoticeLine, rowsOf, SectionHead, uploadImage, useCopy, useWatched, type Notice } from "./common";
import { ImageUpload, NameField } from "./PersonalSection";
import { useAccount } from "./services";

interface Organization {
  _id?: string;
  id?: string;
  name?: string;
  slug?: string;
  logo?: string | null;
}

export interface Member {
  _id: string;
  userId?: string;
  user?: string;
  name?: string;
  email?: string;
  image?: string | null;
  role?: string;
}

export const memberUser = (m: Member): string => m.userId ?? m.user ?? m._id;

// Tokens already sent in this window: a link opened twice, or a view mounted twice, sends once.
const sentTokens = new Set<string>();

/** Sends the confirmation a mailed link carries once per token and takes it out of the address at once. */
function useConfirmationLinks(report: (notice: Notice) => void) {
  const { cloud } = useSettingsHost();
  const [params, setParams] = useSearchParams();
  const deletion = params.get("delete-organization");
  const member = params.get("transfer-ownership-to");
  const token = params.get("token");
  useEffect(() => {
    if (!deletion && !(member && token)) return;
    setParams(
      (current) => {
        const next = new URLSearchParams(current);
        next.delete("delete-organization");
        if (member && token) {
          next.delete("transfer-ownership-to");
          next.delete("token");
        }
        return next;
      },
      { replace: true },
    );
    if (deletion && !sentTokens.has(`delete:${deletion}`)) {
      sentTokens.add(`delete:${deletion}`);
      cloud
        .mutation("organization:scheduleDeletion", { token: deletion })
        .catch((e) => report({ text: messageOr(e, "Failed to schedule deletion"), error: true }));
    }
    if (member && token && !sentTokens.has(`transfer:${token}`)) {
      sentTokens.add(`transfer:${token}`);
      cloud
        .mutation("organization:transferOwnership", { token, member })
        .catch((e) => report({ text: messageOr(e, "Failed to transfer ownership"), error: true }));
    }
  }, [cloud, deletion, member, token, setParams, report]);
}

function TransferOwnership({ members, self, onClose }: { members: Member[]; self: string | null; onClose(): void }) {
  const { cloud } = useSettingsHost();
  const [chosen, setChosen] = useState("");
  const [notice, setNotice] = useState<Notice>(null);
  const [sent, setSent] = useState(false);
  const transfer = async () => {
    if (!chosen) return setNotice({ text: "Please select a member to transfer ownership to.", error: true });
    try {
      await cloud.mutation("organization:requestTransferOwnership", { member: chosen });
      setSent(true);
    } catch {
      setNotice({ text: "Failed to transfer ownership", error: true });
    }
  };
  if (sent)
    return (
      <div role="dialog" aria-label="Please check your email">
        <p style={{ fontWeight: 500 }}>Please check your email</p>
        <p>We've sent you an email to confirm the transfer of ownership of your organization.</p>
        <button type="button" onClick={onClose}>
          Close
        </button>
      </div>
    );
  return (
    <div role="dialog" aria-label="Transfer ownership">
      <select aria-label="Select a member" value={chosen} onChange={(e) => setChosen(e.target.value)}>
        <option value="">Select a member</option>
        {members
          .filter((m) => memberUser(m) !== self && m.role !== "owner")
          .map((m) => (
            <option key={m._id} value={m._id}>
              {m.name || m.email}
            </option>
          ))}
      </select>
      <NoticeLine notice={notice} />
      <button type="button" onClick={onClose}>
        Cancel
      </button>
      <button type="button" onClick={() => void transfer()}>
        Transfer
      </button>
    </div>
  );
}

interface Cleanup {
  status?: string;
  scheduledAt?: number;
}

function Deletion() {
  const { cloud } = useSettingsHost();
  const [cleanup, setCleanup] = useWatched<Cleanup>("cleanups:get");
  const [asking, setAsking] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  if (cleanup === undefined) return null;
  if (cleanup && cleanup.status === "pending") {
    const at = new Date(cleanup.scheduledAt ?? 0);
    const cancel = async () => {
      try {
        await cloud.mutation("organization:cancelDeletion");
        setCleanup(null);
      } catch (e) {
        setNotice({ text: messageOr(e, "Failed to cancel deletion"), error: true });
      }
    };
    return (
      <div role="group" aria-label="This organization is scheduled for deletion">
        <div style={{ fontWeight: 500 }}>This organization is scheduled for deletion</div>
        <p>
          The organization will be deleted on {at.toLocaleDateString()} at {at.toLocaleTimeString()}.
        </p>
        <button type="button" onClick={() => void cancel()}>
          Cancel
        </button>
        <NoticeLine notice={notice} />
      </div>
    );
  }
  if (cleanup) return <SettingRow title="This organization is being deleted" text="Deletion has started and can no longer be cancelled." />;
  const request = async () => {
    try {
      await cloud.mutation("organization:requestDeletion");
      setNotice({ text: "We've sent you an email to confirm the deletion of your organization.", error: false });
    } catch {
      setNotice({ text: "Failed to delete organization", error: true });
    }
    setAsking(false);
  };
  return (
    <>
      <SettingRow title="Delete organization" text="Once deleted, all data will be lost and cannot be recovered.">
        <button type="button" onClick={() => setAsking(true)}>
          Delete
        </button>
      </SettingRow>
      {asking && (
        <div role="alertdialog" aria-label="Delete organization">
          <p>
            Your organization and all associated data will be permanently deleted 24 hours after you confirm by email. You can cancel until then. The
            accounts of all its members are deleted too.
          </p>
          <button type="button" onClick={() => setAsking(false)}>
            Cancel
          </button>
          <button type="button" onClick={() => void request()}>
            Delete organization
          </button>
        </div>
      )}
      <NoticeLine notice={notice} />
    </>
  );
}

export function OrganizationSection() {
  const host = useSettingsHost();
  const account = useAccount();
  const [org, setOrg] = useWatched<Organization>("organization:get");
  const [members] = useWatched<unknown>("organization:getMembers");
  const [notice, setNotice] = useState<Notice>(null);
  const [transferring, setTransferring] = useState(false);
  const [busy, setBusy] = useState(false);
  const { copied, copy } = useCopy();
  useConfirmationLinks(setNotice);
  if (org === undefined) return null;
  const manager = isManager(host.role);
  const owner = host.role === "owner";
  const organizationId = org?.id ?? org?._id ?? "";
  const upload = async (file: File) => {
    if (file.size > MAX_IMAGE_BYTES) return setNotice({ text: IMAGE_TOO_LARGE, error: true });
    setBusy(true);
    const failed = await uploadImage(host.cloud, file, {
      address: "organization:generateLogoUploadUrl",
      store: "organization:updateLogo",
      field: "logo",
      host: account.logoHost,
      failure: "Failed to upload logo",
    });
    setBusy(false);
    setNotice(failed ? { text: failed, error: true } : null);
  };
  const rename = async (name: string) => {
    const answer = await account.auth.organization.update({ data: { name }, organizationId }).catch(() => null);
    if (!answer || answer.error) {
      setNotice({ text: "Failed to update organization name", error: true });
      return false;
    }
    setOrg({ ...org, name });
    setNotice(null);
    return true;
  };
  const copySlug = async () => {
    const failed = await copy(org?.slug ?? "");
    if (failed) setNotice({ text: failed, error: true });
  };
  return (
    <section aria-label="Organization account">
      <SectionHead title="Organization account" text="Change the settings for your organization" />
      <div style={{ display: "flex", gap: 12, alignItems: "center" }}>
        {org?.logo ? <img src={org.logo} alt="" width={48} height={48} /> : <span aria-hidden>🏢</span>}
        {manager ? (
          <>
            <span style={{ opacity: 0.7, fontSize: 13 }}>We only support PNGs, JPEGs and GIFs under 10MB</span>
            <ImageUpload label="Upload logo" disabled={busy} onFile={(f) => void upload(f)} />
          </>
        ) : (
          <span>Only organization admins can change the name and logo</span>
        )}
      </div>
      <NameField label="Name" placeholder="Enter organization name" stored={org?.name ?? ""} disabled={!manager} onUpdate={rename} />
      <div>
        Slug <code>{org?.slug}</code>
        <button type="button" aria-label="Copy slug" onClick={() => void copySlug()}>
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      <NoticeLine notice={notice} />
      {manager && <OrganizationExportRow />}
      {owner && (
        <div role="group" aria-label="Danger zone">
          <h3>Danger zone</h3>
          <SettingRow title="Transfer ownership" text="Promote another organization member to owner.">
            <button type="button" onClick={() => setTransferring(true)}>
              Transfer ownership
            </button>
          </SettingRow>
          {transferring && <TransferOwnership members={rowsOf<Member>(members)} self={host.userId} onClose={() => setTransferring(false)} />}
          <Deletion />
        </div>
      )}
    </section>
  );
}
