import { invoke } from "../bridge";
import type { KeyValueStore } from "../platform/types";
import { useAiSetupStore } from "../settings/aiSetup";
import { OWN_KEYS } from "./catalogue";
import { connectProvider, setByoConfig } from "./providers";
import { createProxyFetch } from "./proxyFetch";
import { shellFetch } from "./shellFetch";

export type KeyTest = { ok: true; models?: string[] } | { ok: false; error: string };

const ANTHROPIC_VERSION = "2023-06-01";

/** The header that carries a typed key to its provider. */
function keyHeaders(provider: string, key: string): Record<string, string> {
  if (provider === "anthropic-key") return { "x-api-key": key, "anthropic-version": ANTHROPIC_VERSION };
  if (provider === "openai-key") return { authorization: `Bearer ${key}` };
  return { "x-goog-api-key": key };
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** The ids a model list names: `data[].id`, else `models[].name` without "models/"; trimmed, once each. */
export function listedModels(body: unknown): string[] {
  const record = (typeof body === "object" && body !== null ? body : {}) as { data?: unknown; models?: unknown };
  const items = Array.isArray(record.data) ? record.data.map((m) => (m as { id?: unknown })?.id) : Array.isArray(record.models) ? record.models.map((m) => (m as { name?: unknown })?.name) : [];
  const ids = items.filter((id): id is string => typeof id === "string").map((id) => id.replace(/^models\//, "").trim());
  return [...new Set(ids.filter(Boolean))];
}

function readBody(bytes: Uint8Array): unknown {
  try {
    return JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    return null;
  }
}

/**
 * Tests a provider key against "<base URL>/models" and, when a key was
 * typed, stores it only after the test passed: the stored key is never read
 * back into the page. Without a key the stored one is tested through the
 * proxy, and only at the origin it was stored for. Never throws.
 */
export async function testProviderKey(provider: string, key: string | null, baseUrl?: string | null): Promise<KeyTest> {
  const own = OWN_KEYS[provider];
  if (!own) return { ok: false, error: `createClient: unsupported provider ${provider}` };
  const custom = baseUrl?.trim() || undefined;
  const base = (custom ?? own.baseUrl).replace(/\/+$/, "");
  let origin: string;
  try {
    origin = new URL(base).origin;
  } catch (error) {
    return { ok: false, error: messageOf(error) };
  }
  let status: number;
  let body: unknown;
  try {
    if (key) {
      const answer = await shellFetch(`${base}/models`, { headers: keyHeaders(provider, key) });
      status = answer.status;
      body = readBody(answer.body);
    } else {
      const testedAt = useAiSetupStore.getState().setup.byoConfig[provider]?.keyOrigin ?? new URL(own.baseUrl).origin;
      if (testedAt !== origin) return { ok: false, error: `Enter the key again to use it with ${origin}.` };
      const headers: Record<string, string> = provider === "anthropic-key" ? { "anthropic-version": ANTHROPIC_VERSION } : {};
      const response = await createProxyFetch(own.proxy, custom)(`${base}/models`, { headers });
      status = response.status;
      body = readBody(new Uint8Array(await response.arrayBuffer()));
    }
  } catch (error) {
    return { ok: false, error: messageOf(error) };
  }
  if (status < 200 || status >= 300) return { ok: false, error: `Key rejected (HTTP ${status}).` };
  let models: string[] | undefined;
  if (custom) {
    models = listedModels(body);
    if (models.length === 0) return { ok: false, error: "Endpoint reachable but returned no models." };
  }
  if (key) {
    try {
      await invoke("secret_set", custom ? { key: own.secret, value: key, origin } : { key: own.secret, value: key });
    } catch (error) {
      return { ok: false, error: `Could not store key: ${messageOf(error)}` };
    }
  }
  return models ? { ok: true, models } : { ok: true };
}

/** The origin a key for this endpoint is bound to. */
export const keyOriginOf = (provider: string, baseUrl?: string | null): string =>
  new URL(baseUrl?.trim() || OWN_KEYS[provider].baseUrl).origin;

/**
 * The key form's action: tests (and with a typed key stores) the key, then
 * keeps the endpoint, its models and the key's origin, and connects the provider.
 */
export async function saveProviderKey(kv: KeyValueStore, provider: string, key: string | null, baseUrl?: string | null): Promise<KeyTest> {
  const tested = await testProviderKey(provider, key, baseUrl);
  if (!tested.ok) return tested;
  const current = useAiSetupStore.getState().setup.byoConfig[provider];
  const keyOrigin = key ? keyOriginOf(provider, baseUrl) : current?.keyOrigin;
  await setByoConfig(kv, provider, { baseUrl: baseUrl ?? undefined, models: tested.models ?? current?.models, keyOrigin });
  await connectProvider(kv, provider);
  return tested;
}
