import type { Policies } from "../../settings/policies";

export type PresetAuth = "oauth" | "none" | { header: string; placeholder?: string };

export interface ConnectorPreset {
  id: string;
  name: string;
  url: string;
  description: string;
  auth: PresetAuth;
  note?: string;
  icon?: string;
}

const MAX_PRESETS = 24;
const PRESET_ID = /^[a-z0-9](?:[a-z0-9-]{0,30}[a-z0-9])?$/;
const HEADER = /^[A-Za-z0-9_-]{1,128}$/;

function preset(value: unknown): ConnectorPreset | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string" || !PRESET_ID.test(v.id)) return null;
  const name = typeof v.name === "string" ? v.name.trim() : "";
  if (!name || name.length > 64) return null;
  if (typeof v.url !== "string" || !v.url.startsWith("https://")) return null;
  if (typeof v.description !== "string") return null;
  let auth: PresetAuth;
  if (v.auth === "oauth" || v.auth === "none") auth = v.auth;
  else if (v.auth && typeof v.auth === "object" && typeof (v.auth as { header?: unknown }).header === "string" && HEADER.test((v.auth as { header: string }).header)) {
    const a = v.auth as { header: string; placeholder?: unknown };
    auth = typeof a.placeholder === "string" ? { header: a.header, placeholder: a.placeholder } : { header: a.header };
  } else return null;
  const out: ConnectorPreset = { id: v.id, name, url: v.url, description: v.description, auth };
  if (typeof v.note === "string") out.note = v.note;
  if (typeof v.icon === "string" && v.icon.startsWith("https://")) out.icon = v.icon;
  return out;
}

/** The presets of a registry document: its first 24 entries, duplicates dropped, only well-formed ones kept. */
export function readRegistry(document: unknown): ConnectorPreset[] {
  const list = (document as { presets?: unknown } | null)?.presets;
  const out: ConnectorPreset[] = [];
  const seen = new Set<string>();
  for (const entry of Array.isArray(list) ? list.slice(0, MAX_PRESETS) : []) {
    const id = (entry as { id?: unknown } | null)?.id;
    if (typeof id === "string" && seen.has(id)) continue;
    if (typeof id === "string") seen.add(id);
    const p = preset(entry);
    if (p) out.push(p);
  }
  return out;
}

/** The presets offered: none the organisation blocks, none an existing connector already uses. */
export function offeredPresets(presets: readonly ConnectorPreset[], existing: readonly { slug: string; preset?: string }[], policies: Policies): ConnectorPreset[] {
  const used = new Set(existing.flatMap((c) => (c.preset ? [c.preset, c.slug] : [c.slug])));
  return presets.filter((p) => !policies.blockedConnectors.includes(p.id) && !used.has(p.id));
}

/**
 * Reads the registry once per start (no caching); a failure is logged and
 * leaves the list empty until the next attempt.
 */
export function createRegistry(options: { origin: string; fetch: typeof fetch; log?: (text: string, error?: unknown) => void }) {
  const log = options.log ?? ((text, error) => console.warn(text, error));
  let loaded: Promise<ConnectorPreset[]> | null = null;
  const load = async (): Promise<ConnectorPreset[]> => {
    try {
      const response = await options.fetch(new URL("/mcp/registry.json", options.origin).toString(), { headers: { Accept: "application/json" }, cache: "no-store" });
      if (!response.ok) throw new Error(`The connector registry responded ${response.status}.`);
      return readRegistry(await response.json());
    } catch (error) {
      log("[connectors] registry unavailable", error);
      loaded = null;
      return [];
    }
  };
  return { presets: () => (loaded ??= load()) };
}

const registries = new Map<string, ReturnType<typeof createRegistry>>();

/** The one registry of this start for an asset host. */
export function registryFor(origin: string, fetcher: typeof fetch): ReturnType<typeof createRegistry> {
  let r = registries.get(origin);
  if (!r) registries.set(origin, (r = createRegistry({ origin, fetch: fetcher })));
  return r;
}
