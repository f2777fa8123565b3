import { useEffect, useState, type ComponentType, type ReactNode } from "react";
import type { KeyValueStore } from "../platform/types";
import { useShellUiStore } from "../stores";
import { saveAiSetup, useAiSetupStore } from "./aiSetup";
import { isFixed } from "./decisions";
import { usePoliciesStore } from "./policies";
import { setStorageChoice } from "./preferences";

export type SetupStep =
  | { id: "storage" }
  | { id: "ai-mode" }
  | { id: "provider" }
  | { id: "method"; provider: "openai" | "anthropic" }
  | { id: "key"; provider: string };

/** What a provider's own steps ("method", "key") are handed. */
export interface ProviderStepProps {
  provider: string;
  go(step: SetupStep): void;
  finish(): void;
}

const providerSteps = new Map<"method" | "key", ComponentType<ProviderStepProps>>();

/** The views of the per-provider steps, written beside the provider keys and subscriptions. */
export function registerSetupStep(id: "method" | "key", view: ComponentType<ProviderStepProps>): void {
  providerSteps.set(id, view);
}

interface Option {
  label: string;
  hint?: string;
  choose(): void;
}

function Question({ text, options }: { text: string; options: Option[] }) {
  return (
    <main data-page-window style={{ flex: 1, display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center", gap: 16 }}>
      <h1 style={{ fontWeight: 500, fontSize: 22 }}>{text}</h1>
      <div style={{ display: "flex", flexDirection: "column", gap: 8, minWidth: 360 }}>
        {options.map((o) => (
          <button key={o.label} type="button" onClick={o.choose} style={{ padding: "10px 14px", textAlign: "left" }}>
            <span style={{ fontWeight: 500 }}>{o.label}</span>
            {o.hint && <span style={{ opacity: 0.6, marginLeft: 8 }}>{o.hint}</span>}
          </button>
        ))}
      </div>
    </main>
  );
}

/**
 * The first-run questions: where data lives and which models run the agents.
 * A history of steps that the title bar's Back and Forward walk; the first
 * step follows the organisation's storage policy.
 */
export function FirstRunSetup({ kv }: { kv: KeyValueStore }) {
  const policies = usePoliciesStore((s) => s.policies);
  const setNav = useShellUiStore((s) => s.setNav);
  // The first entry stands for the first step, which the policies decide when it shows.
  const [history, setHistory] = useState<{ steps: (SetupStep | null)[]; at: number }>({ steps: [null], at: 0 });
  const storageFixed = isFixed(policies.localStorageMode);
  const providersForbidden = policies.customProviders === "forbidden";
  const finish = () => void saveAiSetup(kv, { ...useAiSetupStore.getState().setup, answered: true });
  const go = (step: SetupStep) => setHistory((h) => ({ steps: [...h.steps.slice(0, h.at + 1), step], at: h.at + 1 }));

  useEffect(() => {
    if (storageFixed && providersForbidden) finish();
    // Nothing to ask: the organisation has decided both.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [storageFixed, providersForbidden]);

  useEffect(() => {
    const { at, steps } = history;
    setNav({
      canBack: at > 0,
      canForward: at < steps.length - 1,
      back: () => setHistory((h) => ({ ...h, at: Math.max(0, h.at - 1) })),
      forward: () => setHistory((h) => ({ ...h, at: Math.min(h.steps.length - 1, h.at + 1) })),
    });
  }, [history, setNav]);
  useEffect(() => () => setNav(null), [setNav]);

  if (storageFixed && providersForbidden) return null;
  const step: SetupStep = history.steps[history.at] ?? { id: storageFixed ? "ai-mode" : "storage" };
  const afterStorage = (onThisComputer: boolean) => {
    void setStorageChoice(kv, onThisComputer);
    if (providersForbidden) finish();
    else go({ id: "ai-mode" });
  };
  let view: ReactNode;
  switch (step.id) {
    case "storage":
      view = (
        <Question
          text="Do you want to enable cloud sync for your data?"
          options={[
            { label: "Yes", hint: "(Enable real-time collaboration and cloud agents)", choose: () => afterStorage(false) },
            { label: "No", hint: "(Store data only on this device)", choose: () => afterStorage(true) },
          ]}
        />
      );
      break;
    case "ai-mode":
      view = (
        <Question
          text="Do you want to use your own models or subscriptions?"
          options={[
            { label: "Yes", hint: "(Save money by using your Claude / ChatGPT)", choose: () => go({ id: "provider" }) },
            { label: "No", hint: "(Use Zentrova for model inference)", choose: finish },
          ]}
        />
      );
      break;
    case "provider":
      view = (
        <Question
          text="Which model provider do you want to use?"
          options={[
            { label: "ChatGPT", choose: () => go({ id: "method", provider: "openai" }) },
            { label: "Claude", choose: () => go({ id: "method", provider: "anthropic" }) },
          ]}
        />
      );
      break;
    default: {
      const View = providerSteps.get(step.id);
      view = View ? <View provider={step.provider} go={go} finish={finish} /> : <main data-page-window data-setup-step={step.id} style={{ flex: 1 }} />;
    }
  }
  return <div data-first-run-setup={step.id} style={{ flex: 1, display: "flex" }}>{view}</div>;
}

/** Shows nothing until the AI set-up is read, the set-up until it is answered, and the application after. */
export function SetupGate({ kv, children }: { kv: KeyValueStore; children: ReactNode }) {
  const loaded = useAiSetupStore((s) => s.loaded);
  const answered = useAiSetupStore((s) => s.setup.answered);
  if (!loaded) return <div data-setup-loading style={{ flex: 1 }} />;
  if (!answered) return <FirstRunSetup kv={kv} />;
  return <>{children}</>;
}
