import type { Editor } from "@tiptap/core";
import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { DocumentEditor, HALTED_MESSAGE } from "./DocumentEditor";
import { cloudSyncSource } from "./sync";

const docOf = (text: string) => ({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] });

let cloud: FakeCloud;
let editor: Editor | null;
let warnings: string[];

function show(id: string, extra: Partial<Parameters<typeof DocumentEditor>[0]> = {}) {
  return render(
    <DocumentEditor
      family="notes"
      id={id}
      database="db1"
      kind="note"
      source={cloudSyncSource(cloud, "notes")}
      onEditor={(e) => (editor = e)}
      missing={(create) => <button onClick={() => void create(docOf("Start"))}>Create it</button>}
      {...extra}
    />,
  );
}

const snapshotReads = () => cloud.calls.filter((c) => c.name === "notes:getSnapshot").length;

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  cloud = new FakeCloud();
  editor = null;
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((message) => void warnings.push(String(message)));
  localStorage.clear();
  sessionStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("DocumentEditor", () => {
  it("edits the stored document, keeps nothing in web storage, and sends what is unsent on unmount", async () => {
    cloud.documents.put("n1", 4, docOf("Stored"));
    const view = show("n1");
    await screen.findByText("Stored");
    act(() => void editor!.commands.insertContentAt(7, "!"));
    await waitFor(() => expect(cloud.documents.submissions.map((s) => s.version)).toEqual([4]));
    expect(cloud.documents.document("n1", editor!.schema).textContent).toBe("Stored!");
    expect([localStorage.length, sessionStorage.length]).toEqual([0, 0]);

    cloud.on("notes:submitSteps", () => new Promise(() => {}));
    act(() => void editor!.commands.insertContentAt(8, "?"));
    view.unmount();
    expect(editor).toBeNull();
    const submitted = cloud.calls.filter((c) => c.name === "notes:submitSteps").at(-1)?.args;
    expect(submitted).toMatchObject({ id: "n1", version: 5 });
  });

  it("offers to create a missing document and opens it at version 1 without reading it again", async () => {
    show("fresh");
    const create = await screen.findByRole("button", { name: "Create it" });
    expect(snapshotReads()).toBe(1);
    act(() => create.click());
    await screen.findByText("Start");
    expect(cloud.documents.snapshot("fresh")).toEqual({ version: 1, content: JSON.stringify(docOf("Start")) });
    expect(snapshotReads()).toBe(1);
    act(() => void editor!.commands.insertContentAt(6, "ed"));
    await waitFor(() => expect(cloud.documents.document("fresh", editor!.schema).textContent).toBe("Started"));
  });

  it("pauses editing of content it cannot show, writing nothing", async () => {
    cloud.documents.put("odd", 2, { type: "doc", content: [{ type: "hologram" }] });
    show("odd");
    expect(await screen.findByText(HALTED_MESSAGE)).toBeTruthy();
    expect(editor).toBeNull();
    expect(warnings).toContain("[sync] content does not match the schema id=odd");
    expect(cloud.calls.filter((c) => c.kind === "mutation")).toEqual([]);
  });

  it("pauses an open editor, read-only, when steps arrive that it cannot show", async () => {
    cloud.documents.put("n2", 1, docOf("Open"));
    show("n2");
    await screen.findByText("Open");
    cloud.documents.submitSteps({ id: "n2", version: 1, clientId: 9, steps: [JSON.stringify({ stepType: "addMark", from: 1, to: 2, mark: { type: "glow" } })] });
    cloud.changed("notes:latestVersion");
    expect(await screen.findByText(HALTED_MESSAGE)).toBeTruthy();
    expect(screen.getByText("Open")).toBeTruthy();
    expect(editor!.isEditable).toBe(false);
  });

  it("reads the document from scratch when its missed steps and snapshot are out of reach", async () => {
    cloud.documents.put("n3", 1, docOf("Old"));
    show("n3");
    await screen.findByText("Old");
    const first = editor;
    cloud.on("notes:getSteps", () => null);
    let reads = 0;
    cloud.on("notes:getSnapshot", () => {
      reads++;
      if (reads === 1) throw new Error("offline");
      return { version: 7, content: JSON.stringify(docOf("Fresh")) };
    });
    cloud.on("notes:latestVersion", () => 7);
    cloud.changed("notes:latestVersion");
    await act(() => vi.advanceTimersByTimeAsync(1500));
    await screen.findByText("Fresh");
    expect(editor).not.toBe(first);
    expect(warnings).toContain("[sync] reinitializing after missing steps id=n3");
  });
});
