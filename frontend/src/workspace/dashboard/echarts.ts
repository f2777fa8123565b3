// The chart library, with only the charts dashboards draw and the canvas renderer.
import { BarChart, FunnelChart, LineChart, MapChart, PieChart, RadarChart, SankeyChart, SunburstChart } from "echarts/charts";
import { GridComponent, LegendComponent, RadarComponent, TooltipComponent, VisualMapComponent } from "echarts/components";
import { init, registerMap, use, type ECharts } from "echarts/core";
import { CanvasRenderer } from "echarts/renderers";
import { feature } from "topojson-client";
import atlas from "world-atlas/countries-110m.json";
import { ATLAS_IDS } from "./atlasIds";

use([BarChart, LineChart, PieChart, FunnelChart, RadarChart, MapChart, SankeyChart, SunburstChart, GridComponent, TooltipComponent, LegendComponent, RadarComponent, VisualMapComponent, CanvasRenderer]);

let worldRegistered = false;

/** The atlas's countries with their two-letter codes, registered once as the map "world". */
function ensureWorld(): void {
  if (worldRegistered) return;
  const codeOf = new Map(Object.entries(ATLAS_IDS).map(([code, id]) => [id, code]));
  const countries = feature(atlas, (atlas as { objects: { countries: unknown } }).objects.countries);
  for (const f of countries.features) f.properties = { ...f.properties, code: (f.id && codeOf.get(f.id)) ?? `#${f.id ?? ""}` };
  registerMap("world", countries as never);
  worldRegistered = true;
}

let canvasWorks: boolean | null = null;
const canDraw = () => (canvasWorks ??= (() => {
  try {
    return document.createElement("canvas").getContext("2d") !== null;
  } catch {
    return false;
  }
})());

/** Draws an option into `element` in the given theme; null where the page can not draw on a canvas. */
export function mountChart(element: HTMLElement, option: Record<string, unknown>, usesMap: boolean, theme?: Record<string, unknown>): ECharts | null {
  if (!canDraw()) return null;
  try {
    if (usesMap) ensureWorld();
    const chart = init(element, theme as never, { renderer: "canvas" });
    chart.setOption(option as never, true);
    return chart;
  } catch (error) {
    console.warn("[dashboard] chart could not be drawn", error);
    return null;
  }
}
