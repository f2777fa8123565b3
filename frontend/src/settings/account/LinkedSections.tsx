import { useCallback, useEffect, useState } from "react";
import type { LinkedAccount } from "../../auth/client";
import { useSettingsHost } from "../SettingsHost";
import { NoticeLine, relativeTime, SectionHead, useWatched, type Notice } from "./common";
import { providerSummary } from "../../agents/harness/setup/deviceReport";
import { useAccount } from "./services";

const PROVIDERS = [
  { id: "google", label: "Google" },
  { id: "apple", label: "Apple" },
];

/** The accounts the user signs in with; the last one cannot be disconnected. */
export function AuthenticationSection() {
  const account = useAccount();
  const [linked, setLinked] = useState<LinkedAccount[] | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const load = useCallback(async () => {
    try {
      const answer = await account.auth.listAccounts();
      if (!answer.data) throw new Error("listAccounts failed");
      setLinked(answer.data);
    } catch (error) {
      setNotice({ text: error instanceof Error ? error.message : "listAccounts failed", error: true });
    }
  }, [account]);
  useEffect(() => void load(), [load]);
  const disconnect = async (entry: LinkedAccount) => {
    const answer = await account.auth.unlinkAccount({ providerId: entry.providerId, accountId: entry.accountId }).catch(() => null);
    if (!answer || answer.error) setNotice({ text: answer?.error?.message || "Failed to disconnect account", error: true });
    await load();
  };
  // The desktop has no return address of its own, so linking finishes in the web application.
  const connect = () => void account.openExternal(`${account.webAppOrigin}/library?settings=authentication`);
  return (
    <section aria-label="Authentication">
      <SectionHead title="Authentication" text="Manage how you sign in to your account." />
      {linked &&
        PROVIDERS.map((p) => {
          const entry = linked.find((a) => a.providerId === p.id);
          return (
            <div key={p.id} role="group" aria-label={p.label} style={{ display: "flex", justifyContent: "space-between", padding: "8px 0" }}>
              <span>{p.label}</span>
              {entry ? (
                <button type="button" disabled={linked.length <= 1} onClick={() => void disconnect(entry)}>
                  Disconnect
                </button>
              ) : (
                <button type="button" onClick={connect}>
                  Connect
                </button>
              )}
            </div>
          );
        })}
      <NoticeLine notice={notice} />
    </section>
  );
}

interface Consent {
  _id: string;
  clientName?: string;
  createdAt?: number;
}

export function consentIcon(name: string): "openai" | "claude" | "generic" {
  const n = name.toLowerCase();
  if (n.includes("chatgpt") || n.includes("openai")) return "openai";
  if (n.includes("claude") || n.includes("anthropic")) return "claude";
  return "generic";
}

const ICONS = { openai: "◎", claude: "✳", generic: "▣" };

/** A list that drops a row at once and brings it back when the backend refuses. */
function useInstantList<T extends { _id: string }>(rows: T[] | null | undefined) {
  const [hidden, setHidden] = useState<string[]>([]);
  return {
    shown: (rows ?? []).filter((r) => !hidden.includes(r._id)),
    async drop(id: string, call: () => Promise<unknown>): Promise<boolean> {
      setHidden((h) => [...h, id]);
      try {
        await call();
        return true;
      } catch {
        setHidden((h) => h.filter((x) => x !== id));
        return false;
      }
    },
  };
}

export function ConnectedAppsSection() {
  const { cloud } = useSettingsHost();
  const [consents] = useWatched<Consent[]>("consents:getMany");
  const list = useInstantList(consents);
  const [notice, setNotice] = useState<Notice>(null);
  if (consents === undefined) return null;
  const revoke = async (consent: Consent) => {
    const ok = await list.drop(consent._id, () => cloud.mutation("consents:revoke", { consentId: consent._id }));
    setNotice(ok ? null : { text: "Failed to revoke access. Please try again.", error: true });
  };
  return (
    <section aria-label="Connected apps">
      {list.shown.length === 0 ? (
        <SectionHead title="No connected applications" text="When you grant access to third-party applications, they will appear here." />
      ) : (
        <SectionHead title="Connected apps" text="Manage third-party applications that have access to your account." />
      )}
      <ul style={{ listStyle: "none", padding: 0 }}>
        {list.shown.map((c) => {
          const name = c.clientName ?? "";
          const icon = consentIcon(name);
          return (
            <li key={c._id} aria-label={name} style={{ display: "flex", gap: 8, alignItems: "center", padding: "6px 0" }}>
              <span data-icon={icon} aria-hidden>
                {ICONS[icon]}
              </span>
              <span>{name}</span>
              {typeof c.createdAt === "number" && (
                <span style={{ opacity: 0.6 }}>
                  Connected {new Date(c.createdAt).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" })}
                </span>
              )}
              <button type="button" onClick={() => void revoke(c)}>
                Revoke
              </button>
            </li>
          );
        })}
      </ul>
      <NoticeLine notice={notice} />
    </section>
  );
}

interface Device {
  _id: string;
  name?: string;
  platform?: string;
  online?: boolean;
  since?: number;
  providers?: unknown;
}

const PLATFORM_ICONS: Record<string, string> = { linux: "🐧", darwin: "", win32: "⊞" };

/** "Online, " or "Last seen 3 hours ago, " followed by what the device has connected. */
export function deviceLine(device: Device, now = Date.now()): string {
  const when = device.online ? "Online, " : `Last seen ${relativeTime(device.since ?? now, now)}, `;
  return when + providerSummary(device.providers);
}

export function DevicesSection() {
  const { cloud } = useSettingsHost();
  const [devices] = useWatched<Device[]>("devices:getMany");
  const list = useInstantList(devices);
  const [notice, setNotice] = useState<Notice>(null);
  if (devices === undefined) return null;
  const remove = async (device: Device) => {
    const ok = await list.drop(device._id, () => cloud.mutation("devices:remove", { device: device._id }));
    setNotice(ok ? null : { text: "Failed to remove the device. Please try again.", error: true });
  };
  return (
    <section aria-label="Devices">
      {list.shown.length === 0 ? (
        <SectionHead title="No devices yet" text="Install the Zentrova desktop app to run agents on a plan you already pay for." />
      ) : (
        <SectionHead title="Devices" text="Computers running the Zentrova desktop app on your account." />
      )}
      <ul style={{ listStyle: "none", padding: 0 }}>
        {list.shown.map((d) => (
          <li key={d._id} aria-label={d.name ?? ""} style={{ display: "flex", gap: 8, alignItems: "center", padding: "6px 0" }}>
            <span aria-hidden>{PLATFORM_ICONS[d.platform ?? ""] ?? "💻"}</span>
            <div>
              <div>{d.name}</div>
              <div style={{ opacity: 0.6, fontSize: 13 }}>{deviceLine(d)}</div>
            </div>
            <button type="button" onClick={() => void remove(d)}>
              Remove
            </button>
          </li>
        ))}
      </ul>
      <NoticeLine notice={notice} />
    </section>
  );
}
