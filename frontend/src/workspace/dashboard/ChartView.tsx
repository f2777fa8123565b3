import { useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { topologyRequest } from "../../graph/request";
import { createGraphView, type GraphView } from "../../graph/view";
import { chartRecords, type ChartData } from "./aggregate";
import { chartTitle, type ChartConfig, type ChartReading, type GraphChart } from "./config";
import { mountChart } from "./echarts";
import { chartOption, figureRows, figuresOf, graphSources, type Figures } from "./figures";
import { useChartData } from "./useChartData";

// Kept for readers of the screen and for tests: the canvas itself says nothing.
const HIDDEN: CSSProperties = { position: "absolute", width: 1, height: 1, overflow: "hidden", clip: "rect(0 0 0 0)", whiteSpace: "nowrap" };

function FigureTable({ title, config, figures }: { title: string; config: ChartConfig; figures: Figures }) {
  const { head, rows } = figureRows(config, figures);
  return (
    <table aria-label={`${title} figures`} style={HIDDEN}>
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
  const latest = useRef(option);
  latest.current = option;
  useEffect(() => {
    const el = element.current;
    if (!el) return;
    const made = mountChart(el, latest.current, usesMap);
    chart.current = made;
    if (!made) return;
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => made.resize());
    observer?.observe(el);
    return () => {
      observer?.disconnect();
      made.dispose();
      chart.current = null;
    };
  }, [usesMap]);
  // New numbers redraw the same chart rather than making another.
  useEffect(() => void chart.current?.setOption(option as never, true), [option]);
  return <div ref={element} style={{ width: "100%", height: "100%" }} />;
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
      <canvas ref={canvas} width={960} height={360} style={{ width: "100%", height: "100%" }} />
      {problem && <p role="status">{problem}</p>}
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
      <p aria-label={`${title} value`} style={{ fontSize: 48, fontWeight: 600, margin: 0 }}>
        {figures.total.toLocaleString("en-US")}
      </p>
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
  if (status === "failed") return <p role="status">The records of this chart could not be loaded.</p>;
  if (!data) return <p role="status">Loading…</p>;
  return <Drawn config={config} data={data} />;
}

/** A chart's body: drawn from its records, or why it can not be. */
export function ChartView({ database, reading }: { database: string; reading: ChartReading }) {
  if (!reading.ok)
    return (
      <div role="status">
        <p>This chart can't be shown.</p>
        <p>{reading.problem}</p>
      </div>
    );
  return <Loaded database={database} config={reading.config} />;
}
