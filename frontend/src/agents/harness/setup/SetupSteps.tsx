import { useEffect, useRef, useState } from "react";
import { KeyForm } from "../../../ai/KeyForm";
import { connectProvider } from "../../../ai/providers";
import { registerSetupStep, type ProviderStepProps } from "../../../settings/FirstRunSetup";
import { useSettingsHost } from "../../../settings/SettingsHost";
import { chooseSignInAccount, PROVIDER_OF_KIND, type HarnessKind } from "./harness";
import { useHarnessSignIn } from "./signIn";
import { useHarnessStatus } from "./status";
import { getPlatform } from "../../../platform";
import { Alert, Button, Input, Spinner } from "../../../ui";

const KIND_OF: Record<string, HarnessKind> = { anthropic: "claude", openai: "codex" };
const KEY_PROVIDER: Record<string, string> = { anthropic: "anthropic-key", openai: "openai-key" };
export const SETUP_FAILED = "Could not set up the subscription. Try again.";

const page = "flex flex-1 flex-col items-center justify-center gap-4 p-6";

function Options({ options }: { options: { label: string; choose(): void; busy?: boolean }[] }) {
  return (
    <div className="flex w-[min(360px,100%)] flex-col gap-2">
      {options.map((o) => (
        <Button key={o.label} size="lg" className="justify-start" onClick={o.choose} disabled={o.busy} aria-busy={o.busy || undefined}>
          {o.busy && <Spinner />}
          {o.label}
        </Button>
      ))}
    </div>
  );
}

/** Runs one account's way to a ready subscription: install when needed, sign in, connect. */
export function SubscriptionFlow({ kind, account, finish, back }: { kind: HarnessKind; account: string; finish(): void; back(): void }) {
  const { kv } = useSettingsHost();
  const status = useHarnessStatus(kind, account);
  const signIn = useHarnessSignIn(kind, account, () => void status.recheck());
  const [code, setCode] = useState("");
  const done = useRef({ install: false, signIn: false, connect: false });
  const state = status.status?.state;

  useEffect(() => {
    if ((state === "missing" || state === "outdated") && !done.current.install && status.phase.kind === "idle") {
      done.current.install = true;
      void status.install();
    } else if (state === "signedOut" && !done.current.signIn) {
      done.current.signIn = true;
      signIn.start();
    } else if (state === "ready" && !done.current.connect) {
      done.current.connect = true;
      void connectProvider(kv, PROVIDER_OF_KIND[kind]).then(finish);
    }
  }, [state, status, signIn, kv, kind, finish]);

  const failure = status.phase.kind === "failed" ? status.phase.message : signIn.phase.kind === "failed" ? signIn.phase.message : null;
  if (failure !== null) {
    const retry = () => {
      if (status.phase.kind === "failed") void status.install();
      else signIn.start();
    };
    return (
      <>
        <Alert className="w-[min(360px,100%)]">{failure}</Alert>
        <Options options={[{ label: "Try again", choose: retry }, { label: "No, go back", choose: back }]} />
      </>
    );
  }
  const p = signIn.phase;
  const busy =
    status.phase.kind === "running"
      ? status.phase.label
      : p.kind === "starting" || p.kind === "browser"
        ? "Opening browser for authentication..."
        : p.kind === "code"
          ? "Waiting for your code..."
          : p.kind === "finishing"
            ? "Signing in..."
            : "Setting up integration...";
  const url = p.kind === "browser" || p.kind === "code" || p.kind === "finishing" ? p.url : undefined;
  return (
    <>
      <Options options={[{ label: busy, choose: () => {}, busy: true }]} />
      {url && (
        // Through the program's opener: the window never opens a second web view.
        <Button variant="link" className="max-w-[min(480px,100%)] truncate" title={url} onClick={() => void getPlatform().openExternal(url)}>
          {url}
        </Button>
      )}
      {(p.kind === "code" || p.kind === "finishing") && (
        <form
          aria-label="Sign-in code"
          className="flex w-[min(360px,100%)] gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            void signIn.submitCode(code.trim());
          }}
        >
          <Input aria-label="Code" placeholder="Paste the code from the browser" value={code} onChange={(e) => setCode(e.target.value)} />
          <Button type="submit" variant="primary" disabled={p.kind === "finishing" || !code.trim()}>
            Continue
          </Button>
        </form>
      )}
    </>
  );
}

/** Chooses the account a subscription signs in to; `SETUP_FAILED` when none can be had. */
function useSubscriptionAccount(kind: HarnessKind) {
  const [account, setAccount] = useState<string | null>(null);
  const [choosing, setChoosing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const subscribe = () => {
    setChoosing(true);
    setError(null);
    chooseSignInAccount(kind).then(
      (a) => {
        setChoosing(false);
        setAccount(a.id);
      },
      () => {
        setChoosing(false);
        setError(SETUP_FAILED);
      },
    );
  };
  return { account, setAccount, choosing, error, subscribe };
}

/** The settings' way to connect a subscription: choose an account, then the same flow as at first run. */
export function SubscriptionConnect({ kind, onDone }: { kind: HarnessKind; onDone(): void }) {
  const { account, setAccount, choosing, error, subscribe } = useSubscriptionAccount(kind);
  if (account) return <SubscriptionFlow kind={kind} account={account} finish={onDone} back={() => setAccount(null)} />;
  return (
    <>
      {error && <Alert>{error}</Alert>}
      <Options options={[{ label: choosing ? "Setting up integration..." : "Connect", choose: subscribe, busy: choosing }]} />
    </>
  );
}

/** The first-run choice between an API key and the subscription of Claude or ChatGPT. */
export function MethodStep({ provider, go, finish }: ProviderStepProps) {
  const { account, setAccount, choosing, error, subscribe } = useSubscriptionAccount(KIND_OF[provider]);
  const kind = KIND_OF[provider];
  return (
    <main data-page-window className={page}>
      <h1 className="m-0 text-center text-[22px] font-medium">Do you want to use the API or your subscription?</h1>
      {account ? (
        <SubscriptionFlow kind={kind} account={account} finish={finish} back={() => setAccount(null)} />
      ) : (
        <>
          {error && <Alert className="w-[min(360px,100%)]">{error}</Alert>}
          <Options
            options={
              choosing
                ? [{ label: "Setting up integration...", choose: () => {}, busy: true }]
                : [
                    { label: "API", choose: () => go({ id: "key", provider: KEY_PROVIDER[provider] }) },
                    { label: "Subscription", choose: subscribe },
                  ]
            }
          />
        </>
      )}
    </main>
  );
}

/** The key form as a first-run step; a saved key finishes the set-up. */
export function KeyStep({ provider, finish }: ProviderStepProps) {
  const { kv } = useSettingsHost();
  return (
    <main data-page-window className={page}>
      <KeyForm kv={kv} provider={provider} onSaved={finish} />
    </main>
  );
}

registerSetupStep("method", MethodStep);
registerSetupStep("key", KeyStep);
