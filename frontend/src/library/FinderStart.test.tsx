import { fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { SettingsHostProvider } from "../settings/SettingsHost";
import { installFakeStore } from "../test/fakeStore";
import { memoryStore } from "../test/memoryStore";
import { renderViews } from "../test/viewHarness";
import { FinderView } from "./FinderView";
import { StartView, type StartPanel } from "./StartView";

let cloud: FakeCloud;
const NEW_DB = "k57newnewnewnewnewnewnewnewnewn1";

// The command list measures itself; jsdom lays nothing out and has no ResizeObserver.
class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}

beforeEach(() => {
  vi.stubGlobal("ResizeObserver", NoResize);
  Element.prototype.scrollIntoView ??= () => {};
  installFakeStore();
  cloud = new FakeCloud();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the settings finder", () => {
  const finder = (role: string) => (
    <SettingsHostProvider host={{ role, userId: "u1", kv: memoryStore(), cloud }}>
      <FinderView />
    </SettingsHostProvider>
  );

  it("lists the sections this member has and opens the dialog at the pick", async () => {
    const member = await renderViews("/finder", cloud, { routes: [{ path: "/finder", element: finder("member") }] });
    await screen.findByText("Devices");
    screen.getByText("Computers running the Zentrova desktop app on your account");
    expect(screen.queryByText("Policies")).toBeNull();
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Search settings"));
    fireEvent.change(document.activeElement!, { target: { value: "computers" } });
    await waitFor(() => expect(screen.queryByText("Memories")).toBeNull());
    fireEvent.click(screen.getByText("Devices"));
    await waitFor(() => expect(member.location()).toBe("/finder?settings=devices"));
    member.stop();
  });
});

describe("the start page", () => {
  const Panel: StartPanel = ({ skills, onTitled }) => (
    <button type="button" onClick={() => onTitled({ id: "ag1", title: "Battery prior art" })}>
      agent with {skills.join("|")}
    </button>
  );
  const start = [{ path: "/start", element: <StartView panel={Panel} /> }, { path: "*", element: <p>elsewhere</p> }];

  it("hands the panel its skills and, once titled, makes a database for the agent", async () => {
    cloud.on("databases:insert", { _id: NEW_DB, name: "Battery prior art" });
    const { location } = await renderViews("/start?skills=novelty, fto,", cloud, { routes: start });
    fireEvent.click(await screen.findByRole("button", { name: "agent with novelty|fto" }));
    fireEvent.click(screen.getByRole("button", { name: 'Create database "Battery prior art"' }));
    await waitFor(() => expect(location()).toBe(`/battery-prior-art-${NEW_DB}?p=patents&agent=ag1`));
    expect(cloud.calls.find((c) => c.name === "databases:insert")?.args).toEqual({ name: "Battery prior art", agent: "ag1" });
  });

  it.each([
    ["gone", null],
    ["a sub-agent", { _id: "ag2", parent: "ag1", title: "Helper" }],
  ])("says a requested agent that is %s is no longer available", async (_, agent) => {
    cloud.on("agents:get", agent);
    await renderViews("/start?agent=ag2", cloud, { routes: start });
    expect(await screen.findByText("This agent is no longer available.")).toBeTruthy();
  });
});
