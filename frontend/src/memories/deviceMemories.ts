import { useActiveOrganizationStore } from "../session/activeOrganization";
import { sameNameKey } from "../settings/Confirm";

export interface DeviceMemory {
  id: string;
  org: string;
  name: string;
  body: string;
  updated_at: number;
}

export const MAX_MEMORY_NAME = 120;
export const MAX_MEMORY_BODY = 32_768;
export const MAX_MEMORIES_PER_ORG = 100;

/** The memory operations the memories section uses; the agents' memory store provides them. */
export interface DeviceMemoryStore {
  list(): Promise<DeviceMemory[]>;
  update(id: string, fields: { name?: string; body?: string }): Promise<void>;
  remove(id: string): Promise<void>;
  /** Imports what fits; answers how many were written and skipped. */
  import(items: { name: string; body: string }[]): Promise<{ written: number; skipped: number }>;
}

export const isDeviceMemoryId = (id: string): boolean => id.startsWith("lmem");

/** The import rules every device memory store follows, over the memories of one organisation. */
export function importable(existing: readonly { name: string }[], items: readonly { name: string; body: string }[]) {
  const names = new Set(existing.map((m) => sameNameKey(m.name)));
  const taken: { name: string; body: string }[] = [];
  let skipped = 0;
  for (const item of items) {
    const name = item.name.trim().replace(/\s+/g, " ");
    const ok =
      name !== "" && name.length <= MAX_MEMORY_NAME && item.body.trim() !== "" && item.body.length <= MAX_MEMORY_BODY &&
      !names.has(sameNameKey(name)) && existing.length + taken.length < MAX_MEMORIES_PER_ORG;
    if (!ok) {
      skipped++;
      continue;
    }
    names.add(sameNameKey(name));
    taken.push({ name, body: item.body });
  }
  return { taken, skipped };
}

/** A memory store kept in memory for one organisation, until the agents' own store is installed. */
export function inMemoryDeviceMemories(organization: () => string | null, initial: DeviceMemory[] = []): DeviceMemoryStore & { items: DeviceMemory[] } {
  let seq = 0;
  const store = {
    items: [...initial],
    list: async () => store.items.filter((m) => m.org === organization()),
    async update(id: string, fields: { name?: string; body?: string }) {
      const memory = store.items.find((m) => m.id === id);
      if (!memory) throw new Error(`Unknown memory: ${id}`);
      if (fields.body !== undefined && fields.body.length > MAX_MEMORY_BODY)
        throw new Error(`Memory is too long (maximum ${MAX_MEMORY_BODY} characters).`);
      Object.assign(memory, fields, { updated_at: Date.now() });
    },
    async remove(id: string) {
      store.items = store.items.filter((m) => m.id !== id);
    },
    async import(items: { name: string; body: string }[]) {
      const org = organization();
      if (!org) throw new Error("The memories on this device are not ready yet. Try again in a moment.");
      const { taken, skipped } = importable(await store.list(), items);
      for (const t of taken) store.items.push({ id: `lmem${String(++seq).padStart(28, "0")}`, org, ...t, updated_at: Date.now() });
      return { written: taken.length, skipped };
    },
  };
  return store;
}

let installed: DeviceMemoryStore = inMemoryDeviceMemories(() => useActiveOrganizationStore.getState().organizationId);

export const deviceMemoryStore = (): DeviceMemoryStore => installed;
export function installDeviceMemoryStore(store: DeviceMemoryStore): void {
  installed = store;
}
