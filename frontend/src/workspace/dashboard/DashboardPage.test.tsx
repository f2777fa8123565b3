import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { zlibSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { installColumnStore } from "../../columnar";
import { ColumnStore } from "../../columnar/store";
import type { ColumnAnswer, ColumnRequest } from "../../columnar/types";
import { LocalRouterProvider } from "../../local/hooks";
import { LocalData } from "../../local/localData";
import { LocalRouter } from "../../local/router";
import { LocalStoreClient } from "../../local/storeClient";
import { NotifierProvider } from "../../notify";
import { installFakeStore } from "../../test/fakeStore";
import { recordingNotifier } from "../../test/viewHarness";
import { pageView } from "../pageViews";
// The workspace's page views, the dashboard's among them, as the workspace registers them.
import "../views";
import type { BarChart } from "./config";
import { CHART_TEMPLATES } from "./templates";

const z = (lines: unknown[]): ColumnAnswer => ({ kind: "bytes", bytes: zlibSync(new TextEncoder().encode(lines.map((l) => (l === null ? "" : JSON.stringify(l))).join("\n") + "\n")) });

// Three patents of a cloud database, as its export's column files.
const FILES: Record<string, ColumnAnswer> = {
  "v1/index": z(["EP1000001", "EP1000002", "US2000003"]),
  "v1/publication_date": z(["2019-04-02", "2021-01-05", "2021-09-30"]),
  "v1/applicants": z([["Acme"], ["Acme", "Beta"], ["Beta"]]),
};
const MANIFEST = { exportVersion: 1, entries: Object.keys(FILES).map((key) => ({ attribute: key.slice(3), key, url: `https://x/${key}` })) };

const filings = { ...CHART_TEMPLATES[0].config } as BarChart;
const applicants = { ...CHART_TEMPLATES[2].config };

let data: LocalData;
beforeEach(async () => {
  installFakeStore();
  data = new LocalData(new LocalStoreClient());
  await data.start();
  const fetcher = { concurrency: 4, needsUrl: true, getColumnBytes: async (r: ColumnRequest) => FILES[r.key] ?? { kind: "empty" as const } };
  installColumnStore(new ColumnStore(fetcher, { load: async () => [], save: () => {} }));
});
afterEach(() => {
  data.stop();
  installColumnStore(null);
  vi.restoreAllMocks();
});

function show(cloud: FakeCloud, readOnly = false) {
  cloud.on("exports:getManifest", MANIFEST).on("exports:getRemovals", { removed: [] });
  const notifier = recordingNotifier();
  const View = pageView("dashboard")!;
  render(
    <NotifierProvider value={notifier}>
      <LocalRouterProvider router={new LocalRouter(data)} cloud={cloud}>
        <View databaseId="db1" page={{ _id: "pg1", name: "Dashboard", type: "dashboard" }} readOnly={readOnly} />
      </LocalRouterProvider>
    </NotifierProvider>,
  );
  return notifier;
}
const mutations = (cloud: FakeCloud, name: string) => cloud.calls.filter((c) => c.kind === "mutation" && c.name === name).map((c) => c.args);
const figures = (title: string) =>
  within(screen.getByRole("table", { name: `${title} figures` }))
    .getAllByRole("row")
    .map((r) => within(r).queryAllByRole("cell").map((c) => c.textContent));

describe("an empty dashboard", () => {
  it("starts from a template, and says so when the chart can not be made", async () => {
    const cloud = new FakeCloud().on("charts:getManyByPage", []).on("charts:insert", "c1");
    const notifier = show(cloud);
    await screen.findByText("No charts yet");
    screen.getByText("Start with a template and tweak it from there. Charts update live as your patents change.");
    fireEvent.click(screen.getByRole("button", { name: "Add your first chart" }));
    fireEvent.click(screen.getByRole("button", { name: /^Filings over time/ }));
    await waitFor(() => expect(mutations(cloud, "charts:insert")).toEqual([{ database: "db1", page: "pg1", config: filings, width: 12, height: 2 }]));

    cloud.on("charts:insert", null);
    fireEvent.click(screen.getByRole("button", { name: "Add your first chart" }));
    fireEvent.click(screen.getByRole("button", { name: /^Citation network/ }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Failed to create chart"]));
    expect(mutations(cloud, "charts:insert")[1]).toMatchObject({ width: 12, height: 3 });
  });

  it("offers nothing to a reader", async () => {
    show(new FakeCloud().on("charts:getManyByPage", []), true);
    await screen.findByText("No charts yet");
    screen.getByText("You have read-only access to this dashboard.");
    expect(screen.queryByRole("button")).toBeNull();
  });
});

describe("charts on the grid", () => {
  const charts = [
    { _id: "c2", page: "pg1", config: applicants, width: 6, height: 2, order: 2048 },
    { _id: "c1", page: "pg1", config: filings, width: null, height: null, order: 1024 },
    { _id: "c3", page: "pg1", config: { type: "stat", title: " ", metric: { kind: "count" } }, width: 4, height: 1, order: 4096 },
    { _id: "c4", page: "pg1", config: { type: "scatter", title: "Odd one" }, width: 4, height: 1, order: 3072 },
  ];

  it("draws each chart from the column store in its order; one it can not read stays alone unavailable", async () => {
    show(new FakeCloud().on("charts:getManyByPage", charts));
    await waitFor(() => expect(figures("Filings over time")).toEqual([[], ["2019", "1"], ["2020", "0"], ["2021", "2"]]));
    await waitFor(() => expect(figures("Top applicants")).toEqual([[], ["Acme", "2"], ["Beta", "2"]]));
    expect(screen.getAllByRole("region").map((r) => r.getAttribute("aria-label"))).toEqual(["Filings over time", "Top applicants", "Odd one", "Untitled chart"]);
    expect(screen.getByRole("region", { name: "Filings over time" }).style.gridColumn).toBe("span 12");
    await waitFor(() => expect(screen.getByLabelText("Untitled chart value").textContent).toBe("3"));
    const odd = within(screen.getByRole("region", { name: "Odd one" }));
    odd.getByText("This chart can't be shown.");
    odd.getByText('Its type "scatter" is not a chart type.');
  });

  it("resizes, moves, renames and deletes with a way back", async () => {
    const cloud = new FakeCloud().on("charts:getManyByPage", charts).on("operations:undo", { status: "done" });
    const notifier = show(cloud);
    const card = within(await screen.findByRole("region", { name: "Top applicants" }));
    fireEvent.change(card.getByLabelText("Resize chart width"), { target: { value: "8" } });
    fireEvent.change(card.getByLabelText("Resize chart height"), { target: { value: "3" } });
    await waitFor(() => expect(mutations(cloud, "charts:resize")).toEqual([
      { database: "db1", chart: "c2", width: 8, height: 2 },
      { database: "db1", chart: "c2", width: 6, height: 3 },
    ]));

    // Dropped onto itself it stays; dropped onto the stat it goes after it.
    const drag = (from: string, to: string) => {
      const store = new Map<string, string>();
      const dataTransfer = { setData: (t: string, v: string) => store.set(t, v), getData: (t: string) => store.get(t) ?? "" };
      fireEvent.dragStart(within(screen.getByRole("region", { name: from })).getByLabelText("Chart title").closest("header")!, { dataTransfer });
      fireEvent.drop(screen.getByRole("region", { name: to }), { dataTransfer });
    };
    drag("Top applicants", "Top applicants");
    drag("Filings over time", "Untitled chart");
    await waitFor(() => expect(mutations(cloud, "charts:move")).toEqual([{ database: "db1", chart: "c1", order: 4096 + 1024 }]));

    const title = card.getByLabelText("Chart title");
    fireEvent.change(title, { target: { value: "Applicants" } });
    fireEvent.blur(title);
    await waitFor(() => expect(mutations(cloud, "charts:update")).toEqual([{ database: "db1", chart: "c2", config: { ...applicants, title: "Applicants" } }]));

    fireEvent.click(card.getByRole("button", { name: "Delete chart" }));
    screen.getByText('"Top applicants" moves to the trash for 7 days.');
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(notifier.titles()).toEqual(['Deleted "Top applicants"']));
    const [removed] = mutations(cloud, "charts:remove");
    expect(removed).toEqual({ database: "db1", chart: "c2", step: expect.any(String) });
    act(() => notifier.notices[0].action!.onClick());
    await waitFor(() => expect(mutations(cloud, "operations:undo")).toEqual([{ database: "db1", expected: removed.step }]));
  });

  it("logs and toasts a failed edit", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const cloud = new FakeCloud().on("charts:getManyByPage", charts).on("charts:update", () => {
      throw new Error("offline");
    });
    const notifier = show(cloud);
    const card = within(await screen.findByRole("region", { name: "Filings over time" }));
    fireEvent.click(card.getByRole("button", { name: "Edit chart" }));
    fireEvent.change(card.getByLabelText("Period"), { target: { value: String(["year", "quarter", "month"].indexOf("quarter")) } });
    await waitFor(() => expect(notifier.titles()).toEqual(["Failed to update chart"]));
    expect(mutations(cloud, "charts:update")[0].config).toEqual({ ...filings, x: { ...filings.x, bucket: "quarter" } });
    expect(error).toHaveBeenCalledWith("Failed to update chart:", expect.any(Error));
  });

  it("shows a reader the charts without their controls", async () => {
    show(new FakeCloud().on("charts:getManyByPage", charts), true);
    await screen.findByRole("region", { name: "Top applicants" });
    screen.getByText("You have read-only access to this dashboard.");
    expect([screen.queryAllByLabelText("Resize chart width"), screen.queryAllByRole("button"), screen.queryAllByLabelText("Chart title")]).toEqual([[], [], []]);
  });
});
