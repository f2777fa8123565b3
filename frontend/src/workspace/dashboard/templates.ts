import { DEFAULT_HEIGHT, DEFAULT_WIDTH, type ChartConfig } from "./config";

export interface ChartTemplate {
  label: string;
  description: string;
  config: ChartConfig;
  width: number;
  height: number;
}

const byYear = { kind: "date", attribute: "publication_date", bucket: "year" } as const;
const count = { kind: "count" } as const;
const section = { kind: "classification", level: "section" } as const;
const status = { kind: "scalar", attribute: "status" } as const;
const applicants = { kind: "list", attribute: "applicants" } as const;

const chart = (label: string, description: string, config: ChartConfig, height = DEFAULT_HEIGHT): ChartTemplate => ({
  label, description, config, width: DEFAULT_WIDTH, height,
});

/** The starting points of "Add chart", in the order offered. */
export const CHART_TEMPLATES: readonly ChartTemplate[] = [
  chart("Filings over time", "How activity trends across years.", { type: "bar", title: "Filings over time", x: byYear, y: count }),
  chart("Filings by status", "Activity over time, split by status.", { type: "line", title: "Filings by status", x: byYear, y: count, subdivideBy: status }),
  chart("Top applicants", "The companies behind most filings.", {
    type: "bar", title: "Top applicants", x: applicants, y: count, direction: "horizontal", limit: 10, sort: "value-desc",
  }),
  chart("Classification breakdown", "Technology distribution by CPC.", { type: "bar", title: "Classification breakdown", x: section, y: count, limit: 10, sort: "value-desc" }),
  chart("Status distribution", "Active, granted, expired, and more.", { type: "donut", title: "Status distribution", slice: status, value: count, limit: 10, sort: "value-desc" }),
  chart("Countries", "Where patents have been filed.", { type: "bar", title: "Countries", x: { kind: "country" }, y: count, direction: "horizontal", limit: 10, sort: "value-desc" }),
  chart("World map", "Filings by country, shaded on a world map.", { type: "map", title: "Countries", source: "patents", x: { kind: "country" }, y: count }),
  chart("Technology radar", "Compare technology areas at a glance.", { type: "radar", title: "Technology radar", x: section, y: count, limit: 10 }),
  chart("Status funnel", "Counts by status, largest first.", { type: "funnel", title: "Status funnel", x: status, y: count, limit: 10, sort: "value-desc" }),
  chart("Applicant flow", "How applicants map to technology areas.", {
    type: "sankey", title: "Applicant flow", x: applicants, y: count, subdivideBy: section, limit: 10, sort: "value-desc",
  }),
  chart("Inventor collaboration", "Inventors who work together, by team.", {
    type: "graph", title: "Inventor collaboration", source: "patents", relation: { kind: "cooccurrence", axis: { kind: "list", attribute: "inventors" } },
    groupBy: { kind: "community" }, layout: "groups", limit: 250,
  }, 3),
  chart("Citation network", "Which patents cite each other.", {
    type: "graph", title: "Citation network", source: "patents", relation: { kind: "citations" }, groupBy: section, limit: 500,
  }, 3),
  chart("Technology co-classification", "CPC subclasses assigned together.", {
    type: "graph", title: "Technology co-classification", source: "patents",
    relation: { kind: "cooccurrence", axis: { kind: "classification", level: "subclass" }, minCount: 2 }, groupBy: section, layout: "groups", limit: 250,
  }, 3),
  chart("Total patents", "Single number summary.", { type: "stat", title: "Total patents", metric: count }),
];

const horizontalTop = { y: count, direction: "horizontal", limit: 10, sort: "value-desc" } as const;
const papers = { source: "papers" } as const;
const standards = { source: "standards" } as const;
const products = { source: "products" } as const;
const score = { kind: "mappingScore" } as const;

/**
 * The further starting points of charts embedded in a product description: charts of
 * products and their mappings, of papers and of standards, and of the people behind patents.
 */
export const DESCRIPTION_CHART_TEMPLATES: readonly ChartTemplate[] = [
  chart("Coverage by product", "How strongly each product is charted.", {
    type: "bar", title: "Coverage by product", ...products, x: { kind: "record" }, subdivideBy: score, subdivideAs: "stack", ...horizontalTop,
  }),
  chart("Patent coverage strength", "Charted patents by their best score.", { type: "donut", title: "Patent coverage strength", slice: score, value: count, sort: "value-desc" }),
  chart("Portfolio coverage", "Countries where the patents are in force.", { type: "map", title: "Portfolio coverage", source: "patents", x: { kind: "coverage" } }),
  chart("Patent-product mappings", "Which patents are charted against which products.", {
    type: "graph", title: "Patent-product mappings", source: "patents", relation: { kind: "mappings", target: "product" }, layout: "network", limit: 250,
  }, 3),
  chart("Papers over time", "Papers published per year.", { type: "bar", title: "Papers over time", ...papers, x: byYear, y: count }),
  chart("Top topics", "The topics most papers are about.", { type: "bar", title: "Top topics", ...papers, x: { kind: "list", attribute: "topics" }, ...horizontalTop }),
  chart("Paper types", "Articles, preprints, reviews and more.", { type: "donut", title: "Paper types", ...papers, slice: { kind: "scalar", attribute: "type" }, value: count, limit: 10, sort: "value-desc" }),
  chart("Top venues", "Where most papers were published.", { type: "bar", title: "Top venues", ...papers, x: { kind: "scalar", attribute: "venue" }, ...horizontalTop }),
  chart("Standards by organization", "The bodies behind the standards.", {
    type: "bar", title: "Standards by organization", ...standards, x: { kind: "scalar", attribute: "organization" }, ...horizontalTop,
  }),
  chart("Standard status", "Published, draft, withdrawn and more.", { type: "donut", title: "Standard status", ...standards, slice: status, value: count, limit: 10, sort: "value-desc" }),
  chart("Standards over time", "Standards taking effect per year.", {
    type: "bar", title: "Standards over time", ...standards, x: { kind: "date", attribute: "effective_date", bucket: "year" }, y: count,
  }),
  chart("Total papers", "Single number summary.", { type: "stat", title: "Total papers", ...papers, metric: count }),
  chart("Total standards", "Single number summary.", { type: "stat", title: "Total standards", ...standards, metric: count }),
  chart("Total products", "Single number summary.", { type: "stat", title: "Total products", ...products, metric: count }),
  chart("Top inventors", "The people named on most filings.", { type: "bar", title: "Top inventors", x: { kind: "list", attribute: "inventors" }, ...horizontalTop }),
  chart("Top assignees", "The owners of most filings.", { type: "bar", title: "Top assignees", x: { kind: "list", attribute: "assignees" }, ...horizontalTop }),
];
