import { useEffect, useId, useRef, useState } from "react";
import { ImageUp, LogOut, UserRound } from "lucide-react";
import { Button, Input } from "../../ui";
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
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <Button disabled={disabled} onClick={() => input.current?.click()}>
        <ImageUp aria-hidden />
        {label}
      </Button>
      <input
        ref={input}
        type="file"
        aria-label={label}
        accept="image/png,image/jpeg,image/gif"
        disabled={disabled}
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) onFile(file);
        }}
      />
    </>
  );
}

/** A text whose "Update" shows once the trimmed text is not empty and differs from what is stored. */
export function NameField({ label, placeholder, stored, disabled, onUpdate }: { label: string; placeholder: string; stored: string; disabled?: boolean; onUpdate(name: string): Promise<boolean> }) {
  const [text, setText] = useState(stored);
  useEffect(() => setText(stored), [stored]);
  const trimmed = text.trim();
  const id = useId();
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      <div className="flex gap-2">
        <Input id={id} aria-label={label} placeholder={placeholder} value={text} disabled={disabled} className="max-w-80" onChange={(e) => setText(e.target.value)} />
        {!disabled && trimmed !== "" && trimmed !== stored && (
          <Button variant="primary" onClick={() => void onUpdate(trimmed)}>
            Update
          </Button>
        )}
      </div>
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
    <section aria-label="Personal account" className="flex flex-col gap-4">
      <SectionHead title="Personal account" text="Manage your personal details" />
      <div className="flex min-w-0 flex-wrap items-center gap-3">
        {user?.image ? (
          <img src={user.image} alt="" width={48} height={48} className="size-12 rounded-full object-cover" />
        ) : (
          <span aria-hidden className="flex size-12 items-center justify-center rounded-full bg-muted text-muted-foreground">
            <UserRound className="size-6" />
          </span>
        )}
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium">Profile picture</div>
          <div className="text-sm text-muted-foreground">We only support PNGs, JPEGs and GIFs under 10MB</div>
        </div>
        <ImageUpload label="Upload image" disabled={busy} onFile={(f) => void upload(f)} />
      </div>
      <NameField label="Name" placeholder="Enter your name" stored={user?.name ?? ""} onUpdate={rename} />
      <div className="flex flex-col gap-1.5">
        <label htmlFor="personal-email" className="text-sm font-medium">
          Email address
        </label>
        <Input id="personal-email" aria-label="Email address" value={user?.email ?? ""} readOnly className="max-w-80 text-muted-foreground" />
      </div>
      <NoticeLine notice={notice} />
      <div>
        <Button onClick={() => void account.signOut()}>
          <LogOut aria-hidden />
          Log out
        </Button>
      </div>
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
          <fieldset key={p.id} role="radiogroup" aria-label={p.name} className="m-0 flex flex-col gap-1 border-0 px-0 py-2.5">
            <legend className="text-sm font-medium">{p.name}</legend>
            <div className="text-sm text-muted-foreground">{p.description}</div>
            {p.options.map((o) => (
              <label key={o.id} className="flex items-baseline gap-2 py-1 text-sm">
                <input type="radio" name={p.id} aria-label={o.label} checked={value === o.id} onChange={() => void change(p.id, o.id)} className="accent-primary" /> {o.label}{" "}
                <span className="text-muted-foreground">{o.description}</span>
              </label>
            ))}
          </fieldset>
        );
      })}
      <NoticeLine notice={notice} />
    </section>
  );
}
