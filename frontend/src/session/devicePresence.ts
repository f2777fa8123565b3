import { invoke } from "../bridge";
import type { CloudClient } from "../cloud/client";
import type { KeyValueStore } from "../platform/types";
import { useAiSetupStore } from "../settings/aiSetup";
import { KV } from "../settings/keys";
import { useCloudAuthStore } from "./cloudAuth";

const BEAT_EVERY_MS = 60_000;
const BEAT_AGAIN_AFTER_MS = 30_000;
export const INSTALLATION_KEY = KV.deviceInstallation;

export interface DeviceRecord {
  installation: string;
  name: string;
  platform: "linux";
}

/** The device report of the configured AI providers; empty until the providers report themselves. */
export type ProviderReport = () => Promise<unknown[]>;

/** This installation's id, made and stored on first use. */
async function installationId(kv: KeyValueStore): Promise<string> {
  const stored = await kv.get(INSTALLATION_KEY);
  if (stored) return stored;
  const made = crypto.randomUUID();
  await kv.set(INSTALLATION_KEY, made);
  return made;
}

async function hostName(): Promise<string> {
  try {
    const name = await invoke("plugin:os|hostname");
    if (typeof name === "string" && name) return name;
  } catch {
    // The platform name stands in.
  }
  return "linux";
}

/** Describes this computer; answers the same record once one was made. */
export type DeviceDescription = () => Promise<DeviceRecord>;

/** A failed read of the installation id is not kept, so the next ask retries. */
export function describeDevice(kv: KeyValueStore): DeviceDescription {
  let made: Promise<DeviceRecord> | null = null;
  return () => {
    made ??= (async (): Promise<DeviceRecord> => ({ installation: await installationId(kv), name: await hostName(), platform: "linux" }))();
    made.catch(() => {
      made = null;
    });
    return made;
  };
}

/**
 * Announces this computer to the cloud while signed in: at once, every
 * minute, and when the window returns or the network does after a pause.
 * Answers the function that stops it and withdraws the announcement.
 */
export function startDevicePresence(
  cloud: CloudClient,
  describe: DeviceDescription,
  providers: ProviderReport = async () => [],
  now: () => number = Date.now,
): () => void {
  let installation: string | null = null;
  let lastBeat = -Infinity;
  let beating = false;
  let stopped = false;

  async function beat(): Promise<void> {
    if (beating || stopped) return;
    beating = true;
    lastBeat = now();
    try {
      const device = await describe();
      if (stopped) return;
      installation = device.installation;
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
    if (installation) void cloud.mutation("devices:removeByInstallation", { installation }).catch(() => {});
  };
}

/**
 * Keeps this computer present while the cloud accepts the session and the AI
 * set-up is loaded; answers the function that stops following and withdraws.
 */
export function followDevicePresence(cloud: CloudClient, describe: DeviceDescription, providers?: ProviderReport): () => void {
  let stop: (() => void) | null = null;
  const follow = () => {
    const active = useCloudAuthStore.getState().authenticated && useAiSetupStore.getState().loaded;
    if (active && !stop) stop = startDevicePresence(cloud, describe, providers);
    else if (!active && stop) {
      stop();
      stop = null;
    }
  };
  const unsubscribe = [useCloudAuthStore.subscribe(follow), useAiSetupStore.subscribe(follow)];
  follow();
  return () => {
    unsubscribe.forEach((u) => u());
    stop?.();
    stop = null;
  };
}
