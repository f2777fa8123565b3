import { useEffect, useState } from "react";
import { Plus } from "lucide-react";
import { HOSTED_PROVIDERS, PROVIDER_NAMES, PROVIDERS } from "../../../ai/catalogue";
import { KeyForm } from "../../../ai/KeyForm";
import { disconnectProvider, setProviderEnabled } from "../../../ai/providers";
import { commandStore } from "../../../platform/desktop";
import { useAiSetupStore } from "../../../settings/aiSetup";
import { connectedProviders } from "../../../settings/decisions";
import { usePoliciesStore } from "../../../settings/policies";
import { useSettingsHost } from "../../../settings/SettingsHost";
import { SettingRow, SettingsGroup, Switch } from "../../../settings/SyncRows";
import { Button } from "../../../ui";
import { removeHarnessAccount, setHarnessAccountEnabled, uninstallHarness } from "./accounts";
import { accountLabel, loadAccounts, planLabel, PROVIDER_OF_KIND, useHarnessStore, type HarnessAccount, type HarnessKind } from "./harness";
import { SubscriptionConnect } from "./SetupSteps";
import { useHarnessStatus } from "./status";

const secrets = () => commandStore("secret_get", "secret_set", "secret_delete");

/** What an account's row says of its status. */
export function accountState(kind: HarnessKind, status: ReturnType<typeof useHarnessStatus>): string {
  const s = status.status;
  if (s?.state === "ready" && s.account) return s.account.plan ? `Signed in (${planLabel(s.account.plan)})` : "Signed in";
  if (s?.state === "outdated" && status.phase.kind === "running") return "Updating";
  if (s?.state === "outdated") return `${PROVIDER_NAMES[PROVIDER_OF_KIND[kind]].program} needs an update`;
  if (s?.state === "missing") return "Not installed";
  if (s?.state === "signedOut") return "Not signed in";
  return "Checking...";
}

function AccountRow({ kind, account }: { kind: HarnessKind; account: HarnessAccount }) {
  const { kv } = useSettingsHost();
  const status = useHarnessStatus(kind, account.id);
  return (
    <SettingRow title={accountLabel(account)} text={accountState(kind, status)}>
      <Button variant="ghost" size="sm" className="text-destructive hover:text-destructive" onClick={() => void removeHarnessAccount(kv, secrets(), kind, account.id)}>
        Remove
      </Button>
      <Switch label={`Use ${accountLabel(account)}`} checked={!account.disabled} onChange={(on) => void setHarnessAccountEnabled(kv, kind, account.id, on)} />
    </SettingRow>
  );
}

function SubscriptionRows({ kind }: { kind: HarnessKind }) {
  const provider = PROVIDER_OF_KIND[kind];
  const accounts = useHarnessStore((s) => s.accounts[kind]).filter((a) => !a.pending);
  const [connecting, setConnecting] = useState(false);
  useEffect(() => {
    void loadAccounts(kind);
  }, [kind]);
  const names = PROVIDER_NAMES[provider];
  return (
    <section aria-label={`${names.short} subscription`} className="border-b border-border pb-1 last:border-b-0">
      <SettingRow title={`${names.short} subscription`} text={names.sub}>
        {accounts.length > 0 && (
          <Button variant="ghost" size="sm" onClick={() => void uninstallHarness(kind)}>
            Uninstall {names.program}
          </Button>
        )}
      </SettingRow>
      {accounts.map((a) => (
        <AccountRow key={a.id} kind={kind} account={a} />
      ))}
      {connecting ? (
        <SubscriptionConnect
          kind={kind}
          onDone={() => {
            setConnecting(false);
            // The account just signed in shows at once, with its plan, not on the next opening of the settings.
            void loadAccounts(kind);
          }}
        />
      ) : (
        <Button variant="subtle" size="sm" className="my-1" onClick={() => setConnecting(true)}>
          <Plus aria-hidden />
          Add account
        </Button>
      )}
    </section>
  );
}

/** The provider view of the models section: hosted providers, own keys and subscriptions, each switched on, off or removed here. */
export function ModelProvidersView() {
  const { kv } = useSettingsHost();
  const setup = useAiSetupStore((s) => s.setup);
  const policies = usePoliciesStore((s) => s.policies);
  const connected = connectedProviders(setup, policies);
  const [editing, setEditing] = useState<string | null>(null);
  const ownAllowed = policies.customProviders !== "forbidden";
  return (
    <div className="flex flex-col gap-6 pt-3">
      <SettingsGroup title="Zentrova-hosted">
      {HOSTED_PROVIDERS.map((p) => {
        const blocked = policies.blockedProviders.includes(p.id);
        return (
          <SettingRow key={p.id} title={p.label} text={blocked ? "Blocked by your organization" : "By Zentrova"}>
            <Switch label={p.label} checked={!blocked && setup.hostedEnabled.includes(p.id)} disabled={blocked} onChange={(on) => void setProviderEnabled(kv, p.id, on)} />
          </SettingRow>
        );
      })}
      </SettingsGroup>
      {ownAllowed && (
        <>
          <SettingsGroup title="API keys">
          {PROVIDERS.filter((p) => p.kind === "key").map((p) => {
            const isConnected = connected.includes(p.id);
            return (
              <div key={p.id} className="border-b border-border last:border-b-0 [&>div]:border-b-0">
                <SettingRow title={p.label} text={PROVIDER_NAMES[p.id].sub}>
                  {isConnected && (
                    <Button variant="ghost" size="sm" onClick={() => void disconnectProvider(kv, secrets(), p.id)}>
                      Disconnect
                    </Button>
                  )}
                  <Button size="sm" aria-expanded={editing === p.id} onClick={() => setEditing(editing === p.id ? null : p.id)}>
                    {isConnected ? "Edit" : "Connect"}
                  </Button>
                  {isConnected && <Switch label={p.label} checked={!setup.byoDisabled.includes(p.id)} onChange={(on) => void setProviderEnabled(kv, p.id, on)} />}
                </SettingRow>
                {editing === p.id && (
                  <div className="mb-3 rounded-lg border border-border bg-surface p-3">
                    <KeyForm kv={kv} provider={p.id} onSaved={() => setEditing(null)} />
                  </div>
                )}
              </div>
            );
          })}
          </SettingsGroup>
          <SettingsGroup title="Subscriptions">
            <SubscriptionRows kind="claude" />
            <SubscriptionRows kind="codex" />
          </SettingsGroup>
        </>
      )}
    </div>
  );
}
