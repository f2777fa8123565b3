import { describe, expect, it, vi } from "vitest";
import { recordingNotifier } from "../../test/viewHarness";
import { addChart, agentDeleteChart, createDashboard, orderAfter, withRelation } from "./actions";
import type { GraphChart } from "./config";
import { CHART_TEMPLATES } from "./templates";

describe("moving a chart", () => {
  const charts = [{ _id: "a", page: "p", order: 1024 }, { _id: "b", page: "p", order: 2048 }, { _id: "c", page: "p", order: 3072 }];
  it.each([
    ["a", "b", 2560],
    ["a", "c", 4096],
    ["c", null, 0],
    ["c", "a", 1536],
    ["b", "b", null], // never after itself
    ["b", "a", null], // already there
    ["a", null, null],
    ["a", "gone", null],
  ] as const)("%s after %s takes order %s", (chart, after, order) => {
    expect(orderAfter(charts, chart, after)).toBe(order);
  });
});

describe("changing a graph's relation", () => {
  const base = CHART_TEMPLATES.find((t) => t.label === "Technology co-classification")!.config as GraphChart;
  const filters = [{ columnId: "status", type: "option" as const, operator: "is", values: ["Lapsed"] }];
  it("drops the filters when the records change, and a grouping the relation does not offer with its layout", () => {
    const products: GraphChart = { ...base, source: "products", filters };
    expect(withRelation(products, { kind: "citations" })).toEqual({ ...base, relation: { kind: "citations" }, source: "patents" });
    const patents: GraphChart = { ...base, filters };
    expect(withRelation(patents, { kind: "bipartite", axes: [{ kind: "list", attribute: "applicants" }, { kind: "list", attribute: "inventors" }] })).toEqual({
      type: "graph", title: base.title, source: "patents", filters, limit: 250,
      relation: { kind: "bipartite", axes: [{ kind: "list", attribute: "applicants" }, { kind: "list", attribute: "inventors" }] },
    });
    // A section still groups co-classified classes.
    const classes = withRelation(patents, { kind: "cooccurrence", axis: { kind: "classification", level: "class" } });
    expect([classes.groupBy, classes.layout, classes.filters]).toEqual([{ kind: "classification", level: "section" }, "groups", filters]);
  });
});

describe("writes that can fail", () => {
  it("names a new dashboard after the ones there and adds its chart; each failure has its toast", async () => {
    const notifier = recordingNotifier();
    const mutate = vi.fn(async (name: string): Promise<unknown> => (name === "pages:insert" ? "pg9" : "c9"));
    const writes = { mutate, notifier, database: "db1" };
    const chart = { config: CHART_TEMPLATES[0].config };
    expect(await createDashboard(writes, [{ name: "Dashboard" }, { name: "Patents" }], chart)).toBe("pg9");
    expect(mutate.mock.calls).toEqual([
      ["pages:insert", { database: "db1", name: "Dashboard (2)", type: "dashboard" }],
      ["charts:insert", { database: "db1", page: "pg9", config: chart.config, width: 12, height: 2 }],
    ]);

    mutate.mockImplementation(async (name: string) => (name === "pages:insert" ? null : "c9"));
    expect(await createDashboard(writes, [{ name: "Dashboard (2)" }], chart)).toBeNull();
    expect(mutate.mock.calls.at(-1)).toEqual(["pages:insert", { database: "db1", name: "Dashboard", type: "dashboard" }]);
    mutate.mockImplementation(async (name: string) => (name === "pages:insert" ? "pg9" : Promise.reject(new Error("no room"))));
    expect(await createDashboard(writes, [], chart)).toBe("pg9");
    expect(await addChart(writes, "pg9", chart)).toBeNull();
    expect(notifier.notices.map((n) => [n.title, n.description])).toEqual([
      ["Failed to create dashboard", undefined],
      ["Failed to create chart", "no room"],
      ["Failed to add chart", "no room"],
    ]);
  });

  it("refuses an agent the last chart of a dashboard", async () => {
    const mutate = vi.fn(async () => null);
    const one = [{ _id: "c1", page: "p" }];
    await expect(agentDeleteChart(mutate, "db1", one, "c1")).rejects.toThrow("A dashboard must have at least one chart.");
    await agentDeleteChart(mutate, "db1", [...one, { _id: "c2", page: "p" }], "c1", "s1");
    expect(mutate.mock.calls).toEqual([["charts:remove", { database: "db1", chart: "c1", step: "s1" }]]);
  });
});
