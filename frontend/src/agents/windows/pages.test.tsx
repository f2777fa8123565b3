import { afterEach, describe, expect, it } from "vitest";
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { FakeCloud } from "../../cloud/fake";
import { installFakeStore } from "../../test/fakeStore";
import { renderViews } from "../../test/viewHarness";
import { installAgentWindows } from "./pages";
import { windowStore } from "./store";

const AGENT = "g".repeat(32);
const DB = "d".repeat(32);

installAgentWindows();
afterEach(() => {
  for (const w of windowStore.getState().windows) windowStore.getState().close(w.key);
});

const stored = [
  { _id: "m1", message: { id: "u1", role: "user", parts: [{ type: "text", text: "Find prior art" }] } },
  { _id: "m2", message: { id: "a1", role: "assistant", parts: [{ type: "text", text: "Found **three** documents." }] } },
];

describe("agent pages", () => {
  it("the agents page lists activity and opens an agent on its own page with its conversation", async () => {
    installFakeStore();
    const cloud = new FakeCloud()
      .on("agents:getActivity", [{ _id: AGENT, title: "Prior art sweep", state: "failed", lastMessageAt: Date.now() - 3 * 3_600_000 }])
      .on("messages:getMany", stored);
    const { location } = await renderViews("/agents", cloud);
    expect(await screen.findByText("Failed 3h ago")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Prior art sweep/ }));
    await waitFor(() => expect(location()).toBe(`/agent/${AGENT}`));
    expect(await screen.findByText("three")).toBeTruthy();
    expect(cloud.calls.find((c) => c.name === "messages:getMany")!.args).toEqual({ agent: AGENT });
    expect(windowStore.getState().windows).toEqual([expect.objectContaining({ scope: `agent:${AGENT}`, agentId: AGENT, page: true })]);
  });

  it("the start page shows its agent panel, and a titled agent offers its database", async () => {
    installFakeStore();
    const cloud = new FakeCloud().on("agents:get", { _id: AGENT, title: "Sensor landscape" }).on("messages:getMany", stored);
    await renderViews(`/start?agent=${AGENT}&skills=freedom-to-operate`, cloud);
    expect(await screen.findByText("three")).toBeTruthy();
    expect(await screen.findByRole("button", { name: 'Create database "Sensor landscape"' })).toBeTruthy();
    expect(await screen.findByRole("heading", { name: "Sensor landscape" })).toBeTruthy();
    expect(windowStore.getState().windows).toEqual([expect.objectContaining({ scope: "start", agentId: AGENT })]);
  });

  it("a database's agents page lists its earlier agents", async () => {
    installFakeStore();
    const cloud = new FakeCloud().on("agents:getManyByDatabase", []).on("databases:get", { _id: DB, name: "Sensors" });
    await renderViews(`/${DB}?p=agents`, cloud);
    expect(await screen.findByText("No previous agents yet.")).toBeTruthy();
  });

  it("a window moved into a database shows beside its other pages, and its arrival is cleared", async () => {
    installFakeStore();
    const cloud = new FakeCloud().on("databases:get", { _id: DB, name: "Sensors" }).on("messages:getMany", stored);
    const key = windowStore.getState().open("start", { agentId: AGENT });
    windowStore.getState().rehome(key, DB, `/${DB}?p=patents`);
    await renderViews(`/${DB}?p=patents`, cloud);
    expect(await screen.findByText("three")).toBeTruthy();
    await waitFor(() => expect(windowStore.getState().pendingScope).toBeNull());
  });
});
