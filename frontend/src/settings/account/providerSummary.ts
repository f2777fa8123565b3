/** What a device reports of its AI providers, read from untrusted JSON. */
interface ProviderEntry {
  provider: string;
  state: string;
  plan?: string;
  accounts: { label?: string; plan?: string }[];
}

const NAMES: Record<string, string> = {
  "claude-cli": "Claude",
  "codex-cli": "ChatGPT",
  "anthropic-key": "Claude API key",
  "openai-key": "OpenAI API key",
  "gemini-key": "Gemini API key",
};
/** The coding-agent programs, by the provider they sign in to. */
const PROGRAMS: Record<string, string> = { "claude-cli": "Claude Code", "codex-cli": "Codex" };

const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

function readProviders(value: unknown): ProviderEntry[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((raw) => {
    if (typeof raw !== "object" || raw === null) return [];
    const r = raw as Record<string, unknown>;
    const provider = text(r.provider);
    if (!provider) return [];
    const accounts = Array.isArray(r.accounts)
      ? r.accounts.filter((a): a is Record<string, unknown> => typeof a === "object" && a !== null).map((a) => ({ label: text(a.label), plan: text(a.plan) }))
      : [];
    return [{ provider, state: text(r.state) ?? "", plan: text(r.plan), accounts }];
  });
}

const nameOf = (provider: string) => NAMES[provider] ?? provider;
const capital = (s: string) => s[0].toUpperCase() + s.slice(1);

/** One line of what a device has connected: the ready providers with their plans, else what needs the user. */
export function providerSummary(report: unknown): string {
  const providers = readProviders(report);
  const ready = providers.filter((p) => p.state === "ready");
  if (ready.length > 0) {
    return ready
      .flatMap((p) => {
        const accounts = p.accounts.length > 0 ? p.accounts : [{ plan: p.plan, label: undefined }];
        return accounts.map((a) => {
          const samePlan = a.plan !== undefined && accounts.some((other) => other !== a && other.plan === a.plan);
          const detail = a.plan && !samePlan ? `${capital(a.plan)} subscription` : a.label;
          return detail ? `${nameOf(p.provider)} (${detail})` : nameOf(p.provider);
        });
      })
      .join(", ");
  }
  const signedOut = providers.find((p) => p.state === "signedOut");
  if (signedOut) return `${nameOf(signedOut.provider)} not signed in`;
  const outdated = providers.find((p) => p.state === "outdated" && PROGRAMS[p.provider]);
  if (outdated) return `${PROGRAMS[outdated.provider]} needs an update`;
  return "Nothing connected";
}
