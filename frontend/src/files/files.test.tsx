import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { installLocalSyncSources, LocalSyncSources } from "../documents/sources";
import { LocalStoreClient } from "../local/storeClient";
import { installUploadHook } from "../import/upload";
import { layoutKey, markdownKey, type LayoutSidecar, type MarkdownSidecar } from "../import/types";
import { useSessionStatusStore } from "../session/status";
import { databaseEntry, installFakeMedia, installFakeStore, lid, type FakeMediaFile, type FakeStore } from "../test/fakeStore";
import { renderViews } from "../test/viewHarness";
import { extractionBoard, type ExtractionRequest } from "../import/extractionBoard";
import { pagesOf, readingLook, readingOf } from "./reading";

// "Read again" hands the file to the page's extraction queue; here the queue only takes the request, and the
// test plays what the queue reports on its board.
const queued = vi.hoisted(() => [] as ExtractionRequest[]);
vi.mock("../import/localDefaults", () => ({ extractionQueue: () => ({ enqueue: async (request: ExtractionRequest) => void queued.push(request) }) }));

const DB = lid("files");
const json = (value: unknown) => new TextEncoder().encode(JSON.stringify(value));
const DESKTOP = { name: "desktop", version: 1, engine: "mixed" } as const;

let store: FakeStore;
let files: Map<string, FakeMediaFile>;
let cloud: FakeCloud;

function put(key: string, name: string, mime: string, layout?: LayoutSidecar, markdown?: MarkdownSidecar) {
  files.set(`${DB} ${key}`, { name, mime, bytes: new Uint8Array([1, 2, 3]) });
  if (layout) files.set(`${DB} ${layoutKey(key)}`, { name: layoutKey(key), mime: "application/json", bytes: json(layout) });
  if (markdown) files.set(`${DB} ${markdownKey(key)}`, { name: markdownKey(key), mime: "application/json", bytes: json(markdown) });
}

const READ_LAYOUT: LayoutSidecar = {
  pages: [
    { pageNumber: 1, width: 612, height: 792, engine: "pdfjs-text" },
    { pageNumber: 2, width: 612, height: 792, error: "Text recognition is not available on this device." } as LayoutSidecar["pages"][number],
  ],
  paragraphs: [],
  extractor: DESKTOP,
};
const READ_MARKDOWN: MarkdownSidecar = { pages: [{ page: 1, markdown: "# Cooling plate\n\n| Part | Use |\n| --- | --- |\n| Plate | Coolant |\n" }], extractor: DESKTOP };

beforeEach(() => {
  store = installFakeStore();
  store.databases.push(databaseEntry(DB, { name: "Cells" }));
  files = installFakeMedia(store);
  store.answer(DB, "database_get", { _id: DB, name: "Cells", metadata: { local: true } });
  store.answer(DB, "media_meta", ({ key }) => {
    const file = files.get(`${DB} ${key as string}`);
    return file ? { key, name: file.name, mime: file.mime, size: file.bytes.length, createdAt: 1 } : null;
  });
  cloud = new FakeCloud();
  useSessionStatusStore.setState({ status: "signedIn" });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  queued.length = 0;
});
afterEach(() => {
  installLocalSyncSources(null);
  vi.restoreAllMocks();
});

