import { OWN_KEYS, PROVIDER_NAMES, providerModels } from "../../../ai/catalogue";
import { useAiSetupStore } from "../../../settings/aiSetup";
import { connectedProviders } from "../../../settings/decisions";
import { usePoliciesStore } from "../../../settings/policies";
import { accountLabel, detectHarness, HARNESS_KINDS, loadAccounts, PROVIDER_OF_KIND, useHarnessStore, type HarnessKind, type HarnessStatus } from "./harness";

export const STATUS_REREAD_MS = 300_000;

export interface ReportedAccount {
  id: string;
  label: string;
  plan?: string;
}

/** One provider as this computer reports it with its presence. */
export interface ProviderEntry {
  provider: string;
  state: HarnessStatus["state"];
  plan?: string;
  accounts?: ReportedAccount[];
  models: string[];
}

/**
 * The provider report of this computer: each program's enabled, signed-up
 * accounts with their status (read again at most every five minutes, or
 * when an installation changed something), and each connected own key.
 */
export function createProviderReport(now: () => number = Date.now): () => Promise<ProviderEntry[]> {
  const cache = new Map<string, { at: number; revision: number; status: HarnessStatus | null }>();
  async function statusOf(kind: HarnessKind, account: string): Promise<HarnessStatus | null> {
    const key = `${kind}:${account}`;
    const revision = useHarnessStore.getState().revisions[kind];
    const known = cache.get(key);
    if (known && known.revision === revision && now() - known.at < STATUS_REREAD_MS) return known.status;
    const status = await detectHarness(kind, account).catch(() => null);
    cache.set(key, { at: now(), revision, status });
    return status;
  }

  return async () => {
    const setup = useAiSetupStore.getState().setup;
    const connected = connectedProviders(setup, usePoliciesStore.getState().policies);
    const entries: ProviderEntry[] = [];
    for (const kind of HARNESS_KINDS) {
      const provider = PROVIDER_OF_KIND[kind];
      const accounts = (await loadAccounts(kind)).filter((a) => !a.pending && !a.disabled);
      if (accounts.length === 0 && !connected.includes(provider)) continue;
      const read = await Promise.all(accounts.map(async (a) => ({ account: a, status: await statusOf(kind, a.id) })));
      const ready = read.filter((r) => r.status?.state === "ready");
      const plan = ready.map((r) => r.status?.account?.plan ?? r.account.plan).find(Boolean);
      entries.push({
        provider,
        state: ready.length > 0 ? "ready" : (read[0]?.status?.state ?? "signedOut"),
        ...(plan ? { plan } : {}),
        accounts: ready.map(({ account, status }) => {
          const accountPlan = status?.account?.plan ?? account.plan;
          return { id: account.id, label: accountLabel({ ...account, email: status?.account?.email ?? account.email }), ...(accountPlan ? { plan: accountPlan } : {}) };
        }),
        models: providerModels(provider).map((m) => m.id),
      });
    }
    for (const provider of Object.keys(OWN_KEYS))
      if (connected.includes(provider))
        entries.push({
          provider,
          state: "ready",
          models: [...new Set([...(setup.byoConfig[provider]?.models ?? []), ...providerModels(provider).map((m) => m.id)])],
        });
    return entries;
  };
}

const SUMMARY_LABELS: Record<string, string> = {
  "claude-cli": "Claude",
  "codex-cli": "ChatGPT",
  "anthropic-key": "Claude API key",
  "openai-key": "OpenAI API key",
  "gemini-key": "Gemini API key",
};

const capital = (text: string) => text[0].toUpperCase() + text.slice(1);

/** One line for a computer's providers, as the devices list shows it. */
export function providerSummary(report: unknown): string {
  // Other devices' reports arrive as JSON from the backend: read every field as untrusted.
  const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);
  const known = (Array.isArray(report) ? report : []).flatMap((raw) => {
    if (typeof raw !== "object" || raw === null) return [];
    const r = raw as Record<string, unknown>;
    const provider = text(r.provider);
    if (!provider || !Object.hasOwn(SUMMARY_LABELS, provider)) return [];
    const accounts = (Array.isArray(r.accounts) ? r.accounts : [])
      .filter((a): a is Record<string, unknown> => typeof a === "object" && a !== null)
      .map((a): { label?: string; plan?: string } => ({ label: text(a.label), plan: text(a.plan) }));
    // A report without accounts may still carry the provider's plan.
    return [{ provider, state: text(r.state), accounts: accounts.length > 0 ? accounts : [{ plan: text(r.plan) }] }];
  });
  const parts: string[] = [];
  for (const entry of known.filter((e) => e.state === "ready")) {
    const label = SUMMARY_LABELS[entry.provider];
    const accounts = entry.accounts;
    const named = accounts
      .map((a) => {
        const samePlan = a.plan && accounts.some((b) => b !== a && b.plan === a.plan);
        if (a.plan && !samePlan) return `${label} (${capital(a.plan)} subscription)`;
        return a.label ? `${label} (${a.label})` : null;
      })
      .filter((t): t is string => t !== null);
    parts.push(...(named.length > 0 ? named : [label]));
  }
  if (parts.length > 0) return parts.join(", ");
  const signedOut = known.find((e) => e.state === "signedOut");
  if (signedOut) return `${SUMMARY_LABELS[signedOut.provider]} not signed in`;
  const outdated = known.find((e) => e.state === "outdated" && PROVIDER_NAMES[e.provider]?.program);
  if (outdated) return `${PROVIDER_NAMES[outdated.provider].program} needs an update`;
  return "Nothing connected";
}
