import type { KeyValueStore } from "../platform/types";
import { useActiveOrganizationStore } from "../session/activeOrganization";
import { createDeviceSkillStore, desktopSkillFiles, type DeviceSkillStore } from "./deviceStore";

const stores = new WeakMap<KeyValueStore, DeviceSkillStore>();

/** The one device skill store over a key-value store: on the desktop its files go to the back end. */
export function deviceSkillStoreFor(kv: KeyValueStore): DeviceSkillStore {
  let store = stores.get(kv);
  if (!store) {
    store = createDeviceSkillStore({
      kv,
      files: typeof window !== "undefined" && window.__ZENTROVA_IPC__ ? desktopSkillFiles : null,
      organization: () => useActiveOrganizationStore.getState().organizationId,
    });
    stores.set(kv, store);
  }
  return store;
}

/** Puts a given store behind `kv`, as a test or another host does. */
export function installDeviceSkillStore(kv: KeyValueStore, store: DeviceSkillStore): void {
  stores.set(kv, store);
}
