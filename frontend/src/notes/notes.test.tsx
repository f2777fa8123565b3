import type { Editor } from "@tiptap/core";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePageContextStore } from "../agents/pageContext";
import { FakeCloud } from "../cloud/fake";
import { installUploadHook } from "../import/upload";
import { useSessionStatusStore } from "../session/status";
import { installFakeStore } from "../test/fakeStore";
import { renderViews } from "../test/viewHarness";
import { pastedPatent } from "./NoteEditor";
import { slidesOf } from "./Presentation";
import { measureNothing } from "../test/editorLayout";

type Row = Record<string, unknown>;
const DB = "k".repeat(32);
const NOTE = "v".repeat(32);
const doc = (...content: Row[]) => JSON.stringify({ type: "doc", content });
const p = (text: string) => ({ type: "paragraph", content: [{ type: "text", text }] });
const h = (level: number, text: string) => ({ type: "heading", attrs: { level }, content: [{ type: "text", text }] });

let cloud: FakeCloud;
let snapshot: { version: number; content: string | null };
beforeEach(() => {
  installFakeStore();
  cloud = new FakeCloud();
  snapshot = { version: 3, content: doc(p("First finding")) };
  cloud
    .on("databases:get", { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "full-access" }] })
    .on("notes:getSnapshot", () => snapshot)
    .on("notes:latestVersion", () => snapshot.version)
    .on("notes:getSteps", { steps: [], clientIds: [] })
    .on("notes:submitSteps", { status: "synced" });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  useSessionStatusStore.setState({ status: "signedIn" });
  usePageContextStore.setState({ context: null });
});
afterEach(() => vi.restoreAllMocks());

measureNothing();

// The insert menu opens as a menu button does from the keyboard.
const openInsert = async () => fireEvent.keyDown(await screen.findByRole("button", { name: "Insert" }), { key: "Enter" });

describe("the note route", () => {
  const withValue = (record: string) =>
    cloud
      .on("values:get", ({ value }: Row) => (value === NOTE ? { _id: NOTE, database: DB, record, attribute: "a1" } : null))
      .on("attributes:getManyByDatabaseAndObject", [{ _id: "a1", name: "Findings", type: "note" }])
      .on("products:get", ({ product }: Row) => (product === "prod1" ? { _id: "prod1", name: "" } : null));

  it.each([
    ["EP1234567", "EP1234567"],
    ["prod1", "Untitled product"],
  ])("shows the note of %s under its record label and attribute name", async (record, label) => {
    withValue(record);
    await renderViews(`/note/${NOTE}`, cloud);
    expect(await screen.findByRole("heading", { level: 1, name: "Findings" })).toBeTruthy();
    screen.getByText(label);
    expect(await screen.findByText("First finding")).toBeTruthy();
    screen.getByRole("button", { name: "Version history" });
    expect(usePageContextStore.getState().context).toEqual({ kind: "note", database: DB, note: NOTE, record, title: "Findings" });
    expect(cloud.calls.find((c) => c.name === "values:get")?.args).toEqual({ value: NOTE });
  });

  it("offers to start a note that has no document with notes.insert, and only where an edit can land", async () => {
    withValue("EP1234567").on("notes:insert", NOTE);
    snapshot = { version: 0, content: null };
    await renderViews(`/note/${NOTE}?token=t1`, cloud);
    expect(await screen.findByText(/No note yet\./)).toBeTruthy();
    snapshot = { version: 1, content: doc({ type: "paragraph" }) };
    fireEvent.click(screen.getByRole("button", { name: "Start writing" }));
    await waitFor(() => expect(cloud.calls.find((c) => c.name === "notes:insert")?.args).toEqual({ database: DB, record: "EP1234567", attribute: "a1", token: "t1" }));
    await waitFor(() => expect(document.querySelector(".ProseMirror")).toBeTruthy());
  });

  it("is read-only with nothing to start while the cloud is not connected", async () => {
    withValue("EP1234567");
    cloud.setConnected(false);
    snapshot = { version: 0, content: null };
    await renderViews(`/note/${NOTE}`, cloud);
    expect(await screen.findByText("No note yet.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Start writing" })).toBeNull();
  });

  it("says a note that does not exist is not found", async () => {
    withValue("EP1234567");
    const { location } = await renderViews(`/note/${"x".repeat(32)}`, cloud);
    expect(await screen.findByText("Note not found")).toBeTruthy();
    screen.getByText("The note does not exist or you don't have access to it.");
    screen.getByRole("button", { name: "Refresh page" });
    fireEvent.click(screen.getByRole("button", { name: "Open trash" }));
    expect(location()).toBe("/trash");
  });
});

