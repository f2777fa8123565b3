import { useEffect, useState } from "react";
import { HOSTED_PROVIDERS, PROVIDER_NAMES, PROVIDERS } from "../../../ai/catalogue";
import { KeyForm } from "../../../ai/KeyForm";
import { disconnectProvider, setProviderEnabled } from "../../../ai/providers";
import { commandStore } from "../../../platform/desktop";
import { useAiSetupStore } from "../../../settings/aiSetup";
import { connectedProviders } from "../../../settings/decisions";
import { usePoliciesStore } from "../../../settings/policies";
import { useSettingsHost } from "../../../settings/SettingsHost";
import { SettingRow, Switch } from "../../../settings/SyncRows";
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
      <Switch label={`Use ${accountLabel(account)}`} checked={!account.disabled} onChange={(on) => void setHarnessAccountEnabled(kv, kind, account.id, on)} />
      <button type="button" onClick={() => void removeHarnessAccount(kv, secrets(), kind, account.id)}>
        Remove
      </button>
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
    <section aria-label={`${names.short} subscription`}>
      <SettingRow title={`${names.short} subscription`} text={names.sub}>
        {accounts.length > 0 && (
          <button type="button" onClick={() => void uninstallHarness(kind)}>
            Uninstall {names.program}
          </button>
        )}
      </SettingRow>
      {accounts.map((a) => (
        <AccountRow key={a.id} kind={kind} account={a} />
      ))}
      {connecting ? <SubscriptionConnect kind={kind} onDone={() => setConnecting(false)} /> : <button type="button" onClick={() => setConnecting(true)}>Add account</button>}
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
    <div>
      <h3>Zentrova-hosted</h3>
      {HOSTED_PROVIDERS.map((p) => {
        const blocked = policies.blockedProviders.includes(p.id);
        return (
          <SettingRow key={p.id} title={p.label} text={blocked ? "Blocked by your organization" : "By Zentrova"}>
            <Switch label={p.label} checked={!blocked && setup.hostedEnabled.includes(p.id)} disabled={blocked} onChange={(on) => void setProviderEnabled(kv, p.id, on)} />
          </SettingRow>
        );
      })}
      {ownAllowed && (
        <>
          <h3>API keys</h3>
          {PROVIDERS.filter((p) => p.kind === "key").map((p) => {
            const isConnected = connected.includes(p.id);
            return (
              <div key={p.id}>
                <SettingRow title={p.label} text={PROVIDER_NAMES[p.id].sub}>
                  {isConnected && <Switch label={p.label} checked={!setup.byoDisabled.includes(p.id)} onChange={(on) => void setProviderEnabled(kv, p.id, on)} />}
                  <button type="button" onClick={() => setEditing(editing === p.id ? null : p.id)}>
                    {isConnected ? "Edit" : "Connect"}
                  </button>
                  {isConnected && (
                    <button type="button" onClick={() => void disconnectProvider(kv, secrets(), p.id)}>
                      Disconnect
                    </button>
                  )}
                </SettingRow>
                {editing === p.id && <KeyForm kv={kv} provider={p.id} onSaved={() => setEditing(null)} />}
              </div>
            );
          })}
          <h3>Subscriptions</h3>
          <SubscriptionRows kind="claude" />
          <SubscriptionRows kind="codex" />
        </>
      )}
    </div>
  );
}
