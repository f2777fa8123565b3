import { useState, type FormEvent } from "react";
import type { KeyValueStore } from "../platform/types";
import { useAiSetupStore } from "../settings/aiSetup";
import { OWN_KEYS, PROVIDER_NAMES } from "./catalogue";
import { saveProviderKey, type KeyTest } from "./keys";

/**
 * An own-key provider's form: the key (left empty to re-test the stored
 * one) and an optional endpoint. The key is tested before it is kept.
 */
export function KeyForm({ kv, provider, onSaved }: { kv: KeyValueStore; provider: string; onSaved?(result: KeyTest): void }) {
  const stored = useAiSetupStore((s) => s.setup.byoConfig[provider]);
  const [key, setKey] = useState("");
  const [baseUrl, setBaseUrl] = useState(stored?.baseUrl ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const own = OWN_KEYS[provider];
  const names = PROVIDER_NAMES[provider];
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    const result = await saveProviderKey(kv, provider, key.trim() || null, baseUrl.trim() || null);
    setBusy(false);
    if (!result.ok) return setError(result.error);
    setKey("");
    onSaved?.(result);
  };
  return (
    <form aria-label={`${names.short} API key`} onSubmit={(e) => void submit(e)} style={{ display: "flex", flexDirection: "column", gap: 8, minWidth: 360 }}>
      <h2 style={{ fontWeight: 500, fontSize: 18, margin: 0 }}>{names.short}</h2>
      <p style={{ opacity: 0.6, margin: 0 }}>{names.sub}</p>
      <label>
        API key
        <input type="password" autoComplete="off" placeholder={own.placeholder} value={key} onChange={(e) => setKey(e.target.value)} style={{ width: "100%" }} />
      </label>
      <label>
        Base URL
        <input type="url" placeholder={own.baseUrl} value={baseUrl} onChange={(e) => setBaseUrl(e.target.value)} style={{ width: "100%" }} />
      </label>
      {error && <p role="alert">{error}</p>}
      <button type="submit" disabled={busy}>
        {busy ? "Testing..." : "Save"}
      </button>
    </form>
  );
}
