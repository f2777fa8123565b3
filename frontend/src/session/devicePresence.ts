import { invoke } from "../bridge";
import type { CloudClient } from "../cloud/client";
import type { KeyValueStore } from "../platform/types";

const BEAT_EVERY_MS = 60_000;
const BEAT_AGAIN_AFTER_MS = 30_000;
export const INSTALLATION_KEY = "deviceInstallation";

export interface DeviceRecord {
  installation: string;
  name: string;
  platform: "linux";
}

/** The device report of the configured AI providers; empty until the providers report themselves. */
export type ProviderReport = () => Promise<unknown[]>;

/** This installation's id, made and stored on first use. A failed read is not cached, so the next beat retries. */
async function installationId(kv: KeyValueStore): Promise<string> {
  const stored = await kv.get(INSTALLATION_KEY);
  if (stored) return stored;
  const made = crypto.randomUUID();
  await kv.set(INSTALLATION_KEY, made);
  return made;
}

async function hostName(): Promise<string> {
  try {
    const name = await invoke<unknown>("plugin:os|hostname");
    if (typeof name === "string" && name) return name;
  } catch {
    // The platform name stands in.
  }
  return "linux";
}

/**
 * Announces this computer to the cloud while signed in: at once, every
 * minute, and when the window returns or the network does after a pause.
 * Answers the function that stops it and withdraws the announcement.
 */
export function startDevicePresence(
  cloud: CloudClient,
  kv: KeyValueStore,
  providers: ProviderReport = async () => [],
  now: () => number = Date.now,
): () => void {
  let record: DeviceRecord | null = null;
  let lastBeat = -Infinity;
  let beating = false;
  let stopped = false;

  async function machine(): Promise<DeviceRecord> {
    record ??= { installation: await installationId(kv), name: await hostName(), platform: "linux" };
    return record;
  }

  async function beat(): Promise<void> {
    if (beating || stopped) return;
    beating = true;
    lastBeat = now();
    try {
      const device = await machine();
      if (stopped) return;
      await cloud.mutation("devices:heartbeat", { ...device, providers: await providers() });
    } catch {
      // The next beat tries again.
    } finally {
      beating = false;
    }
  }

  const beatIfQuiet = () => {
    if (now() - lastBeat >= BEAT_AGAIN_AFTER_MS) void beat();
  };
  const timer = setInterval(() => void beat(), BEAT_EVERY_MS);
  window.addEventListener("focus", beatIfQuiet);
  window.addEventListener("online", beatIfQuiet);
  void beat();

  return () => {
    if (stopped) return;
    stopped = true;
    clearInterval(timer);
    window.removeEventListener("focus", beatIfQuiet);
    window.removeEventListener("online", beatIfQuiet);
    const installation = record?.installation;
    record = null;
    if (installation) void cloud.mutation("devices:removeByInstallation", { installation }).catch(() => {});
  };
}
