import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { installFakeStore } from "../../test/fakeStore";
import { renderViews } from "../../test/viewHarness";
import { installAgentWindows } from "./pages";
import { isSpawnKey, passagePrompt, PROMPT_LIMITS, selectionPrompt } from "./prompts";
import { windowsIn, windowStore } from "./store";

const DB = "k".repeat(32);
const OWN = [{ user: "user_fake_1", permission: "full-access" }];

installAgentWindows();
let cloud: FakeCloud;
beforeEach(() => {
  installFakeStore();
  cloud = new FakeCloud().on("databases:get", { _id: DB, name: "Team", access: OWN });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  for (const w of windowStore.getState().windows) windowStore.getState().close(w.key);
  vi.restoreAllMocks();
});

const windows = () => windowStore.getState().windows.map((w) => ({ scope: w.scope, prompt: w.prompt, agentId: w.agentId }));
const latest = () => windowsIn(windowStore.getState(), DB).at(-1);
const composer = () => screen.getAllByRole("textbox", { name: "Message the agent…" }) as HTMLTextAreaElement[];

describe("spawning an agent from a database", () => {
  it("opens a blank window in the database from the sidebar, and a second spawn focuses it", async () => {
    cloud.on("pages:getManyByDatabase", [{ _id: "p1", name: "Intro", type: "note", order: 1 }]);
    await renderViews(`/team-${DB}?p=p9`, cloud);
    const spawn = await screen.findByRole("button", { name: /Spawn agent/ });
    fireEvent.click(spawn);
    expect(windows()).toEqual([{ scope: DB, prompt: "", agentId: undefined }]);
    const first = latest()!.key;
    await waitFor(() => expect(composer()).toHaveLength(1));

    // A window with a prompt of its own is no twin of the blank one.
    windowStore.getState().open(DB, { prompt: "Summarise" });
    expect(latest()!.key).not.toBe(first);
    await waitFor(() => expect(composer()).toHaveLength(2));
    fireEvent.click(spawn);
    expect(windowStore.getState().windows).toHaveLength(2);
    expect(latest()!.key).toBe(first);
  });

  it("opens one on mod+J, but not while the user types", async () => {
    cloud.on("pages:getManyByDatabase", [{ _id: "p1", name: "Intro", type: "note", order: 1 }]);
    await renderViews(`/team-${DB}?p=p9`, cloud);
    await screen.findByRole("button", { name: /Spawn agent/ });
    const field = screen.getByRole("button", { name: /Spawn agent/ }).ownerDocument.createElement("input");
    document.body.append(field);
    fireEvent.keyDown(field, { key: "j", ctrlKey: true });
    expect(windows()).toEqual([]);
    fireEvent.keyDown(document.body, { key: "j", ctrlKey: true });
    expect(windows()).toEqual([{ scope: DB, prompt: "", agentId: undefined }]);
    field.remove();
  });

  it.each([
    [{ key: "j", ctrlKey: true }, false, true],
    [{ key: "J", ctrlKey: true }, false, true],
    [{ key: "j", metaKey: true }, true, true],
    [{ key: "j", ctrlKey: true }, true, false],
    [{ key: "j", ctrlKey: true, shiftKey: true }, false, false],
    [{ key: "j", ctrlKey: true, altKey: true }, false, false],
    [{ key: "j" }, false, false],
    [{ key: "z", ctrlKey: true }, false, false],
  ])("%o (mac %s) spawns: %s", (event, mac, spawns) => {
    expect(isSpawnKey({ ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...event }, mac)).toBe(spawns);
  });
});
