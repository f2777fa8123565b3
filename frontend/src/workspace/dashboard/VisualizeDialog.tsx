// A chart from a table page: a starting point for the table's records, with the table's filters, put on a
// dashboard the user picks or on a new one.
import { useState } from "react";
import { LayoutDashboard, Plus } from "lucide-react";
import { useMutationCall } from "../../local/hooks";
import { useNotifier } from "../../notify";
import { Button, cn, Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle, NativeSelect } from "../../ui";
import type { Filter } from "../../records";
import type { WorkspacePage } from "../pageViews";
import { addChart, createDashboard } from "./actions";
import type { ChartConfig, Source } from "./config";
import { CHART_TEMPLATES, DESCRIPTION_CHART_TEMPLATES, type ChartTemplate } from "./templates";

const sourceOf = (config: ChartConfig): Source => ((config as { source?: Source }).source ?? "patents");

/** The starting points for a table of `source`, once each. */
export function tableTemplates(source: Source): ChartTemplate[] {
  const seen = new Set<string>();
  return [...CHART_TEMPLATES, ...DESCRIPTION_CHART_TEMPLATES].filter((t) => sourceOf(t.config) === source && !seen.has(t.label) && (seen.add(t.label), true));
}

/** The template as a chart of the table: its records' filters come along. */
export function tableChart(template: ChartTemplate, filters: readonly Filter[]): { config: ChartConfig; width: number; height: number } {
  const config = (filters.length > 0 ? { ...template.config, filters: [...filters] } : template.config) as ChartConfig;
  return { config, width: template.width, height: template.height };
}

export function VisualizeDialog({ database, source, filters, pages, onClose, onCreated }: { database: string; source: Source; filters: readonly Filter[]; pages: readonly WorkspacePage[]; onClose(): void; onCreated(page: string): void }) {
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const templates = tableTemplates(source);
  const dashboards = pages.filter((p) => p.type === "dashboard");
  const [chosen, setChosen] = useState(0);
  const [target, setTarget] = useState(dashboards[0]?._id ?? "");
  const [busy, setBusy] = useState(false);
  const writes = { mutate, notifier, database };
  const template = templates[chosen];

  const run = async (to: "existing" | "new") => {
    if (!template || busy) return;
    setBusy(true);
    const chart = tableChart(template, filters);
    const page = to === "new" ? await createDashboard(writes, pages, chart) : (await addChart(writes, target, chart)) && target;
    setBusy(false);
    if (page) {
      onClose();
      onCreated(page);
    }
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="w-[min(760px,92vw)]">
        <DialogTitle>Visualize as chart</DialogTitle>
        <DialogDescription>Pick a chart of this table's records; it keeps the table's filters.</DialogDescription>
        <div role="group" aria-label="Chart" className="grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-2">
          {templates.map((t, i) => (
            <Button
              key={t.label}
              aria-pressed={i === chosen}
              variant="secondary"
              onClick={() => setChosen(i)}
              className={cn("h-auto flex-col items-start gap-0.5 px-3 py-2.5 text-left whitespace-normal", i === chosen && "border-primary bg-accent ring-2 ring-primary/40")}
            >
              <span className="text-sm font-semibold">{t.label}</span>
              <span className="text-xs font-normal text-muted-foreground">{t.description}</span>
            </Button>
          ))}
        </div>
        <DialogFooter className="items-center">
          {dashboards.length > 0 && (
            <>
              <NativeSelect aria-label="Dashboard" value={target} wrapperClassName="w-48" onChange={(e) => setTarget(e.currentTarget.value)}>
                {dashboards.map((d) => (
                  <option key={d._id} value={d._id}>
                    {d.name || "Untitled dashboard"}
                  </option>
                ))}
              </NativeSelect>
              <Button disabled={busy || !template || target === ""} onClick={() => void run("existing")}>
                <LayoutDashboard aria-hidden />
                Add to dashboard
              </Button>
            </>
          )}
          <Button variant="primary" disabled={busy || !template} onClick={() => void run("new")}>
            <Plus aria-hidden />
            Create dashboard
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