describe("note pages", () => {
  const openPage = async () => {
    cloud.on("pages:getManyByDatabase", [{ _id: "p1", name: "Intro", type: "note", order: 1 }]);
    const view = await renderViews(`/team-${DB}?p=p1`, cloud);
    await waitFor(() => expect(document.querySelector(".ProseMirror")).toBeTruthy());
    return view;
  };
  const editorText = () => document.querySelector(".ProseMirror")!.innerHTML;

  it("inserts structure, tables and charts from the insert menu", async () => {
    await openPage();
    await openInsert();
    const menu = screen.getByRole("menu", { name: "Insert" });
    const sections = within(menu).getAllByRole("group").map((g) => g.getAttribute("aria-label"));
    expect(sections).toEqual(["Structure", "Charts", "Citations", "Tables", "Uploads"]);
    expect(within(within(menu).getByRole("group", { name: "Structure" })).getAllByRole("menuitem").map((i) => i.textContent)).toEqual([
      "Heading 1",
      "Heading 2",
      "Heading 3",
      "Bullet list",
      "Ordered list",
      "Task list",
      "Code block",
      "Divider",
    ]);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Heading 2" }));
    await waitFor(() => expect(editorText()).toContain("<h2"));
    await openInsert();
    fireEvent.click(screen.getByRole("menuitem", { name: "Patent table" }));
    await waitFor(() => expect(editorText()).toContain('data-type="patentTable"'));
    await waitFor(() => expect(cloud.calls.some((c) => c.name === "notes:submitSteps")).toBe(true));
  });

  it("uploads an image into the note, and says when an upload fails", async () => {
    const uploads: Row[] = [];
    installUploadHook(async (database, file) => {
      uploads.push({ database, name: file.name, type: file.type });
      if (file.name === "bad.png") throw new Error("disk full");
      return { key: `key-${file.name}`, url: `https://files.test/${file.name}`, size: file.bytes.length };
    });
    const { notifier } = await openPage();
    const upload = async (label: string, file: File) => {
      await openInsert();
      fireEvent.click(screen.getByRole("menuitem", { name: label }));
      await act(async () => {});
      fireEvent.change(screen.getByTestId("upload-input"), { target: { files: [file] } });
    };
    await upload("Upload an image", new File([new Uint8Array([1, 2, 3])], "a.png", { type: "image/png" }));
    await waitFor(() => expect(document.querySelector('.ProseMirror img[src="https://files.test/a.png"]')).toBeTruthy());
    expect(uploads).toEqual([{ database: DB, name: "a.png", type: "image/png" }]);

    await upload("Upload an image", new File([new Uint8Array([1])], "bad.png", { type: "image/png" }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Upload failed"]));
    expect(console.warn).toHaveBeenCalledWith("Image upload failed:", expect.any(Error));

    // A model that does not read is refused before anything is stored.
    await upload("Upload an STL model", new File([new Uint8Array(90)], "part.stl"));
    await waitFor(() => expect(notifier.titles()).toEqual(["Upload failed", "Upload failed"]));
    expect(console.warn).toHaveBeenCalledWith("3D model upload failed:", expect.any(Error));
    expect(uploads).toHaveLength(2);
  });

  it("keeps every file uploaded into it, each where the caret is, chosen one at a time or together", async () => {
    installUploadHook(async (_database, file) => ({ key: `key-${file.name}`, url: "", size: file.bytes.length }));
    await openPage();
    const input = () => screen.getByTestId("upload-input") as HTMLInputElement;
    const choose = async (...names: string[]) => {
      await openInsert();
      fireEvent.click(screen.getByRole("menuitem", { name: "Upload a file" }));
      await act(async () => {});
      fireEvent.change(input(), { target: { files: names.map((n) => new File([new Uint8Array([1])], n)) } });
    };
    const files = () => [...document.querySelectorAll('.ProseMirror [data-type="file"]')].map((f) => f.textContent?.replace(/\s*Open$/, "").trim());
    await choose("a.pdf");
    await waitFor(() => expect(files()).toHaveLength(1));
    // In the window the file just added ends up selected, as a click on it selects it.
    const editor = (document.querySelector(".ProseMirror") as HTMLElement & { editor: Editor }).editor;
    let filePos = -1;
    editor.state.doc.descendants((node, pos) => void (node.type.name === "file" && (filePos = pos)));
    act(() => void editor.commands.setNodeSelection(filePos));
    await choose("b.docx");
    await waitFor(() => expect(files()).toHaveLength(2));
    await choose("c.pptx", "d.xlsx");
    await waitFor(() => expect(files()).toHaveLength(4));
    expect(files().map((f) => f?.match(/^\S+\.\w+/)?.[0])).toEqual(["a.pdf", "b.docx", "c.pptx", "d.xlsx"]);
    expect(editorText()).toContain("First finding");
    // The chooser takes the office documents as well as PDF files, several at once.
    expect(input().accept.split(",")).toEqual(expect.arrayContaining([".pdf", ".docx", ".doc", ".pptx", ".ppt", ".xlsx", ".xls", ".odt"]));
    expect(input().multiple).toBe(true);
    await waitFor(() => expect(cloud.calls.some((c) => c.name === "notes:submitSteps")).toBe(true));
  });

  it("presents the page as slides, stepping with buttons and keys and leaving on Escape", async () => {
    snapshot = { version: 3, content: doc(h(1, "Intro"), p("Hello"), h(2, "Findings"), p("Two"), { type: "horizontalRule" }, p("Three")) };
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "Present" }));
    const show = screen.getByRole("dialog", { name: "Presentation: Intro" });
    const slide = () => show.querySelector(".slide")!.getAttribute("aria-label");
    expect(slide()).toBe("Slide 1 of 3");
    expect(within(show).getByRole("button", { name: "Previous slide" }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(within(show).getByRole("button", { name: "Next slide" }));
    expect(slide()).toBe("Slide 2 of 3");
    fireEvent.keyDown(window, { key: "PageDown" });
    expect(slide()).toBe("Slide 3 of 3");
    expect(show.textContent).toContain("Three");
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    expect(slide()).toBe("Slide 2 of 3");
    fireEvent.click(within(show).getByRole("button", { name: "Enter fullscreen" }));
    expect(await within(show).findByRole("button", { name: "Exit fullscreen" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("pasted patent links", () => {
  it.each([
    ["/patent/EP1234567", "EP1234567"],
    ["https://app.zentrova.com/patent/ep1234567a1?cite=claim:2", "EP1234567A1"],
    ["  /patent/US2020123456A1/  ", "US20200123456A1"],
    ["/patent/EP1", null],
    ["see /patent/EP1234567", null],
    ["/paper/W123", null],
    ["/patent/EP1234567/../x", null],
  ])("%s cites %s", (text, number) => expect(pastedPatent(text)).toBe(number));
});

describe("slides", () => {
  it("start at first- and second-level headings and at dividers, empty ones dropped", () => {
    const slides = slidesOf({ type: "doc", content: [{ type: "paragraph" }, h(1, "A"), p("a"), h(3, "sub"), { type: "horizontalRule" }, { type: "horizontalRule" }, h(2, "B")] });
    expect(slides.map((s) => s.map((b) => b.type))).toEqual([["heading", "paragraph", "heading"], ["heading"]]);
  });
});
