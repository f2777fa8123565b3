// The writes of a dashboard: charts inserted, edited, resized, moved and
// deleted, and new dashboards, each failure a toast with its fixed text.
import { undoableDelete } from "../../library/deletes";
import type { Notifier } from "../../notify";
import { freePageName } from "../pageModel";
import { chartTitle, type ChartConfig, type ChartDoc, type GraphChart, type GraphRelation, type GroupBy, type Source } from "./config";

type Mutate = (name: string, args: Record<string, unknown>) => Promise<unknown>;
const messageOf = (error: unknown): string | undefined => (error instanceof Error && error.message ? error.message : typeof error === "string" ? error : undefined);
let counter = 0;
const noticeId = (what: string) => `chart-${what}-${++counter}`;

export interface DashboardWrites {
  mutate: Mutate;
  notifier: Notifier;
  database: string;
}

export interface NewChart {
  config: ChartConfig;
  width?: number;
  height?: number;
}

async function insert({ mutate, notifier, database }: DashboardWrites, page: string, chart: NewChart, failure: string): Promise<string | null> {
  let id: unknown = null;
  let error: unknown;
  try {
    id = await mutate("charts:insert", { database, page, config: chart.config, width: chart.width ?? 12, height: chart.height ?? 2 });
  } catch (e) {
    error = e;
  }
  if (typeof id === "string" && id !== "") return id;
  notifier.error({ id: noticeId("insert"), title: failure, description: messageOf(error) });
  return null;
}

/** A chart from a template on this dashboard. */
export const createChart = (writes: DashboardWrites, page: string, chart: NewChart) => insert(writes, page, chart, "Failed to create chart");

/** A chart from a table onto a dashboard the user picked. */
export const addChart = (writes: DashboardWrites, page: string, chart: NewChart) => insert(writes, page, chart, "Failed to add chart");

/** A new dashboard holding one chart; answers the new page's id. */
export async function createDashboard(writes: DashboardWrites, pages: readonly { name?: string }[], chart: NewChart): Promise<string | null> {
  const name = freePageName("Dashboard", pages.map((p) => ({ name: p.name ?? "" })));
  let page: unknown = null;
  let error: unknown;
  try {
    page = await writes.mutate("pages:insert", { database: writes.database, name, type: "dashboard" });
  } catch (e) {
    error = e;
  }
  if (typeof page !== "string" || page === "") {
    writes.notifier.error({ id: noticeId("dashboard"), title: "Failed to create dashboard", description: messageOf(error) });
    return null;
  }
  await insert(writes, page, chart, "Failed to create chart");
  return page;
}

export async function updateChart({ mutate, notifier, database }: DashboardWrites, chart: string, config: ChartConfig): Promise<boolean> {
  try {
    await mutate("charts:update", { database, chart, config });
    return true;
  } catch (error) {
    console.error("Failed to update chart:", error);
    notifier.error({ id: noticeId("update"), title: "Failed to update chart", description: messageOf(error) });
    return false;
  }
}

export async function resizeChart({ mutate, notifier, database }: DashboardWrites, chart: string, width: number, height: number): Promise<void> {
  try {
    await mutate("charts:resize", { database, chart, width: Number(width), height: Number(height) });
  } catch (error) {
    notifier.error({ id: noticeId("resize"), title: "Failed to resize chart", description: messageOf(error) });
  }
}

const orderOf = (c: ChartDoc, i: number) => (typeof c.order === "number" && Number.isFinite(c.order) ? c.order : (i + 1) * 1024);

/** Charts in their order on the grid. */
export function inOrder(charts: readonly ChartDoc[]): ChartDoc[] {
  return charts.map((c, i) => ({ c, o: orderOf(c, i) })).sort((a, b) => a.o - b.o).map((x) => x.c);
}

/**
 * The order that puts `chart` right after `after` (first when null), or null
 * when it would not move: onto itself, or where it already is.
 */
