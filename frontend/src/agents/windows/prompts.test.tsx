import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { zlibSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { ColumnStore, installColumnStore } from "../../columnar";
import type { ColumnAnswer, ColumnRequest } from "../../columnar/types";
import type { Editor } from "@tiptap/core";
import { useSessionStatusStore } from "../../session/status";
import { measureNothing } from "../../test/editorLayout";
import { installFakeStore } from "../../test/fakeStore";
import { renderViews } from "../../test/viewHarness";
import { installAgentWindows } from "./pages";
import { isSpawnKey, passagePrompt, PROMPT_LIMITS, selectionPrompt } from "./prompts";
import { windowsIn, windowStore } from "./store";

const DB = "k".repeat(32);
const OWN = [{ user: "user_fake_1", permission: "full-access" }];

installAgentWindows();
measureNothing();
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

describe("asking about a table's selection", () => {
  const z = (text: string): ColumnAnswer => ({ kind: "bytes", bytes: zlibSync(new TextEncoder().encode(text)) });
  const FILES: Record<string, string> = {
    index: "EP1000001A1\nEP1000002A1\nEP1000003A1\n",
    title: '"Drill chuck"\n"Anvil"\n"Hammer"\n',
    status: '"Granted"\n"Pending"\n"Expired"\n',
  };
  const STAGE = { _id: "a_stage", name: "Stage", type: "select", object: "patent", config: { options: [{ id: "open", label: "Open", color: "Green" }] } };
  beforeEach(() => {
    installColumnStore(new ColumnStore({ concurrency: 4, needsUrl: false, getColumnBytes: async (r: ColumnRequest) => z(FILES[r.attribute] ?? "") }, { load: async () => [], save: () => {} }));
    cloud
      .on("exports:getManifest", { exportVersion: 1, entries: Object.keys(FILES).map((attribute) => ({ attribute, key: `v1/${attribute}` })) })
      .on("exports:getRemovals", { removed: [] })
      .on("attributes:getManyByDatabaseAndObject", [STAGE])
      .on("values:getManyByAttribute", [{ record: "EP1000002A1", attribute: "a_stage", value: "open" }])
      .on("pages:getManyByDatabase", [{ _id: "p1", name: "Patents", type: "table", object: "patent", settings: { columns: [{ id: "publication_number" }, { id: "title" }, { id: "status" }, { id: "a_stage" }] } }]);
  });
  afterEach(() => installColumnStore(null));

  const openTable = async () => {
    await renderViews(`/team-${DB}?p=p1`, cloud);
    await screen.findByText("Anvil");
  };
  const row = (id: string) => within(document.querySelector(`[data-row="${id}"]`) as HTMLElement);
  const cell = (id: string, text: string) => row(id).getAllByRole("cell").find((c) => c.textContent === text)!;
  const ask = async (prompt: string) => {
    fireEvent.click(within(screen.getByRole("group", { name: "Selection" })).getByRole("button", { name: "Ask agent" }));
    expect(latest()).toMatchObject({ scope: DB, prompt, agentId: undefined });
    // The prompt is left for the user to finish, the caret at its end.
    await waitFor(() => expect(document.activeElement).toBe(composer().at(-1)));
    const area = composer().at(-1)!;
    expect([area.value, area.selectionStart]).toEqual([prompt, prompt.length]);
  };

  it("names the marked records in the table's order, leaving out rows the search hides", async () => {
    await openTable();
    expect(screen.queryByRole("group", { name: "Selection" })).toBeNull();
    fireEvent.click(row("EP1000003A1").getByRole("checkbox", { name: "Select EP1000003A1" }));
    fireEvent.click(row("EP1000001A1").getByRole("checkbox", { name: "Select EP1000001A1" }));
    expect(screen.getByRole("group", { name: "Selection" }).textContent).toContain("2 selected");
    await ask('In the table "Patents", the selected patents: EP1000001A1, EP1000003A1.\n\nI want you to ');

    fireEvent.click(row("EP1000002A1").getByRole("checkbox", { name: "Select EP1000002A1" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Search" }), { target: { value: "Anvil" } });
    await waitFor(() => expect(screen.getByRole("group", { name: "Selection" }).textContent).toContain("1 selected"));
    await ask('In the table "Patents", the selected patents: EP1000002A1.\n\nI want you to ');
    expect(windowStore.getState().windows).toHaveLength(2);
  });

  it("names marked cells by record, column and shown value; mod+click adds a cell, even one that edits on a click", async () => {
    await openTable();
    fireEvent.click(cell("EP1000002A1", "Anvil"));
    fireEvent.click(cell("EP1000001A1", "Drill chuck"));
    expect(screen.getByRole("group", { name: "Selection" }).textContent).toContain("1 selected");
    fireEvent.click(cell("EP1000002A1", "Anvil"), { ctrlKey: true });
    fireEvent.click(row("EP1000002A1").getByTitle("Edit Stage"), { metaKey: true });
    fireEvent.click(cell("EP1000001A1", "Granted"), { ctrlKey: true });
    expect(screen.queryByRole("textbox", { name: "Stage" })).toBeNull();
    // The row's last cell holds its Delete button and is never marked.
    expect(row("EP1000002A1").getAllByRole("cell").map((c) => c.getAttribute("aria-selected"))).toEqual([null, "true", null, "true", null]);
    await ask(
      [
        'In the table "Patents", the selected cells:',
        "- EP1000001A1 · Title: Drill chuck",
        "- EP1000001A1 · Status: Granted",
        "- EP1000002A1 · Title: Anvil",
        "- EP1000002A1 · Stage: Open",
        "",
        "I want you to ",
      ].join("\n"),
    );

    // A plain click on the one marked cell lets it go; clearing lets everything go.
    fireEvent.click(screen.getByRole("button", { name: "Clear selection" }));
    expect(screen.queryByRole("group", { name: "Selection" })).toBeNull();
    fireEvent.click(cell("EP1000003A1", "Hammer"));
    fireEvent.click(cell("EP1000003A1", "Hammer"));
    expect(screen.queryByRole("group", { name: "Selection" })).toBeNull();
  });
});

describe("prompts from a selection", () => {
  const many = Array.from({ length: PROMPT_LIMITS.named + 2 }, (_, i) => `EP${1_000_000 + i}A1`);
  it.each([
    ["records and cells", { records: ["prod1"], cells: [{ record: "prod1", column: "Notes", value: "" }] }, 'In the table "Products", the selected products: prod1.\nAnd the selected cells:\n- prod1 · Notes: (empty)\n\nI want you to '],
    ["a long value, cut and on one line", { records: [], cells: [{ record: "a", column: "Title", value: `x\n${"y".repeat(200)}` }] }, `In the table "Products", the selected cells:\n- a · Title: x ${"y".repeat(PROMPT_LIMITS.value - 3)}…\n\nI want you to `],
    ["more records than are named", { records: many, cells: [] }, `In the table "Products", the selected products: ${many.slice(0, PROMPT_LIMITS.named).join(", ")} and 2 more.\n\nI want you to `],
  ])("%s", (_, selection, prompt) => {
    expect(selectionPrompt({ table: "Products", plural: "products", ...selection })).toBe(prompt);
  });

  it("quotes a passage line by line, cut to its limit", () => {
    expect(passagePrompt("  First line\n\nSecond line \n")).toBe("> First line\n>\n> Second line\n\nI want you to ");
    const long = passagePrompt("w".repeat(PROMPT_LIMITS.passage + 10));
    expect(long).toBe(`> ${"w".repeat(PROMPT_LIMITS.passage - 1)}…\n\nI want you to `);
  });
});

describe("asking about a passage of a note", () => {
  const p = (text: string) => ({ type: "paragraph", content: [{ type: "text", text }] });
  beforeEach(() => {
    const snapshot = { version: 3, content: JSON.stringify({ type: "doc", content: [p("First finding"), p("Second finding"), p("Third")] }) };
    cloud
      .on("pages:getManyByDatabase", [{ _id: "p1", name: "Intro", type: "note", order: 1 }])
      .on("notes:getSnapshot", () => snapshot)
      .on("notes:latestVersion", () => snapshot.version)
      .on("notes:getSteps", { steps: [], clientIds: [] })
      .on("notes:submitSteps", { status: "synced" });
    useSessionStatusStore.setState({ status: "signedIn" });
  });

  it("offers Ask on a selected passage and opens a window of the database quoting it", async () => {
    await renderViews(`/team-${DB}?p=p1`, cloud);
    await screen.findByText("Second finding");
    const editor = (document.querySelector(".ProseMirror") as HTMLElement & { editor: Editor }).editor;
    const toolbar = screen.getByRole("toolbar", { name: "Note" });
    expect(within(toolbar).queryByRole("button", { name: "Ask" })).toBeNull();

    // "finding" of the first paragraph through "Second" of the next.
    editor.commands.setTextSelection({ from: 7, to: 23 });
    fireEvent.click(await within(toolbar).findByRole("button", { name: "Ask" }));
    expect(latest()).toMatchObject({ scope: DB, agentId: undefined, prompt: "> finding\n> Second\n\nI want you to " });

    editor.commands.setTextSelection(3);
    await waitFor(() => expect(within(toolbar).queryByRole("button", { name: "Ask" })).toBeNull());
  });
});
