// @vitest-environment node
import { describe, expect, it } from "vitest";
import { chartTitle, readChart } from "./config";
import { CHART_TEMPLATES } from "./templates";

const count = { kind: "count" };
const byYear = { kind: "date", attribute: "publication_date", bucket: "year" };
const section = { kind: "classification", level: "section" };

it("offers the fourteen templates with their descriptions, configurations and sizes", () => {
  expect(CHART_TEMPLATES.map((t) => [t.label, t.description, t.config, t.width, t.height])).toEqual([
    ["Filings over time", "How activity trends across years.", { type: "bar", title: "Filings over time", x: byYear, y: count }, 12, 2],
    ["Filings by status", "Activity over time, split by status.", { type: "line", title: "Filings by status", x: byYear, y: count, subdivideBy: { kind: "scalar", attribute: "status" } }, 12, 2],
    ["Top applicants", "The companies behind most filings.", { type: "bar", title: "Top applicants", x: { kind: "list", attribute: "applicants" }, y: count, direction: "horizontal", limit: 10, sort: "value-desc" }, 12, 2],
    ["Classification breakdown", "Technology distribution by CPC.", { type: "bar", title: "Classification breakdown", x: section, y: count, limit: 10, sort: "value-desc" }, 12, 2],
    ["Status distribution", "Active, granted, expired, and more.", { type: "donut", title: "Status distribution", slice: { kind: "scalar", attribute: "status" }, value: count, limit: 10, sort: "value-desc" }, 12, 2],
    ["Countries", "Where patents have been filed.", { type: "bar", title: "Countries", x: { kind: "country" }, y: count, direction: "horizontal", limit: 10, sort: "value-desc" }, 12, 2],
    ["World map", "Filings by country, shaded on a world map.", { type: "map", title: "Countries", source: "patents", x: { kind: "country" }, y: count }, 12, 2],
    ["Technology radar", "Compare technology areas at a glance.", { type: "radar", title: "Technology radar", x: section, y: count, limit: 10 }, 12, 2],
    ["Status funnel", "Counts by status, largest first.", { type: "funnel", title: "Status funnel", x: { kind: "scalar", attribute: "status" }, y: count, limit: 10, sort: "value-desc" }, 12, 2],
    ["Applicant flow", "How applicants map to technology areas.", { type: "sankey", title: "Applicant flow", x: { kind: "list", attribute: "applicants" }, y: count, subdivideBy: section, limit: 10, sort: "value-desc" }, 12, 2],
    ["Inventor collaboration", "Inventors who work together, by team.", {
      type: "graph", title: "Inventor collaboration", source: "patents", relation: { kind: "cooccurrence", axis: { kind: "list", attribute: "inventors" } },
      groupBy: { kind: "community" }, layout: "groups", limit: 250,
    }, 12, 3],
    ["Citation network", "Which patents cite each other.", { type: "graph", title: "Citation network", source: "patents", relation: { kind: "citations" }, groupBy: section, limit: 500 }, 12, 3],
    ["Technology co-classification", "CPC subclasses assigned together.", {
      type: "graph", title: "Technology co-classification", source: "patents",
      relation: { kind: "cooccurrence", axis: { kind: "classification", level: "subclass" }, minCount: 2 }, groupBy: section, layout: "groups", limit: 250,
    }, 12, 3],
    ["Total patents", "Single number summary.", { type: "stat", title: "Total patents", metric: count }, 12, 2],
  ]);
});

it("reads every template back unchanged, a map without its count", () => {
  for (const t of CHART_TEMPLATES) {
    const { y: _count, ...map } = t.config as { y?: unknown };
    expect(readChart(t.config)).toEqual({ ok: true, config: t.config.type === "map" ? map : t.config });
  }
});

