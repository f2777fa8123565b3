import { useSingleFlight } from "../../actions/singleFlight";
import { useMemo, useState, type DragEvent, type ReactNode } from "react";
import { Eye, GripVertical, LayoutDashboard, MoveHorizontal, MoveVertical, Plus, SlidersHorizontal, Trash2, TriangleAlert } from "lucide-react";
import { useCloudQueryState, useMutationCall } from "../../local/hooks";
import { useNotifier } from "../../notify";
import { Confirm } from "../../settings/Confirm";
import type { PageViewProps } from "../pageViews";
import { createChart, deleteChart, deleteChartText, inOrder, moveChart, resizeChart, updateChart, type DashboardWrites } from "./actions";
import { chartTitle, DEFAULT_HEIGHT, DEFAULT_WIDTH, GRID_COLUMNS, readChart, type ChartConfig, type ChartDoc } from "./config";
import { ChartEditor } from "./ChartEditor";
import { ChartView } from "./ChartView";
import { CHART_TEMPLATES } from "./templates";
import { Button, CardTitle, cn, Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle, EmptyState, ErrorState, Loading, Tooltip } from "../../ui";

const ROW_HEIGHT = 160;
const WIDTHS = Array.from({ length: GRID_COLUMNS }, (_, i) => i + 1);
const HEIGHTS = [1, 2, 3, 4, 5, 6];
const DRAG_TYPE = "application/x-zentrova-chart";

