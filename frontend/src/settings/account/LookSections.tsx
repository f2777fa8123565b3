import type { ComponentType } from "react";
import { useTheme } from "next-themes";
import { Check, Monitor, Moon, Sun } from "lucide-react";
import { Button, cn } from "../../ui";
import { SettingRow, Switch } from "../SyncRows";
import { SectionHead } from "./common";
import { setSuggestedFilters, useSuggestedFilters } from "./suggestedFilters";

const THEMES = [
  { id: "light", label: "Light", icon: Sun },
  { id: "dark", label: "Dark", icon: Moon },
  { id: "system", label: "System", icon: Monitor },
];

export function AppearanceSection() {
  const { theme, setTheme } = useTheme();
  return (
    <section aria-label="Appearance" className="flex flex-col gap-3">
      <SectionHead title="Appearance" text="Customize the look and feel of your app" />
      <div role="group" aria-label="Theme" className="grid grid-cols-3 gap-2">
        {THEMES.map((t) => {
          const chosen = theme === t.id;
          const Icon = t.icon;
          return (
            // The chosen theme stands out in both themes: the accent's ring and fill, and a check.
            <Button
              key={t.id}
              aria-pressed={chosen}
              variant="secondary"
              onClick={() => setTheme(t.id)}
              className={cn("relative h-20 flex-col gap-2 text-sm", chosen && "border-primary bg-accent text-accent-foreground ring-2 ring-primary/50")}
            >
              <Icon aria-hidden className="size-5" />
              {t.label}
              {chosen && <Check aria-hidden className="absolute top-2 right-2 size-4 text-primary" />}
            </Button>
          );
        })}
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
