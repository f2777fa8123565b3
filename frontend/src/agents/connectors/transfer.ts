import type { TransferCounts } from "../../settings/TransferRows";
import type { CloudConnectors } from "./cloud";
import { copyPlan } from "./editor";
import { MAX_DEVICE_CONNECTORS, TOO_MANY, type DeviceConnectorStore } from "./store";
import type { CloudConnector, DeviceConnector } from "./types";

type Log = (text: string, error?: unknown) => void;
const warn: Log = (text, error) => console.warn(text, error);

/** Adds a cloud connector to this computer with its whole authorisation, its tools and its status. */
export async function copyToDevice(connector: CloudConnector, deps: { store: DeviceConnectorStore; cloud: CloudConnectors }): Promise<DeviceConnector> {
  const auth = await deps.cloud.reveal(connector._id);
  const { name, slug, url, preset, tools, status } = connector;
  return deps.store.add({ name, slug, url, auth, ...(preset ? { preset } : {}), ...(tools ? { tools } : {}), ...(status ? { status } : {}) });
}

/**
 * Copies the cloud's connectors to this computer: one whose slug is here
 * already is skipped, and adding stops once this computer holds its limit
 * (those left over count as not copied).
 */
export async function copyAllToDevice(
  incoming: readonly CloudConnector[],
  deps: { store: DeviceConnectorStore; cloud: CloudConnectors; log?: Log },
): Promise<TransferCounts> {
  const log = deps.log ?? warn;
  const here = await deps.store.list();
  const slugs = new Set(here.map((c) => c.slug));
  const plan = copyPlan(incoming, here, MAX_DEVICE_CONNECTORS);
  const counts: TransferCounts = { written: 0, skipped: incoming.filter((c) => slugs.has(c.slug)).length, failed: 0 };
  for (const connector of plan) {
    try {
      await copyToDevice(connector, deps);
      counts.written++;
    } catch (error) {
      log("[connectors] copy to device failed", error);
      counts.failed++;
    }
  }
  const left = incoming.length - counts.skipped - plan.length;
  if (left > 0) {
    log("[connectors] copy to device failed", new Error(TOO_MANY));
    counts.failed += left;
  }
  return counts;
}

/** Moves the connectors of this computer to the cloud, each removed here once the cloud has it; slugs the cloud has are skipped. */
export async function moveAllToCloud(
  inCloud: readonly CloudConnector[],
  deps: { store: DeviceConnectorStore; cloud: CloudConnectors; log?: Log },
): Promise<TransferCounts> {
  const log = deps.log ?? warn;
  const taken = new Set(inCloud.map((c) => c.slug));
  const counts: TransferCounts = { written: 0, skipped: 0, failed: 0 };
  for (const connector of await deps.store.list()) {
    if (taken.has(connector.slug)) {
      counts.skipped++;
      continue;
    }
    try {
      await deps.cloud.restore(connector);
      taken.add(connector.slug);
      await deps.store.remove(connector._id);
      counts.written++;
    } catch (error) {
      log("[connectors] move to cloud failed", error);
      counts.failed++;
    }
  }
  return counts;
}