describe("the database's files", () => {
  it("lists each file with its reading, says why one failed, offers to read it again, and adds office files too", async () => {
    put("good", "good.pdf", "application/pdf", READ_LAYOUT, READ_MARKDOWN);
    put("garbage", "garbage.pdf", "application/pdf", { pages: [], paragraphs: [], failure: "Could not read garbage.pdf. It is not a PDF file." });
    put("plate", "plate.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    put("video", "clip.mp4", "video/mp4");
    const uploaded: string[] = [];
    installUploadHook(async (_db, file) => {
      uploaded.push(file.name);
      put(`up-${file.name}`, file.name, file.type);
      return { key: `up-${file.name}`, url: "", size: file.bytes.length };
    });
    const { location } = await renderViews(`/cells-${DB}?p=files`, cloud);
    const table = await screen.findByRole("table");
    const row = async (name: string) => (await within(table).findByRole("button", { name })).closest("tr")!;
    const reading = async (name: string) => within(await row(name)).getByRole("status").textContent;
    await waitFor(async () => expect(await reading("good.pdf")).toBe("Read 1 page could not be read"));
    await waitFor(async () => expect(await reading("garbage.pdf")).toBe("Could not be read Could not read garbage.pdf. It is not a PDF file."));
    await waitFor(async () => expect(await reading("plate.docx")).toBe("Not read yet"));
    expect((await row("garbage.pdf")).dataset.reading).toBe("failed");
    expect((await row("clip.mp4")).textContent).toContain("Not read (kept as it is)");
    within(await row("garbage.pdf")).getByRole("button", { name: "Read again" });
    expect(within(await row("good.pdf")).queryByRole("button", { name: "Read again" })).toBeNull();

    const input = screen.getByTestId("add-files-input") as HTMLInputElement;
    expect(input.multiple).toBe(true);
    expect(input.accept.split(",")).toEqual(expect.arrayContaining([".pdf", ".docx", ".doc", ".pptx", ".ppt", ".xlsx", ".xls", ".odt", ".ods", ".rtf", ".epub", ".csv"]));
    fireEvent.change(input, { target: { files: [new File([new Uint8Array([1])], "deck.pptx"), new File([new Uint8Array([2])], "sheet.xls")] } });
    await within(table).findByRole("button", { name: "sheet.xls" });
    expect(uploaded).toEqual(["deck.pptx", "sheet.xls"]);

    fireEvent.click(await within(table).findByRole("button", { name: "good.pdf" }));
    expect(location()).toBe(`/cells-${DB}?p=file:good`);
  });
});

describe("removing a file from the database", () => {
  it("asks first, takes the file with what was read from it, and leaves the others", async () => {
    put("good", "good.pdf", "application/pdf", READ_LAYOUT, READ_MARKDOWN);
    put("empty", "empty.pdf", "application/pdf", { pages: [], paragraphs: [], failure: "The file is empty." });
    await renderViews(`/cells-${DB}?p=files`, cloud);
    const table = await screen.findByRole("table");
    const row = (name: string) => within(table).queryByRole("button", { name })?.closest("tr") ?? null;
    await waitFor(() => expect(row("empty.pdf")?.dataset.reading).toBe("failed"));
    fireEvent.click(within(row("empty.pdf")!).getByRole("button", { name: "Remove empty.pdf" }));
    const dialog = await screen.findByRole("alertdialog", { name: "Remove empty.pdf?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(store.bridge.namesCalled("local_media_delete")).toEqual([]);

    fireEvent.click(within(row("empty.pdf")!).getByRole("button", { name: "Remove empty.pdf" }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(row("empty.pdf")).toBeNull());
    expect(store.bridge.namesCalled("local_media_delete")).toEqual([{ db: DB, key: "empty" }]);
    expect([...files.keys()].sort()).toEqual([`${DB} good`, `${DB} ${layoutKey("good")}`, `${DB} ${markdownKey("good")}`]);
    expect(row("good.pdf")).not.toBeNull();
  });
});

describe("a file's page", () => {
  it("shows each page's markdown with its headings and tables, and which pages failed and why", async () => {
    put("good", "good.pdf", "application/pdf", READ_LAYOUT, READ_MARKDOWN);
    await renderViews(`/cells-${DB}?p=file:good`, cloud);
    const page1 = await screen.findByRole("region", { name: "Page 1" });
    expect(within(page1).getByText("Page 1 · Text layer")).toBeTruthy();
    expect(within(page1).getByRole("heading", { name: "Cooling plate" })).toBeTruthy();
    expect(within(within(page1).getByRole("table")).getAllByRole("cell").map((c) => c.textContent)).toEqual(["Plate", "Coolant"]);
    const page2 = screen.getByRole("region", { name: "Page 2" });
    expect(within(page2).getByText("Page 2 · Not read: Text recognition is not available on this device.")).toBeTruthy();
    expect(within(screen.getByRole("list", { name: "Pages not read" })).getByText("Page 2: Text recognition is not available on this device.")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("Read 1 page could not be read");
  });

  it("reads a failed file again from its own page, and shows the queue's reading of it", async () => {
    put("cut", "cut.pdf", "application/pdf", { pages: [], paragraphs: [], failure: "Could not read cut.pdf. It is damaged or incomplete." });
    await renderViews(`/cells-${DB}?p=file:cut`, cloud);
    const header = await screen.findByRole("article", { name: "cut.pdf" });
    fireEvent.click(await within(header).findByRole("button", { name: "Read again" }));
    await waitFor(() => expect(queued).toEqual([{ db: DB, key: "cut", name: "cut.pdf", type: "application/pdf" }]));
    act(() => extractionBoard().set(queued[0], { state: "reading" }));
    expect(within(header).getByRole("status").textContent).toBe("Reading…");
    // While the queue holds it, it is neither queued twice nor removed under the reader.
    expect(within(header).queryByRole("button", { name: "Read again" })).toBeNull();
    expect((within(header).getByRole("button", { name: "Remove cut.pdf" }) as HTMLButtonElement).disabled).toBe(true);
    act(() => extractionBoard().set(queued[0], { state: "failed", error: "Could not read cut.pdf. It is damaged or incomplete." }));
    await within(header).findByRole("button", { name: "Read again" });
    expect(within(header).getByRole("status").textContent).toBe("Could not be read Could not read cut.pdf. It is damaged or incomplete.");
  });

  it("removes the file from its own page after asking, and goes back to the file list without it", async () => {
    put("good", "good.pdf", "application/pdf", READ_LAYOUT, READ_MARKDOWN);
    put("cut", "cut.pdf", "application/pdf", { pages: [], paragraphs: [], failure: "Could not read cut.pdf." });
    const { location } = await renderViews(`/cells-${DB}?p=file:cut`, cloud);
    const article = await screen.findByRole("article", { name: "cut.pdf" });
    fireEvent.click(await within(article).findByRole("button", { name: "Remove cut.pdf" }));
    fireEvent.click(within(await screen.findByRole("alertdialog", { name: "Remove cut.pdf?" })).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(location()).toBe(`/${DB}?p=files`));
    expect(store.bridge.namesCalled("local_media_delete")).toEqual([{ db: DB, key: "cut" }]);
    const table = await screen.findByRole("table");
    await within(table).findByRole("button", { name: "good.pdf" });
    expect(within(table).queryByRole("button", { name: "cut.pdf" })).toBeNull();
    expect([...files.keys()].some((k) => k.startsWith(`${DB} cut`))).toBe(false);
  });

  it("says why a file could not be read at all", async () => {
    put("empty", "empty.pdf", "application/pdf", { pages: [], paragraphs: [], failure: "The file is empty." });
    await renderViews(`/cells-${DB}?p=file:empty`, cloud);
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Could not be read The file is empty."));
  });
});

describe("a file in a note", () => {
  it("says why it could not be read, and can be taken out of the note", async () => {
    put("garbage", "garbage.pdf", "application/pdf", { pages: [], paragraphs: [], failure: "Could not read garbage.pdf." });
    put("good", "good.pdf", "application/pdf", READ_LAYOUT, READ_MARKDOWN);
    store.answer(DB, "pages_by_db", [{ _id: "p1", name: "Intro", type: "note", order: 1, database: DB }]);
    const file = (key: string, name: string) => ({ type: "file", attrs: { key, name, mime: "application/pdf", size: 3 } });
    // The third was taken out of the database after the note named it.
    store.notes.put("p1", 2, { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Sources" }] }, file("garbage", "garbage.pdf"), file("good", "good.pdf"), file("gone", "gone.pdf")] });
    installLocalSyncSources(new LocalSyncSources(new LocalStoreClient(), (id) => (id === "p1" ? DB : null)));
    const { location } = await renderViews(`/cells-${DB}?p=p1`, cloud);
    const nodes = () => [...document.querySelectorAll('.ProseMirror [data-type="file"]')] as HTMLElement[];
    await waitFor(() => expect(nodes().map((n) => n.dataset.reading)).toEqual(["failed", "read", "missing"]));
    expect(within(nodes()[0]).getByRole("status").textContent).toBe("Could not be read Could not read garbage.pdf.");
    expect(within(nodes()[2]).getByRole("status").textContent).toBe("Missing The file is no longer in the database.");
    expect(within(nodes()[2]).queryByRole("button", { name: "Show pages" })).toBeNull();
    fireEvent.click(within(nodes()[0]).getByRole("button", { name: "Remove from the note" }));
    await waitFor(() => expect(nodes().map((n) => n.dataset.reading)).toEqual(["read", "missing"]));
    expect(document.querySelector(".ProseMirror")!.textContent).toContain("Sources");
    fireEvent.click(within(nodes()[0]).getByRole("button", { name: "Show pages" }));
    expect(location()).toBe(`/${DB}?p=file:good`);
  });
});

describe("a reading", () => {
  it.each([
    { layout: null, live: undefined, expected: { state: "unread" } },
    { layout: null, live: undefined, present: false, expected: { state: "missing" } },
    { layout: null, live: { state: "reading" as const }, expected: { state: "reading" } },
    { layout: READ_LAYOUT, live: undefined, expected: { state: "read", failedPages: 1 } },
    { layout: { pages: [], paragraphs: [], failure: "Could not read x.pdf." }, live: undefined, expected: { state: "failed", error: "Could not read x.pdf.", failedPages: 0 } },
    // A live failure is newer than what the sidecar says; a half-read sidecar is a file not read yet.
    { layout: READ_LAYOUT, live: { state: "failed" as const, error: "Reading x.pdf stopped responding." }, expected: { state: "failed", error: "Reading x.pdf stopped responding.", failedPages: 1, pageError: "Text recognition is not available on this device." } },
    { layout: { pages: [{ pageNumber: 1, width: 1, height: 1 }], paragraphs: [], pageErrors: [] }, live: undefined, expected: { state: "unread" } },
  ])("$layout.failure $live.state: $expected.state", ({ layout, live, present, expected }) => expect(readingOf(layout as LayoutSidecar | null, live, present)).toEqual(expected));

  it("says why a file failed by what its pages failed on, when they all failed on one thing", () => {
    const layout = { pages: [{ pageNumber: 1, width: 1, height: 1, error: "Text recognition is not available on this device." }], paragraphs: [], failure: "Extraction failed for 1 of 1 pages" } as unknown as LayoutSidecar;
    expect(readingLook(readingOf(layout, undefined))).toEqual({ label: "Could not be read", tone: "destructive", detail: "1 page could not be read. Text recognition is not available on this device." });
  });

  it("of a document without pages is its markdown pages", () => {
    expect(pagesOf({ pages: [{ pageNumber: 1, width: 0, height: 0 }], paragraphs: [], source: "text", extractor: { name: "desktop", version: 1, engine: "paperloom" } }, { pages: [{ page: 2, markdown: "b" }, { page: 1, markdown: "a" }] })).toEqual([
      { page: 1, width: 0, height: 0, markdown: "a" },
      { page: 2, width: 0, height: 0, markdown: "b" },
    ]);
  });
});
