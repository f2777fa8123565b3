import { expect, it } from "vitest";
import type { ChartData } from "./aggregate";
import type { ChartConfig } from "./config";
import { chartOption, figureRows, figuresOf } from "./figures";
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
