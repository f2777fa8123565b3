import type { KeyValueStore } from "../../platform/types";
import { KV, webKvKey } from "../../settings/keys";
import { joinCredentials, splitCredentials, type ConnectorSecrets } from "./secrets";
import type { ConnectorAuth, ConnectorStatus, DeviceConnector, ExposedTool, OAuthEndpoints, OAuthTokens } from "./types";

export const MAX_DEVICE_CONNECTORS = 10;
export const TOO_MANY = `You can add up to ${MAX_DEVICE_CONNECTORS} connectors on this device.`;
export const SLUG_TAKEN = "A connector with this identifier already exists.";
const UNKNOWN = "Unknown connector.";

const ID = /^l0c[a-z0-9]{29}$/;
export const isDeviceConnectorId = (id: unknown): id is string => typeof id === "string" && ID.test(id);

const ID_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";

function newId(random: (n: number) => Uint8Array): string {
  let out = "l0c";
  for (const b of random(29)) out += ID_ALPHABET[b % ID_ALPHABET.length];
  return out;
}

function parse(text: string | null): DeviceConnector[] {
  if (!text) return [];
  const value = JSON.parse(text) as { connectors?: unknown };
  const list = Array.isArray(value?.connectors) ? value.connectors : [];
  return list.filter((c): c is DeviceConnector => !!c && typeof c === "object" && isDeviceConnectorId((c as DeviceConnector)._id));
}

export interface DeviceConnectorStoreOptions {
  kv: KeyValueStore;
  secrets: ConnectorSecrets;
  now?: () => number;
  random?: (n: number) => Uint8Array;
  log?: (text: string, error?: unknown) => void;
}

export type DeviceConnectorStore = ReturnType<typeof createDeviceConnectorStore>;

/**
 * The connectors kept on this computer. The key-value entry holds the
 * records without their credentials; header values, the client secret and
 * the tokens live in the keyring, one entry per connector.
 */
export function createDeviceConnectorStore(options: DeviceConnectorStoreOptions) {
  const now = options.now ?? Date.now;
  const random = options.random ?? ((n: number) => crypto.getRandomValues(new Uint8Array(n)));
  const log = options.log ?? ((text, error) => console.warn(text, error));
  let records: DeviceConnector[] = [];
  let loading: Promise<void> | null = null;
  const listeners = new Set<() => void>();

  async function read() {
    try {
      records = parse(await options.kv.get(KV.connectors));
    } catch (error) {
      log("[connectors] local store unreadable", error);
      records = [];
    }
    listeners.forEach((l) => l());
  }
  const ready = () => (loading ??= read());

  if (typeof window !== "undefined")
    window.addEventListener("storage", (event) => {
      if (event.key === webKvKey(KV.connectors)) loading = read();
    });

  /** Writes the whole list; a changed record's credentials go to the keyring first. */
  async function persist(next: DeviceConnector[], changed?: DeviceConnector) {
    let list = next;
    if (changed) {
      const { stored, credentials } = splitCredentials(changed.auth);
      if (credentials) await options.secrets.set(changed._id, credentials);
      else await options.secrets.delete(changed._id);
      list = next.map((c) => (c._id === changed._id ? { ...changed, auth: stored } : c));
    }
    try {
      await options.kv.set(KV.connectors, JSON.stringify({ connectors: list }));
    } catch (error) {
      log("[connectors] local store persist failed", error);
      throw error instanceof Error ? error : new Error(String(error));
    }
    records = list;
    listeners.forEach((l) => l());
  }

  async function joined(record: DeviceConnector): Promise<DeviceConnector> {
    const credentials = await options.secrets.get(record._id).catch(() => null);
    return { ...record, auth: joinCredentials(record.auth, credentials) };
  }

  async function find(id: string): Promise<DeviceConnector> {
    await ready();
    const record = records.find((c) => c._id === id);
    if (!record) throw new Error(UNKNOWN);
    return joined(record);
  }

  async function change(id: string, edit: (c: DeviceConnector) => DeviceConnector): Promise<DeviceConnector> {
    const next = { ...edit(await find(id)), updated_at: now() };
    await persist(
      records.map((c) => (c._id === id ? next : c)),
      next,
    );
    return next;
  }

  return {
    /** The records joined with their credentials. */
    async list(): Promise<DeviceConnector[]> {
      await ready();
      return Promise.all(records.map(joined));
    },
    get: find,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    /** A new connector; one copied from the cloud brings its tools and status along. */
    async add(input: { name: string; slug: string; url: string; auth: ConnectorAuth; preset?: string; tools?: ExposedTool[]; status?: ConnectorStatus }): Promise<DeviceConnector> {
      await ready();
      if (records.length >= MAX_DEVICE_CONNECTORS) throw new Error(TOO_MANY);
      if (records.some((c) => c.slug === input.slug)) throw new Error(SLUG_TAKEN);
      const record: DeviceConnector = { _id: newId(random), enabled: true, updated_at: now(), ...input };
      if (record.preset === undefined) delete record.preset;
      await persist([...records, record], record);
      return record;
    },
    update(id: string, patch: { name?: string; url?: string; auth?: ConnectorAuth; enabled?: boolean }) {
      return change(id, (c) => {
        const next = { ...c, ...patch };
        const newUrl = patch.url !== undefined && patch.url !== c.url;
        if (newUrl || patch.auth !== undefined) {
          delete next.tools;
          delete next.status;
        }
        if (newUrl) delete next.preset;
        return next;
      });
    },
    async remove(id: string): Promise<void> {
      await ready();
      await persist(records.filter((c) => c._id !== id));
      await options.secrets.delete(id);
    },
    storeTools: (id: string, tools: ExposedTool[]) => change(id, (c) => ({ ...c, tools, status: { kind: "ok", checkedAt: now() } })),
    storeStatus: (id: string, status: { kind: "ok" | "error"; message?: string }) => change(id, (c) => ({ ...c, status: { ...status, checkedAt: now() } })),
    storeTokens: (id: string, tokens: OAuthTokens) =>
      change(id, (c) => (c.auth.kind === "oauth" ? { ...c, auth: { ...c.auth, tokens }, status: { kind: "ok", checkedAt: now() } } : c)),
    storeClient: (id: string, client: { clientId?: string; clientSecret?: string; scope?: string; endpoints: OAuthEndpoints }) =>
      change(id, (c) => (c.auth.kind === "oauth" ? { ...c, auth: { ...c.auth, ...client } } : c)),
  };
}
