import { useEffect, useMemo, useRef, useState } from "react";
import { ChartNoAxesColumn, TriangleAlert } from "lucide-react";
import { topologyRequest } from "../../graph/request";
import { ErrorState, Loading } from "../../ui";
import { createGraphView, type GraphView } from "../../graph/view";
import { chartRecords, type ChartData } from "./aggregate";
import { chartTitle, type ChartConfig, type ChartReading, type GraphChart } from "./config";
import type { mountChart } from "./echarts";

// The chart library and its world map are loaded with the first chart drawn, not with the window.
const loadCharts = () => import("./echarts");
import { useChartTheme } from "./chartTheme";
import { chartOption, figureRows, figuresOf, graphSources, type Figures } from "./figures";
import { useChartData } from "./useChartData";

function FigureTable({ title, config, figures }: { title: string; config: ChartConfig; figures: Figures }) {
  const { head, rows } = figureRows(config, figures);
  return (
    // Kept for readers of the screen and for tests: the canvas itself says nothing.
    <table aria-label={`${title} figures`} className="sr-only">
      <thead>
        <tr>{head.map((h, i) => <th key={i}>{h}</th>)}</tr>
      </thead>
      <tbody>
        {rows.map((r, i) => (
          <tr key={i}>{r.map((cell, j) => <td key={j}>{cell}</td>)}</tr>
        ))}
      </tbody>
    </table>
  );
}

function Canvas({ option, usesMap }: { option: Record<string, unknown>; usesMap: boolean }) {
  const element = useRef<HTMLDivElement>(null);
  const chart = useRef<ReturnType<typeof mountChart>>(null);
  const theme = useChartTheme();
  const latest = useRef({ option, theme });
  latest.current = { option, theme };
  useEffect(() => {
    const el = element.current;
    if (!el) return;
    let live = true;
    let cleanup = () => {};
    void loadCharts().then(({ mountChart }) => {
      if (!live) return;
      const made = mountChart(el, latest.current.option, usesMap, latest.current.theme);
      chart.current = made;
      if (!made) return;
      const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => made.resize());
      observer?.observe(el);
      cleanup = () => {
        observer?.disconnect();
        made.dispose();
      };
    });
    return () => {
      live = false;
      cleanup();
      chart.current = null;
    };
  }, [usesMap]);
  // New numbers redraw the same chart rather than making another.
  useEffect(() => void chart.current?.setOption(option as never, true), [option]);
  // A theme change repaints the chart as it stands in the new colours.
  useEffect(() => void chart.current?.setTheme(theme as never), [theme]);
  return <div ref={element} className="size-full min-h-0" />;
}

function GraphCanvas({ config, data }: { config: GraphChart; data: ChartData }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const view = useRef<GraphView | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    if (!canvas.current) return;
    const made = createGraphView({ canvas: canvas.current, onFallback: (reason) => console.warn("[dashboard] graph layout on the main thread:", reason) });
    view.current = made;
    return () => {
      made.destroy();
      view.current = null;
    };
  }, []);
  useEffect(() => {
    const shown = view.current;
    if (!shown) return;
    const records = chartRecords(config, data);
    try {
      const request = topologyRequest(config, records.ids, graphSources(config, records));
      setProblem(null);
      shown.show(request).catch((error: unknown) => setProblem(error instanceof Error ? error.message : String(error)));
    } catch (error) {
      setProblem(error instanceof Error ? error.message : String(error));
    }
  }, [config, data]);
  return (
    <>
      <canvas ref={canvas} width={960} height={360} className="size-full" />
      {problem && (
        <p role="status" className="absolute inset-x-0 bottom-0 m-0 truncate px-1 text-xs text-destructive">
          {problem}
        </p>
      )}
    </>
  );
}

function Drawn({ config, data }: { config: ChartConfig; data: ChartData }) {
  const title = chartTitle(config);
  const figures = useMemo(() => (config.type === "graph" ? null : figuresOf(config, data)), [config, data]);
  const option = useMemo(
    () => (figures && config.type !== "graph" && config.type !== "stat" ? chartOption(config, figures) : null),
    [config, figures],
  );
  if (config.type === "graph") return <GraphCanvas config={config} data={data} />;
  if (!figures) return null;
  if (figures.kind === "stat")
    return (
      <div className="flex size-full items-center px-2">
        <p aria-label={`${title} value`} className="m-0 text-5xl font-semibold tracking-tight tabular-nums">
          {figures.total.toLocaleString("en-US")}
        </p>
      </div>
    );
  return (
    <>
      {option && <Canvas option={option} usesMap={config.type === "map"} />}
      <FigureTable title={title} config={config} figures={figures} />
    </>
  );
}

function Loaded({ database, config }: { database: string; config: ChartConfig }) {
  const { data, status } = useChartData(database, config);
  if (status === "failed") return <ErrorState icon={<TriangleAlert />} title="The records of this chart could not be loaded." />;
  if (!data)
    return (
      <Loading label="Loading chart…">
        <div role="status" aria-label="Loading chart" className="skeleton size-full min-h-24" />
      </Loading>
    );
  return <Drawn config={config} data={data} />;
}

/** A chart's body: drawn from its records, or why it can not be. */
export function ChartView({ database, reading }: { database: string; reading: ChartReading }) {
  if (!reading.ok)
    return (
      <div role="status" className="flex size-full flex-col items-center justify-center gap-1 px-4 py-6 text-center">
        <ChartNoAxesColumn aria-hidden className="mb-1 size-5 text-muted-foreground" />
        <p className="m-0 text-sm font-medium">This chart can't be shown.</p>
        <p className="m-0 text-xs break-words text-muted-foreground">{reading.problem}</p>
      </div>
    );
  return <Loaded database={database} config={reading.config} />;
}
