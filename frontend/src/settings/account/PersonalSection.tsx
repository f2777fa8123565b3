import { useEffect, useId, useState } from "react";
import { useSettingsHost } from "../SettingsHost";
import { IMAGE_TOO_LARGE, MAX_IMAGE_BYTES, NoticeLine, SectionHead, uploadImage, useWatched, type Notice } from "./common";
import { useAccount } from "./services";

interface User {
  _id?: string;
  name?: string;
  email?: string;
  image?: string | null;
}

/** A picture chooser; the size is checked here, before anything is asked of the backend. */
export function ImageUpload({ label, onFile, disabled }: { label: string; onFile(file: File): void; disabled?: boolean }) {
  const id = useId();
  return (
    <label htmlFor={id} style={{ cursor: "pointer" }}>
      <span role="button">{label}</span>
      <input
        id={id}
        type="file"
        aria-label={label}
        accept="image/png,image/jpeg,image/gif"
        disabled={disabled}
        style={{ display: "none" }}
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) onFile(file);
        }}
      />
    </label>
  );
}

/** A text whose "Update" shows once the trimmed text is not empty and differs from what is stored. */
export function NameField({ label, placeholder, stored, disabled, onUpdate }: { label: string; placeholder: string; stored: string; disabled?: boolean; onUpdate(name: string): Promise<boolean> }) {
  const [text, setText] = useState(stored);
  useEffect(() => setText(stored), [stored]);
  const trimmed = text.trim();
  return (
    <div>
      <label>
        {label}
        <input aria-label={label} placeholder={placeholder} value={text} disabled={disabled} onChange={(e) => setText(e.target.value)} />
      </label>
      {!disabled && trimmed !== "" && trimmed !== stored && (
        <button type="button" onClick={() => void onUpdate(trimmed)}>
          Update
        </button>
      )}
    </div>
  );
}

export function PersonalSection() {
  const { cloud } = useSettingsHost();
  const account = useAccount();
  const [user, setUser] = useWatched<User>("user:get");
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  if (user === undefined) return null;
  const upload = async (file: File) => {
    if (file.size > MAX_IMAGE_BYTES) return setNotice({ text: IMAGE_TOO_LARGE, error: true });
    setBusy(true);
    const failed = await uploadImage(cloud, file, {
      address: "user:generateImageUploadUrl",
      store: "user:updateImage",
      field: "image",
      host: account.imageHost,
      failure: "Failed to upload image",
    });
    setBusy(false);
    setNotice(failed ? { text: failed, error: true } : null);
  };
  const rename = async (name: string) => {
    const answer = await account.auth.updateUser({ name }).catch(() => null);
    if (!answer || answer.error) {
      setNotice({ text: "Failed to update name", error: true });
      return false;
    }
    setUser({ ...user, name });
    setNotice(null);
    return true;
  };
  return (
    <section aria-label="Personal account">
      <SectionHead title="Personal account" text="Manage your personal details" />
      <div style={{ display: "flex", gap: 12, alignItems: "center" }}>
        {user?.image ? <img src={user.image} alt="" width={48} height={48} style={{ borderRadius: "50%" }} /> : <span aria-hidden>👤</span>}
        <div>
          <div style={{ fontWeight: 500 }}>Profile picture</div>
          <div style={{ opacity: 0.7, fontSize: 13 }}>We only support PNGs, JPEGs and GIFs under 10MB</div>
        </div>
        <ImageUpload label="Upload image" disabled={busy} onFile={(f) => void upload(f)} />
      </div>
      <NameField label="Name" placeholder="Enter your name" stored={user?.name ?? ""} onUpdate={rename} />
      <label>
        Email address
        <input aria-label="Email address" value={user?.email ?? ""} readOnly />
      </label>
      <NoticeLine notice={notice} />
      <button type="button" onClick={() => void account.signOut()}>
        Log out
      </button>
    </section>
  );
}

interface Preference {
  id: string;
  name: string;
  description: string;
  options: { id: string; label: string; description: string }[];
}

export const NOTIFICATION_PREFERENCES: Preference[] = [
  {
    id: "product-updates",
    name: "Product updates",
    description: "Updates about new features, improvements, and fixes.",
    options: [
      { id: "all", label: "Every release", description: "Each update we publish." },
      { id: "major", label: "Major only", description: "Just the larger launches." },
      { id: "off", label: "Off", description: "No product emails." },
    ],
  },
  {
    id: "agent-notify",
    name: "Agent reports",
    description: "Reports from your agents via email when they finish.",
    options: [
      { id: "all", label: "Always", description: "Every report an agent sends." },
      { id: "critical", label: "Only critical reports", description: "Failures and runs that need a decision." },
      { id: "off", label: "Off", description: "No agent emails." },
    ],
  },
  {
    id: "agent-ask",
    name: "Agent questions",
    description: "Questions from your agents via email when they pause and the conversation is not open.",
    options: [
      { id: "all", label: "Always", description: "Every question asked while the conversation is not open." },
      { id: "off", label: "Off", description: "No question emails." },
    ],
  },
];

type Settings = { notificationPreferences?: Record<string, unknown> } & Record<string, unknown>;

export function NotificationsSection() {
  const { cloud } = useSettingsHost();
  const [settings, setSettings] = useWatched<Settings>("settings:get");
  const [notice, setNotice] = useState<Notice>(null);
  if (settings === undefined) return null;
  const chosen = (settings?.notificationPreferences ?? {}) as Record<string, unknown>;
  const change = async (id: string, option: string) => {
    const before = settings;
    setSettings({ ...settings, notificationPreferences: { ...chosen, [id]: option } });
    try {
      await cloud.mutation("settings:update", { value: { notificationPreferences: { [id]: option } } });
      setNotice(null);
    } catch {
      setSettings(before);
      setNotice({ text: "Failed to update notification settings", error: true });
    }
  };
  return (
    <section aria-label="Notifications">
      <SectionHead title="Notifications" text="Customize your notification settings to stay informed without being overwhelmed." />
      {NOTIFICATION_PREFERENCES.map((p) => {
        const value = typeof chosen[p.id] === "string" ? chosen[p.id] : "all";
        return (
          <fieldset key={p.id} role="radiogroup" aria-label={p.name} style={{ border: "none", padding: "10px 0", margin: 0 }}>
            <legend style={{ fontWeight: 500 }}>{p.name}</legend>
            <div style={{ opacity: 0.7, fontSize: 13 }}>{p.description}</div>
            {p.options.map((o) => (
              <label key={o.id} style={{ display: "block", padding: "4px 0" }}>
                <input type="radio" name={p.id} aria-label={o.label} checked={value === o.id} onChange={() => void change(p.id, o.id)} /> {o.label}{" "}
                <span style={{ opacity: 0.6 }}>{o.description}</span>
              </label>
            ))}
          </fieldset>
        );
      })}
      <NoticeLine notice={notice} />
    </section>
  );
}
