// Charts take their colours and type from the design tokens, read from the page when they are drawn: the
// canvas cannot use CSS variables itself, and a theme change must repaint charts already on screen.
import { useMemo, useSyncExternalStore } from "react";

export interface ChartTokens {
  foreground: string;
  muted: string;
  border: string;
  surface: string;
  popover: string;
  popoverForeground: string;
  font: string;
  series: string[];
  low: string;
  high: string;
}

const SERIES = ["--chart-1", "--chart-2", "--chart-3", "--chart-4", "--chart-5", "--chart-6", "--chart-7", "--chart-8"];

// Used where a token is missing (a page without the style sheet), so a chart is never drawn in black on black.
const FALLBACK: ChartTokens = {
  foreground: "#18181b",
  muted: "#5b5b66",
  border: "#e2e2e6",
  surface: "#f7f7f8",
  popover: "#ffffff",
  popoverForeground: "#18181b",
  font: "sans-serif",
  series: ["#2563eb", "#0d9488", "#d97706", "#db2777", "#7c3aed", "#65a30d", "#0891b2", "#dc2626"],
  low: "#dbeafe",
  high: "#1e40af",
};

/** The tokens charts draw with, as the element (the page's root by default) computes them now. */
export function readChartTokens(root: Element = document.documentElement): ChartTokens {
  const style = getComputedStyle(root);
  const token = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    foreground: token("--foreground", FALLBACK.foreground),
    muted: token("--muted-foreground", FALLBACK.muted),
    border: token("--border", FALLBACK.border),
    surface: token("--surface", FALLBACK.surface),
    popover: token("--popover", FALLBACK.popover),
    popoverForeground: token("--popover-foreground", FALLBACK.popoverForeground),
    font: token("--font-sans", "") || style.fontFamily || FALLBACK.font,
    series: SERIES.map((name, i) => token(name, FALLBACK.series[i])),
    low: token("--chart-low", FALLBACK.low),
    high: token("--chart-high", FALLBACK.high),
  };
}

/** The chart library's theme made of the tokens: series colours, text, axes, legends, tooltips and maps. */
export function chartTheme(t: ChartTokens): Record<string, unknown> {
  const text = { color: t.muted, fontFamily: t.font };
  const axis = {
    axisLine: { lineStyle: { color: t.border } },
    axisTick: { lineStyle: { color: t.border } },
    axisLabel: { color: t.muted, fontFamily: t.font },
    splitLine: { lineStyle: { color: t.border } },
    nameTextStyle: text,
  };
  return {
    color: t.series,
    backgroundColor: "transparent",
    textStyle: { color: t.foreground, fontFamily: t.font },
    legend: { textStyle: text, pageTextStyle: text, pageIconColor: t.foreground, pageIconInactiveColor: t.border },
    tooltip: { backgroundColor: t.popover, borderColor: t.border, textStyle: { color: t.popoverForeground, fontFamily: t.font } },
    categoryAxis: axis,
    valueAxis: axis,
    radar: { axisName: { color: t.muted, fontFamily: t.font }, axisLine: { lineStyle: { color: t.border } }, splitLine: { lineStyle: { color: t.border } }, splitArea: { areaStyle: { color: ["transparent"] } } },
    visualMap: { color: [t.high, t.low], textStyle: text },
    map: { itemStyle: { areaColor: t.surface, borderColor: t.border }, label: { color: t.foreground }, emphasis: { itemStyle: { areaColor: t.series[0] }, label: { color: t.foreground } } },
    pie: { itemStyle: { borderColor: t.surface, borderWidth: 1 }, label: { color: t.foreground } },
    funnel: { itemStyle: { borderColor: t.surface }, label: { color: t.foreground } },
    sankey: { label: { color: t.foreground }, lineStyle: { color: "gradient", opacity: 0.35 } },
    sunburst: { itemStyle: { borderColor: t.surface }, label: { color: t.foreground } },
  };
}

// The theme classes and inline variables live on the root element; any change there may change a token.
function subscribe(listener: () => void): () => void {
  if (typeof MutationObserver === "undefined") return () => {};
  const observer = new MutationObserver(listener);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class", "style", "data-theme"] });
  return () => observer.disconnect();
}
const snapshot = () => JSON.stringify(readChartTokens());

/** The charts' theme, read again whenever the page's theme changes. */
export function useChartTheme(): Record<string, unknown> {
  const key = useSyncExternalStore(subscribe, snapshot, snapshot);
  return useMemo(() => chartTheme(JSON.parse(key) as ChartTokens), [key]);
}