function Templates({ open, onPick, onClose }: { open: boolean; onPick(index: number): void; onClose(): void }) {
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent aria-label="Add chart" className="w-[min(760px,92vw)]">
        <DialogTitle>Add chart</DialogTitle>
        <DialogDescription>Pick a template; you can change everything about it afterwards.</DialogDescription>
        <ul className="m-0 grid list-none grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-2 p-0">
          {CHART_TEMPLATES.map((t, i) => (
            <li key={t.label}>
              <button
                type="button"
                onClick={() => onPick(i)}
                className="flex size-full flex-col items-start gap-0.5 rounded-lg border border-border bg-surface px-3 py-2.5 text-left hover:border-border-strong hover:bg-accent"
              >
                <strong className="text-sm font-semibold">{t.label}</strong>
                <span className="text-xs text-muted-foreground">{t.description}</span>
              </button>
            </li>
          ))}
        </ul>
        <DialogFooter>
          <Button onClick={onClose}>Cancel</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function TitleField({ chart, config, readOnly, onRename }: { chart: ChartDoc; config: unknown; readOnly: boolean; onRename(title: string): void }) {
  const shown = chartTitle(config as { title?: unknown });
  const [draft, setDraft] = useState<string | null>(null);
  if (readOnly) return <CardTitle title={shown}>{shown}</CardTitle>;
  const stored = typeof (config as { title?: unknown } | null)?.title === "string" ? ((config as { title: string }).title) : "";
  return (
    <input
      aria-label="Chart title"
      placeholder="Untitled chart"
      value={draft ?? stored}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={() => {
        if (draft !== null && draft !== stored) onRename(draft);
        setDraft(null);
      }}
      onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
      data-chart={chart._id}
      dir="auto"
      title={shown}
      className="h-7 min-w-0 flex-1 truncate rounded-md border border-transparent bg-transparent px-1.5 text-sm font-semibold text-foreground placeholder:text-muted-foreground hover:border-input focus-visible:border-ring focus-visible:outline-none"
    />
  );
}

function ChartCard({ chart, writes, readOnly, charts }: { chart: ChartDoc; writes: DashboardWrites; readOnly: boolean; charts: ChartDoc[] }) {
  const configKey = JSON.stringify(chart.config ?? null);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const reading = useMemo(() => readChart(chart.config), [configKey]);
  const [editing, setEditing] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const width = typeof chart.width === "number" && chart.width > 0 ? Math.min(GRID_COLUMNS, chart.width) : DEFAULT_WIDTH;
  const height = typeof chart.height === "number" && chart.height > 0 ? chart.height : DEFAULT_HEIGHT;
  const title = chartTitle(chart.config as { title?: unknown });
  const update = (config: ChartConfig) => void updateChart(writes, chart._id, config);
  const drop = (event: DragEvent) => {
    const dragged = event.dataTransfer.getData(DRAG_TYPE);
    if (!dragged) return;
    event.preventDefault();
    void moveChart(writes, charts, dragged, chart._id);
  };
  return (
    <section
      aria-label={title}
      onDragOver={(e) => !readOnly && e.preventDefault()}
      onDrop={readOnly ? undefined : drop}
      className="relative flex min-w-0 flex-col rounded-lg border border-border bg-surface-raised shadow-sm"
      style={{ gridColumn: `span ${width}`, minHeight: height * ROW_HEIGHT }}
    >
      <header
        draggable={!readOnly}
        onDragStart={(e) => e.dataTransfer.setData(DRAG_TYPE, chart._id)}
        className={cn("flex min-w-0 items-center gap-1 border-b border-border py-1.5 pr-1.5 pl-1", !readOnly && "cursor-grab active:cursor-grabbing")}
      >
        {!readOnly && <GripVertical aria-hidden className="size-4 shrink-0 text-muted-foreground" />}
        <TitleField chart={chart} config={chart.config} readOnly={readOnly} onRename={(t) => reading.ok && update({ ...reading.config, title: t })} />
        {!readOnly && (
          <div className="flex shrink-0 items-center gap-0.5">
            <SizePick label="Resize chart width" icon={<MoveHorizontal />} value={width} options={WIDTHS} onChange={(w) => void resizeChart(writes, chart._id, w, height)} />
            <SizePick label="Resize chart height" icon={<MoveVertical />} value={height} options={HEIGHTS} onChange={(h) => void resizeChart(writes, chart._id, width, h)} />
            {reading.ok && <CardAction label="Edit chart" icon={<SlidersHorizontal />} pressed={editing} onClick={() => setEditing(!editing)} />}
            <CardAction label="Delete chart" icon={<Trash2 />} onClick={() => setConfirming(true)} />
          </div>
        )}
      </header>
      {confirming && (
        <div className="absolute inset-0 z-10 flex items-center justify-center rounded-lg bg-overlay p-3">
          <Confirm
            title="Delete chart?"
            text={deleteChartText(chart.config)}
            onCancel={() => setConfirming(false)}
            onConfirm={() => {
              setConfirming(false);
              void deleteChart(writes, chart);
            }}
          />
        </div>
      )}
      {editing && reading.ok && (
        <div className="border-b border-border bg-surface px-3 py-2">
          <ChartEditor config={reading.config} onChange={update} />
        </div>
      )}
      <div className="relative min-h-0 flex-1 p-2">
        <ChartView database={writes.database} reading={reading} />
      </div>
    </section>
  );
}

/** A card's small control: an icon with its name for readers and as the tooltip. */
function CardAction({ label, icon, pressed, onClick }: { label: string; icon: ReactNode; pressed?: boolean; onClick(): void }) {
  return (
    <Tooltip content={label}>
      <button
        type="button"
        aria-pressed={pressed}
        onClick={onClick}
        className="inline-flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground aria-pressed:bg-selected aria-pressed:text-selected-foreground [&_svg]:size-4"
      >
        {icon}
        <span className="sr-only">{label}</span>
      </button>
    </Tooltip>
  );
}

/** A width or height in grid steps, as a compact native list (a keyboard moves through it as through any). */
function SizePick({ label, icon, value, options, onChange }: { label: string; icon: ReactNode; value: number; options: number[]; onChange(value: number): void }) {
  return (
    <Tooltip content={label}>
      <label className="inline-flex h-7 items-center gap-0.5 rounded-md pl-1 text-xs text-muted-foreground hover:bg-accent [&_svg]:size-3.5">
        {icon}
        <select aria-label={label} value={value} onChange={(e) => onChange(Number(e.target.value))} className="h-7 cursor-pointer appearance-none rounded-md bg-transparent pr-1.5 pl-0.5 text-xs text-foreground tabular-nums outline-none">
          {options.map((o) => (
            <option key={o} value={o}>
              {o}
            </option>
          ))}
        </select>
      </label>
    </Tooltip>
  );
}

/** A dashboard page: its charts on a grid of twelve columns, in their order. */
export function DashboardPage({ databaseId, page, readOnly }: PageViewProps) {
  const { value: answer, error: failed, retry } = useCloudQueryState<ChartDoc[] | null>("charts:getManyByPage", { database: databaseId, page: page._id });
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const writes = useMemo<DashboardWrites>(() => ({ mutate, notifier, database: databaseId }), [mutate, notifier, databaseId]);
  const [picking, setPicking] = useState(false);
  const charts = useMemo(() => inOrder(Array.isArray(answer) ? answer : []), [answer]);
  const [pick] = useSingleFlight(async (index: number) => {
    setPicking(false);
    const t = CHART_TEMPLATES[index];
    await createChart(writes, page._id, { config: t.config, width: t.width, height: t.height });
  });
  if (failed) return <ErrorState icon={<TriangleAlert />} title="The charts of this dashboard could not be loaded." description={failed} onRetry={retry} />;
  if (answer === undefined)
    return (
      <Loading label="Loading charts…">
        <div aria-hidden className="grid grid-cols-12 gap-3 p-4">
          <div className="skeleton col-span-12 h-64" />
          <div className="skeleton col-span-6 h-48" />
          <div className="skeleton col-span-6 h-48" />
        </div>
      </Loading>
    );
  return (
    <div aria-label={page.name || "Dashboard"} className="flex min-w-0 flex-col gap-3 p-4">
      {readOnly && (
        <p role="note" className="m-0 flex items-center gap-2 self-start rounded-md bg-muted px-2.5 py-1 text-sm text-muted-foreground">
          <Eye aria-hidden className="size-4" />
          You have read-only access to this dashboard.
        </p>
      )}
      {!readOnly && <Templates open={picking} onPick={pick} onClose={() => setPicking(false)} />}
      {charts.length === 0 ? (
        <EmptyState
          icon={<LayoutDashboard />}
          title="No charts yet"
          description="Start with a template and tweak it from there. Charts update live as your patents change."
          action={
            !readOnly && (
              <Button variant="primary" onClick={() => setPicking(true)}>
                <Plus />
                Add your first chart
              </Button>
            )
          }
        />
      ) : (
        <>
          {!readOnly && (
            <div className="flex justify-end">
              <Button onClick={() => setPicking(true)}>
                <Plus />
                Add chart
              </Button>
            </div>
          )}
          {/* twelve columns: GRID_COLUMNS */}
          <div className="grid grid-cols-12 gap-3">
            {charts.map((c) => (
              <ChartCard key={c._id} chart={c} writes={writes} readOnly={readOnly} charts={charts} />
            ))}
          </div>
        </>
      )}
    </div>
  );
}