describe("reading a stored or agent-written configuration", () => {
  it.each([
    [
      "a map keeps only title, source, axis and filters",
      { type: "map", title: "Where", source: "patents", x: { kind: "coverage", statuses: ["Lapsed", "Bogus"] }, y: count, limit: 5, sort: "value-asc", direction: "horizontal" },
      { type: "map", title: "Where", source: "patents", x: { kind: "coverage", statuses: ["Lapsed"] } },
    ],
    [
      "a map of papers maps patents",
      { type: "map", source: "papers", x: { kind: "country" } },
      { type: "map", source: "patents", x: { kind: "country" } },
    ],
    [
      "a map of products shades by an attribute",
      { type: "map", source: "products", x: { kind: "attribute", attribute: "a1", valueType: "select" } },
      { type: "map", source: "products", x: { kind: "attribute", attribute: "a1", valueType: "select" } },
    ],
    [
      "a graph of standards links patents",
      { type: "graph", source: "standards", relation: { kind: "citations" } },
      { type: "graph", source: "patents", relation: { kind: "citations" } },
    ],
    [
      "papers stay the source of a bar chart",
      { type: "bar", source: "papers", x: { kind: "list", attribute: "authors" }, y: count },
      { type: "bar", source: "papers", x: { kind: "list", attribute: "authors" }, y: count },
    ],
    [
      "natural operators become the table's, malformed filters go",
      { type: "stat", metric: count, filters: [{ columnId: "status", type: "option", operator: "isn't", values: ["Lapsed"] }, { columnId: "x" }, { columnId: "title", type: "text", operator: "sounds like", values: [] }] },
      { type: "stat", metric: count, filters: [{ columnId: "status", type: "option", operator: "is not", values: ["Lapsed"] }] },
    ],
    [
      "foreign column sources become the chart's source and go when all equal it",
      { type: "sankey", source: "products", x: { kind: "list", attribute: "applicants" }, y: count, subdivideBy: section, columnSources: ["papers", "products"] },
      { type: "sankey", source: "products", x: { kind: "list", attribute: "applicants" }, y: count, subdivideBy: section, limit: 10, sort: "value-desc" },
    ],
    [
      "column sources that differ stay, foreign ones replaced",
      { type: "sankey", x: { kind: "list", attribute: "applicants" }, y: count, subdivideBy: section, columnSources: ["products", "standards"] },
      { type: "sankey", x: { kind: "list", attribute: "applicants" }, y: count, subdivideBy: section, columnSources: ["products", "patents"], limit: 10, sort: "value-desc" },
    ],
    [
      "a limit or sort it does not know takes the default",
      { type: "funnel", x: { kind: "scalar", attribute: "status" }, y: count, limit: 7, sort: "random" },
      { type: "funnel", x: { kind: "scalar", attribute: "status" }, y: count, limit: 10, sort: "value-desc" },
    ],
  ])("%s", (_name, stored, read) => {
    expect(readChart(stored)).toEqual({ ok: true, config: read });
  });

  it.each([
    ["an unknown type", { type: "scatter", x: byYear }, 'Its type "scatter" is not a chart type.'],
    ["an unknown axis", { type: "bar", x: { kind: "colour" }, y: count }, 'Its axis "colour" is not one a chart can show.'],
    ["a date axis on an attribute it does not know", { type: "line", x: { kind: "date", attribute: "birthday" }, y: count }, 'Its date axis "date" is not one a chart can show.'],
    ["a map by status", { type: "map", x: { kind: "scalar", attribute: "status" } }, "A map shades by country or by coverage."],
    ["a map of products by country", { type: "map", source: "products", x: { kind: "country" } }, "A map of products shades by an attribute."],
    ["no configuration", null, "It has no configuration."],
  ])("%s leaves the chart unavailable", (_name, stored, problem) => {
    expect(readChart(stored)).toEqual({ ok: false, problem });
  });
});

it("titles an untitled chart", () => {
  expect([chartTitle({ title: "  " }), chartTitle({}), chartTitle({ title: "Mine" })]).toEqual(["Untitled chart", "Untitled chart", "Mine"]);
});
