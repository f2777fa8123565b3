import type { ComponentType } from "react";
import { useTheme } from "next-themes";
import { SettingRow, Switch } from "../SyncRows";
import { SectionHead } from "./common";
import { setSuggestedFilters, useSuggestedFilters } from "./suggestedFilters";

const THEMES = [
  { id: "light", label: "Light" },
  { id: "dark", label: "Dark" },
  { id: "system", label: "System" },
];

export function AppearanceSection() {
  const { theme, setTheme } = useTheme();
  return (
    <section aria-label="Appearance">
      <SectionHead title="Appearance" text="Customize the look and feel of your app" />
      <div role="group" aria-label="Theme" style={{ display: "flex", gap: 8 }}>
        {THEMES.map((t) => (
          <button key={t.id} type="button" aria-pressed={theme === t.id} onClick={() => setTheme(t.id)}>
            {t.label}
          </button>
        ))}
      </div>
    </section>
  );
}

let providerView: ComponentType | null = null;

/** The provider view the models section shows above its own switch. */
export function setModelsProviderView(view: ComponentType | null): void {
  providerView = view;
}

export function ModelsSection() {
  const on = useSuggestedFilters();
  const ProviderView = providerView;
  return (
    <section aria-label="Models">
      <SectionHead title="Models" text="Connect a provider and choose the model your agents run on." />
      {ProviderView && <ProviderView />}
      <SettingRow
        title="Suggested filters"
        text="Three predicted filters at the top of the filter menu on table pages. Uses the fast model of your provider and counts toward usage."
      >
        <Switch label="Suggested filters" checked={on} onChange={setSuggestedFilters} />
      </SettingRow>
    </section>
  );
}
