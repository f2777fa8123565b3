// @vitest-environment node
import { describe, expect, it } from "vitest";
import { topologyRequest } from "../../graph/request";
import { buildTopology } from "../../graph/topology";
import type { ChartData } from "./aggregate";
import type { ChartConfig, GraphChart } from "./config";
import { chartOption, figureRows, figuresOf, graphSources } from "./figures";
import { CHART_TEMPLATES } from "./templates";

const data: ChartData = {
  ids: ["EP1000001", "US2000002", "US2000003", "DE3000004"],
  column: (a) =>
    a === "applicants"
      ? new Map<string, unknown>([["EP1000001", ["Acme"]], ["US2000002", ["Acme", "Beta"]], ["US2000003", ["Acme"]], ["DE3000004", ["Beta"]]])
      : a === "cpc"
        ? new Map<string, unknown>([["EP1000001", ["H04L 9/32"]], ["US2000002", ["G06F 1/00"]]])
        : new Map(),
};
const template = (label: string) => CHART_TEMPLATES.find((t) => t.label === label)!.config as Exclude<ChartConfig, { type: "graph" | "stat" }>;

it("puts the largest bar on top of a horizontal chart and names countries", () => {
  const config = template("Countries");
  const figures = figuresOf(config, data);
  expect(figureRows(config, figures).rows).toEqual([["United States", "2"], ["Germany", "1"], ["European Patent Office", "1"]]);
  const option = chartOption(config, figures) as { yAxis: { data: string[] }; series: { data: number[] }[] };
  expect([option.yAxis.data, option.series[0].data]).toEqual([["European Patent Office", "Germany", "United States"], [1, 1, 2]]);
});

it("shades the world map by the two-letter codes its shapes carry", () => {
  const config = template("World map");
  const option = chartOption(config, figuresOf(config, data)) as { series: { map: string; nameProperty: string; data: unknown[] }[]; visualMap: { max: number } };
  expect(option.series[0]).toMatchObject({ map: "world", nameProperty: "code", data: [{ name: "EP", value: 1 }, { name: "US", value: 2 }, { name: "DE", value: 1 }] });
  expect(option.visualMap.max).toBe(2);
});

it("lays sankey columns by depth and reads flows as rows", () => {
  const config = template("Applicant flow");
  const figures = figuresOf(config, data);
  const option = chartOption(config, figures) as { series: { data: { name: string; depth: number }[] }[] };
  expect(option.series[0].data.map((n) => n.depth)).toEqual([0, 0, 1, 1]);
  expect(figureRows(config, figures).rows).toEqual([["Acme", "H", "1"], ["Acme", "G", "1"], ["Beta", "G", "1"]]);
});

describe("graph templates to topology requests", () => {
  const patents: ChartData = {
    ids: ["EP1", "EP2", "EP3"],
    column: (a) =>
      a === "cpc"
        ? new Map<string, unknown>([["EP1", ["H04L 9/32", "H04W 4/00"]], ["EP2", ["H04L 29/06", "G06F 21/00"]], ["EP3", ["G06F 1/00", "H04L 1/00"]]])
        : a === "citations"
          ? new Map<string, unknown>([["EP2", ["EP1", "EP9"]], ["EP3", ["EP2"]]])
          : a === "inventors"
            ? new Map<string, unknown>([["EP1", ["Ada", "Bo"]], ["EP2", ["Ada", "Cy"]], ["EP3", ["Cy"]]])
            : new Map(),
  };
  const graph = (label: string) => CHART_TEMPLATES.find((t) => t.label === label)!.config as GraphChart;

  it("links co-classified subclasses shared at least twice and groups them by section", () => {
    const request = topologyRequest(graph("Technology co-classification"), patents.ids, graphSources(graph("Technology co-classification"), patents));
    const t = buildTopology(request.input);
    const named = Array.from(t.nodes, (n) => request.labels[n]);
    expect(named).toEqual(["H04L", "G06F"]);
    expect(Array.from(t.group, (g) => request.groupNames[g])).toEqual(["H", "G"]);
  });

  it("links citing patents inside the chart only, grouped by their section", () => {
    const request = topologyRequest(graph("Citation network"), patents.ids, graphSources(graph("Citation network"), patents));
    const t = buildTopology(request.input);
    expect(Array.from(t.sources, (s, e) => [request.labels[t.nodes[s]], request.labels[t.nodes[t.targets[e]]]])).toEqual([["EP2", "EP1"], ["EP3", "EP2"]]);
    // EP2 and EP3 have as many G as H codes; the tie goes to the first name.
    expect(Array.from(t.group, (g) => request.groupNames[g])).toEqual(["H", "G", "G"]);
  });

  it("groups an inventor by the section most of the inventor's patents have", () => {
    const config: GraphChart = { ...graph("Inventor collaboration"), groupBy: { kind: "classification", level: "section" } };
    const { category } = graphSources(config, patents);
    expect(["Ada", "Bo", "Cy", "Nobody"].map((name) => category!(name))).toEqual(["H", "H", "G", null]);
  });
});