export function orderAfter(charts: readonly ChartDoc[], chart: string, after: string | null): number | null {
  if (chart === after) return null;
  const sorted = inOrder(charts);
  const orders = new Map(sorted.map((c, i) => [c._id, orderOf(c, i)]));
  const rest = sorted.filter((c) => c._id !== chart);
  const at = after === null ? 0 : rest.findIndex((c) => c._id === after) + 1;
  if (after !== null && at === 0) return null;
  const before = sorted.findIndex((c) => c._id === chart);
  if (before < 0 || (sorted[before - 1]?._id ?? null) === after) return null;
  const prev = at > 0 ? orders.get(rest[at - 1]._id)! : null;
  const next = at < rest.length ? orders.get(rest[at]._id)! : null;
  if (prev === null) return next === null ? 1024 : next - 1024;
  return next === null ? prev + 1024 : (prev + next) / 2;
}

export async function moveChart({ mutate, notifier, database }: DashboardWrites, charts: readonly ChartDoc[], chart: string, after: string | null): Promise<void> {
  const order = orderAfter(charts, chart, after);
  if (order === null) return;
  try {
    await mutate("charts:move", { database, chart, order });
  } catch (error) {
    notifier.error({ id: noticeId("move"), title: "Failed to move chart", description: messageOf(error) });
  }
}

/** The confirmation of a chart's delete. */
export const deleteChartText = (config: unknown) => `"${chartTitle(config as { title?: unknown })}" moves to the trash for 7 days.`;

/** Deletes a chart as a fresh step; its toast's "Undo" brings it back. */
export function deleteChart({ mutate, notifier, database }: DashboardWrites, chart: ChartDoc): Promise<boolean> {
  return undoableDelete({
    mutate, notifier, database,
    name: chartTitle(chart.config as { title?: unknown }),
    failure: "Failed to delete chart",
    run: (step) => mutate("charts:remove", { database, chart: chart._id, step }),
  });
}

export const LAST_CHART = "A dashboard must have at least one chart.";

/** An agent's delete of a chart: never the last live chart of its dashboard. */
export async function agentDeleteChart(mutate: Mutate, database: string, charts: readonly ChartDoc[], chart: string, step?: string): Promise<unknown> {
  if (!charts.some((c) => c._id === chart)) throw new Error(`Chart ${chart} does not exist.`);
  if (charts.length < 2) throw new Error(LAST_CHART);
  return mutate("charts:remove", { database, chart, ...(step ? { step } : {}) });
}

// ---- graph relations ----

/** The records a relation links: citations and claim charts always start from patents. */
export const relationSource = (relation: GraphRelation, current: Source): Source =>
  relation.kind === "citations" || relation.kind === "mappings" ? "patents" : current;

/** The category groupings a relation's nodes can take. */
export function offersGrouping(relation: GraphRelation, groupBy: GroupBy): boolean {
  if (groupBy.kind === "community") return true;
  switch (relation.kind) {
    case "bipartite":
    case "mappings":
      return false;
    case "citations":
      return groupBy.kind === "classification" || groupBy.kind === "scalar" || groupBy.kind === "country";
    case "cooccurrence": {
      const axis = relation.axis;
      if (axis.kind === "classification") {
        const depth = { section: 0, class: 1, subclass: 2 } as const;
        return groupBy.kind === "classification" && depth[groupBy.level] < depth[axis.level];
      }
      return groupBy.kind === "classification" || groupBy.kind === "scalar" || groupBy.kind === "country";
    }
  }
}

/** A graph chart with a new relation: filters go when the records change, a grouping the relation does not offer goes with the layout. */
export function withRelation(config: GraphChart, relation: GraphRelation): GraphChart {
  const before = config.source ?? "patents";
  const source = relationSource(relation, before);
  const next: GraphChart = { ...config, relation };
  if (source !== before) {
    next.source = source;
    delete next.filters;
  }
  if (next.groupBy && !offersGrouping(relation, next.groupBy)) {
    delete next.groupBy;
    delete next.layout;
  }
  return next;
}
