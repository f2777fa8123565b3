import { describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { FakeCloud } from "../../cloud/fake";
import { installFakeStore } from "../../test/fakeStore";
import { renderViews } from "../../test/viewHarness";
import type { Run, Scheduler } from "../subagents/scheduler";
import { PreviousAgents, SubagentsPanel, TodoList } from "./Lists";
import { ManualClock } from "./testing";

const DB = "d".repeat(32);

async function show(element: React.ReactNode, cloud = new FakeCloud()) {
  installFakeStore();
  return renderViews("/", cloud, { routes: [{ path: "*", element }] });
}

function runs(list: Run[]) {
  const listeners = new Set<() => void>();
  const s = {
    list,
    snapshot: () => [...s.list],
    subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
    set(next: Run[]) {
      s.list = next;
      for (const l of listeners) l();
    },
  };
  return s;
}

const run = (id: string, status: Run["status"], extra: Partial<Run> = {}): Run => ({ id, parent: "ag1", title: `Run ${id}`, prompt: "", selection: "s", status, queuedAt: 0, produced: 0, ...extra });

describe("subagents panel", () => {
  it("shows this computer's runs with their time, refreshed every second", async () => {
    const clock = new ManualClock();
    clock.advance(100_000);
    const source = runs([run("r1", "active", { startedAt: 100_000 - 41_000 }), run("r2", "error", { error: "Quota reached" }), run("r3", "done", { group: "wf" })]);
    const cloud = new FakeCloud();
    await show(<SubagentsPanel agent="ag1" messages={[]} scheduler={source as unknown as Scheduler} clock={clock} />, cloud);
    expect(await screen.findByText("Run r1")).toBeTruthy();
    expect(screen.getByText("41s", { exact: false })).toBeTruthy();
    act(() => clock.advance(1_000));
    expect(screen.getByText("42s", { exact: false })).toBeTruthy();
    expect(screen.getByText("Run r2").closest("li")!.getAttribute("title")).toBe("Run r2: Quota reached");
    expect(screen.getByRole("heading", { name: "Workflow agents" })).toBeTruthy();
    expect(screen.getByText("Completed")).toBeTruthy();
    expect(cloud.calls.some((c) => c.name === "agents:getChildren")).toBe(false);

    act(() => source.set([]));
    expect(await screen.findByText("No agents started yet.")).toBeTruthy();
    await waitFor(() => expect(cloud.calls.some((c) => c.name === "agents:getChildren" && c.args.agent === "ag1")).toBe(true));
  });

  it("shows a run resting in a wait, or a row the wait reported idle, as waiting rather than in progress", async () => {
    const source = runs([run("r1", "waiting", { startedAt: 0 }), run("r2", "active", { startedAt: 0 })]);
    await show(<SubagentsPanel agent="ag1" messages={[]} scheduler={source as unknown as Scheduler} clock={new ManualClock()} />);
    expect((await screen.findByText("Run r1")).closest("li")!.textContent).toContain("Waiting");
    expect(screen.getByText("Run r2").closest("li")!.textContent).toContain("In progress");
    const reported = [{ role: "assistant", parts: [{ type: "data-subagents", data: { agents: [{ agent: "c9", title: "Claims", status: "idle" }] } }] }];
    act(() => source.set([]));
    await show(<SubagentsPanel agent="ag2" messages={reported} scheduler={source as unknown as Scheduler} clock={new ManualClock()} />);
    expect((await screen.findByText("Claims")).closest("li")!.textContent).toContain("Waiting");
  });

  it("falls back to the cloud's children, one waiting for the user", async () => {
    const cloud = new FakeCloud().on("agents:getChildren", [{ _id: "c1", title: "Prior art search", state: "running", waitingOnUser: true }]);
    await show(<SubagentsPanel agent="ag1" messages={[]} scheduler={null} />, cloud);
    expect(await screen.findByText("Waiting for your answer")).toBeTruthy();
  });
});

describe("to-dos", () => {
  it("folds open to-dos past five and shows them all on request", async () => {
    const items = [{ content: "done", status: "completed" }, ...Array.from({ length: 8 }, (_, i) => ({ content: `Step ${i + 1}`, status: "pending" }))];
    await show(<TodoList messages={[{ role: "assistant", parts: [{ type: "data-todos", data: { items: [] } }, { type: "data-todos", data: { items } }] }]} />);
    expect(await screen.findByText("Step 5")).toBeTruthy();
    expect(screen.queryByText("Step 6")).toBeNull();
    expect(screen.queryByText("done")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "+ 3 more to-dos" }));
    expect(screen.getByText("Step 8")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show less" }));
    expect(screen.queryByText("Step 8")).toBeNull();
  });
});

describe("previous agents", () => {
  const agents = [
    { _id: "a1", _creationTime: 10, title: "Landscape of sensors", order: 0 },
    { _id: "a2", _creationTime: 20, title: "Claim chart EP1", order: 2_048, state: "failed" },
    { _id: "a3", _creationTime: 30, title: "Novelty check" },
  ];

  it("asks for 100 in order, searches, and saves a row dragged to the top", async () => {
    const cloud = new FakeCloud().on("agents:getManyByDatabase", agents);
    await show(<PreviousAgents database={DB} />, cloud);
    await screen.findByText("Novelty check");
    expect(cloud.calls.find((c) => c.name === "agents:getManyByDatabase")!.args).toEqual({ database: DB, limit: 100 });
    const names = () => screen.getAllByRole("listitem").map((li) => li.getAttribute("data-agent"));
    expect(names()).toEqual(["a3", "a1", "a2"]); // no order ranks by minus the creation time

    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "zzz" } });
    expect(screen.getByText("No matches")).toBeTruthy();
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "" } });

    const row = (id: string) => screen.getAllByRole("listitem").find((li) => li.getAttribute("data-agent") === id)!;
    fireEvent.dragStart(row("a2"));
    fireEvent.dragOver(row("a3"));
    fireEvent.drop(row("a3"));
    expect(names()).toEqual(["a2", "a3", "a1"]);
    await waitFor(() => expect(cloud.calls.filter((c) => c.name === "agents:updateOrder").map((c) => c.args)).toEqual([{ agent: "a2", order: -30 - 1_024 }]));
  });

  it("a first order of 0 gives -1,024 at the top", async () => {
    const cloud = new FakeCloud().on("agents:getManyByDatabase", [agents[0], { ...agents[1], order: 10 }]);
    await show(<PreviousAgents database={DB} />, cloud);
    const rows = await screen.findAllByRole("listitem");
    fireEvent.dragStart(rows[1]);
    fireEvent.drop(rows[0]);
    await waitFor(() => expect(cloud.calls.filter((c) => c.name === "agents:updateOrder").map((c) => c.args)).toEqual([{ agent: "a2", order: -1_024 }]));
  });

  it("reads 'No previous agents yet.' when there are none", async () => {
    await show(<PreviousAgents database={DB} />, new FakeCloud().on("agents:getManyByDatabase", []));
    expect(await screen.findByText("No previous agents yet.")).toBeTruthy();
  });
});
