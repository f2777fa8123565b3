import { useMemo, useState, type DragEvent } from "react";
import { useCloudQuery, useMutationCall } from "../../local/hooks";
import { useNotifier } from "../../notify";
import { Confirm } from "../../settings/Confirm";
import type { PageViewProps } from "../pageViews";
import { createChart, deleteChart, deleteChartText, inOrder, moveChart, resizeChart, updateChart, type DashboardWrites } from "./actions";
import { chartTitle, DEFAULT_HEIGHT, DEFAULT_WIDTH, GRID_COLUMNS, readChart, type ChartConfig, type ChartDoc } from "./config";
import { ChartEditor } from "./ChartEditor";
import { ChartView } from "./ChartView";
import { CHART_TEMPLATES } from "./templates";

const ROW_HEIGHT = 160;
const WIDTHS = Array.from({ length: GRID_COLUMNS }, (_, i) => i + 1);
const HEIGHTS = [1, 2, 3, 4, 5, 6];
const DRAG_TYPE = "application/x-zentrova-chart";

function Templates({ onPick, onClose }: { onPick(index: number): void; onClose(): void }) {
  return (
    <div role="dialog" aria-label="Add chart">
      <ul style={{ listStyle: "none", padding: 0, display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(220px, 1fr))", gap: 8 }}>
        {CHART_TEMPLATES.map((t, i) => (
          <li key={t.label}>
            <button type="button" onClick={() => onPick(i)} style={{ width: "100%", textAlign: "left" }}>
              <strong>{t.label}</strong>
              <br />
              <span>{t.description}</span>
            </button>
          </li>
        ))}
      </ul>
      <button type="button" onClick={onClose}>
        Cancel
      </button>
    </div>
  );
}

function TitleField({ chart, config, readOnly, onRename }: { chart: ChartDoc; config: unknown; readOnly: boolean; onRename(title: string): void }) {
  const shown = chartTitle(config as { title?: unknown });
  const [draft, setDraft] = useState<string | null>(null);
  if (readOnly) return <h3 style={{ margin: 0 }}>{shown}</h3>;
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
      style={{ fontWeight: 600, border: "none", background: "transparent", flex: 1 }}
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
      style={{ gridColumn: `span ${width}`, minHeight: height * ROW_HEIGHT, display: "flex", flexDirection: "column", border: "1px solid rgba(128,128,128,0.3)", borderRadius: 8, padding: 8, position: "relative" }}
    >
      <header
        draggable={!readOnly}
        onDragStart={(e) => e.dataTransfer.setData(DRAG_TYPE, chart._id)}
        style={{ display: "flex", gap: 8, alignItems: "center", cursor: readOnly ? undefined : "grab" }}
      >
        <TitleField chart={chart} config={chart.config} readOnly={readOnly} onRename={(t) => reading.ok && update({ ...reading.config, title: t })} />
        {!readOnly && (
          <>
            <select aria-label="Resize chart width" value={width} onChange={(e) => void resizeChart(writes, chart._id, Number(e.target.value), height)}>
              {WIDTHS.map((w) => <option key={w} value={w}>{w}</option>)}
            </select>
            <select aria-label="Resize chart height" value={height} onChange={(e) => void resizeChart(writes, chart._id, width, Number(e.target.value))}>
              {HEIGHTS.map((h) => <option key={h} value={h}>{h}</option>)}
            </select>
            {reading.ok && (
              <button type="button" aria-pressed={editing} onClick={() => setEditing(!editing)}>
                Edit chart
              </button>
            )}
            <button type="button" onClick={() => setConfirming(true)}>
              Delete chart
            </button>
          </>
        )}
      </header>
      {confirming && (
        <Confirm
          title="Delete chart?"
          text={deleteChartText(chart.config)}
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            void deleteChart(writes, chart);
          }}
        />
      )}
      {editing && reading.ok && <ChartEditor config={reading.config} onChange={update} />}
      <div style={{ flex: 1, minHeight: 0, position: "relative" }}>
        <ChartView database={writes.database} reading={reading} />
      </div>
    </section>
  );
}

/** A dashboard page: its charts on a grid of twelve columns, in their order. */
export function DashboardPage({ databaseId, page, readOnly }: PageViewProps) {
  const answer = useCloudQuery<ChartDoc[] | null>("charts:getManyByPage", { database: databaseId, page: page._id });
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const writes = useMemo<DashboardWrites>(() => ({ mutate, notifier, database: databaseId }), [mutate, notifier, databaseId]);
  const [picking, setPicking] = useState(false);
  const charts = useMemo(() => inOrder(Array.isArray(answer) ? answer : []), [answer]);
  const pick = (index: number) => {
    setPicking(false);
    const t = CHART_TEMPLATES[index];
    void createChart(writes, page._id, { config: t.config, width: t.width, height: t.height });
  };
  if (answer === undefined) return <p role="status">Loading…</p>;
  return (
    <div aria-label={page.name || "Dashboard"}>
      {readOnly && <p role="note">You have read-only access to this dashboard.</p>}
      {picking && <Templates onPick={pick} onClose={() => setPicking(false)} />}
      {charts.length === 0 ? (
        <div>
          <h2>No charts yet</h2>
          <p>Start with a template and tweak it from there. Charts update live as your patents change.</p>
          {!readOnly && !picking && (
            <button type="button" onClick={() => setPicking(true)}>
              Add your first chart
            </button>
          )}
        </div>
      ) : (
        <>
          {!readOnly && !picking && (
            <button type="button" onClick={() => setPicking(true)}>
              Add chart
            </button>
          )}
          <div style={{ display: "grid", gridTemplateColumns: `repeat(${GRID_COLUMNS}, minmax(0, 1fr))`, gap: 12 }}>
            {charts.map((c) => (
              <ChartCard key={c._id} chart={c} writes={writes} readOnly={readOnly} charts={charts} />
            ))}
          </div>
        </>
      )}
    </div>
  );
}
