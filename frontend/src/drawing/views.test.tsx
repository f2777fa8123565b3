import { createCanvas, type Canvas } from "@napi-rs/canvas";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { Editor, JSONContent } from "@tiptap/core";
import { EditorContent, useEditor } from "@tiptap/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { noteExtensions } from "../documents/schema";
import { installUploadHook } from "../import/upload";
import { LocalRouterProvider } from "../local/hooks";
import { LocalData } from "../local/localData";
import { LocalRouter } from "../local/router";
import { LocalStoreClient } from "../local/storeClient";
import { databaseEntry, installFakeMedia, installFakeStore, lid, type FakeMediaFile } from "../test/fakeStore";
import { DrawingPanel, SCENE_UNREADABLE } from "./DrawingPanel";
import { SAVE_FAILED } from "./save";
import { INK, emptyScene, sceneBytes, sceneOfBytes, type Scene } from "./scene";
import { descriptionInsertItems, descriptionMediaViews } from "./views";

// jsdom has neither pointer events nor a 2d context: pointer events are mouse events with an id, and each
// canvas element paints on a @napi-rs/canvas of its size, so what the editor shows can be read back.
const painted = new WeakMap<HTMLCanvasElement, Canvas>();
beforeAll(() => {
  class TestPointerEvent extends MouseEvent {
    pointerId: number;
    constructor(type: string, init: MouseEventInit & { pointerId?: number } = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
    }
  }
  (window as unknown as { PointerEvent: unknown }).PointerEvent ??= TestPointerEvent;
});
afterEach(() => vi.restoreAllMocks());
function paintOnNapi() {
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    let canvas = painted.get(this);
    if (!canvas || canvas.width !== this.width || canvas.height !== this.height) painted.set(this, (canvas = createCanvas(this.width, this.height)));
    return canvas.getContext("2d") as never;
  });
}
const shown = () => painted.get(screen.getByLabelText("Drawing canvas") as HTMLCanvasElement)!;
const darkAt = (canvas: Canvas, x: number, y: number) => canvas.getContext("2d").getImageData(x, y, 1, 1).data[0] < 160;

const drag = (canvas: HTMLElement, ...points: [number, number][]) => {
  fireEvent.pointerDown(canvas, { clientX: points[0][0], clientY: points[0][1], pointerId: 1 });
  for (const [x, y] of points.slice(1)) fireEvent.pointerMove(canvas, { clientX: x, clientY: y, pointerId: 1 });
  fireEvent.pointerUp(canvas, { pointerId: 1 });
};

const stored: Scene = { ...emptyScene(80, 60), elements: [{ kind: "rectangle", color: INK, stroke: 2, x: 10, y: 10, w: 30, h: 30 }] };

describe("the drawing panel", () => {
  it("opens a stored scene for editing, draws with the chosen tools, undoes and saves the result", async () => {
    paintOnNapi();
    const saves: Scene[] = [];
    const onClose = vi.fn();
    render(<DrawingPanel stored load={async () => sceneBytes(stored)} save={async (s) => void saves.push(s)} onClose={onClose} />);
    const canvas = await screen.findByLabelText("Drawing canvas");
    await waitFor(() => expect(darkAt(shown(), 10, 25)).toBe(true));

    fireEvent.click(screen.getByRole("button", { name: "Line" }));
    expect(screen.getByRole("button", { name: "Line" }).getAttribute("aria-pressed")).toBe("true");
    drag(canvas, [50, 50], [70, 50]);
    fireEvent.click(screen.getByRole("button", { name: "Ellipse" }));
    drag(canvas, [45, 5], [75, 25]);
    await waitFor(() => expect(darkAt(shown(), 60, 50) && darkAt(shown(), 45, 15)).toBe(true));
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    await waitFor(() => expect(darkAt(shown(), 45, 15)).toBe(false));

    fireEvent.click(screen.getByRole("button", { name: "Text" }));
    fireEvent.pointerDown(canvas, { clientX: 12, clientY: 40 });
    const box = screen.getByRole("textbox", { name: "Text" });
    fireEvent.change(box, { target: { value: "Hinge 12" } });
    fireEvent.keyDown(box, { key: "Enter" });

    fireEvent.click(screen.getByRole("button", { name: "Save drawing" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(saves[0].elements.map((e) => e.kind)).toEqual(["rectangle", "line", "text"]);
    expect(saves[0].elements[2]).toMatchObject({ text: "Hinge 12", x: 12 });
  });

  it("erases with the eraser", async () => {
    paintOnNapi();
    const saves: Scene[] = [];
    render(<DrawingPanel stored load={async () => sceneBytes(stored)} save={async (s) => void saves.push(s)} onClose={() => {}} />);
    const canvas = await screen.findByLabelText("Drawing canvas");
    fireEvent.click(screen.getByRole("button", { name: "Eraser" }));
    drag(canvas, [40, 20]);
    await waitFor(() => expect(darkAt(shown(), 10, 25)).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "Save drawing" }));
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0].elements).toEqual([]);
  });

  it("says when saving failed and keeps the drawing open to retry", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    let fail = true;
    const onClose = vi.fn();
    const save = vi.fn(async () => {
      if (fail) throw new Error("offline");
    });
    render(<DrawingPanel stored={false} load={async () => null} save={save} onClose={onClose} />);
    drag(screen.getByLabelText("Drawing canvas"), [5, 5], [30, 30]);
    fireEvent.click(screen.getByRole("button", { name: "Save drawing" }));
    expect((await screen.findByRole("alert")).textContent).toBe(SAVE_FAILED);
    expect(onClose).not.toHaveBeenCalled();
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Save drawing" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(save).toHaveBeenLastCalledWith(expect.objectContaining({ elements: [expect.objectContaining({ kind: "pen" })] }));
  });

  it.each<[string, () => Promise<Uint8Array | null>]>([
    ["a scene with an unknown element", async () => new TextEncoder().encode(JSON.stringify({ ...stored, elements: [{ kind: "script", color: INK }] }))],
    ["a missing file", async () => null],
    ["a failed read", async () => Promise.reject(new Error("gone"))],
  ])("refuses %s and draws nothing", async (_name, load) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, "getContext");
    render(<DrawingPanel stored load={load} save={async () => {}} onClose={() => {}} />);
    expect((await screen.findByRole("alert")).textContent).toBe(SCENE_UNREADABLE);
    await act(async () => {});
    expect(screen.queryByLabelText("Drawing canvas")).toBeNull();
    expect(getContext).not.toHaveBeenCalled();
  });
});

describe("a drawing in a product description", () => {
  const DB = lid("d1");
  let files: Map<string, FakeMediaFile>;
  let data: LocalData;
  let editor: Editor | null = null;

  beforeEach(async () => {
    const store = installFakeStore();
    store.databases.push(databaseEntry(DB));
    files = installFakeMedia(store);
    let next = 1;
    installUploadHook(async (database, file) => {
      const key = `up${next++}`;
      files.set(`${database} ${key}`, { name: file.name, mime: file.type, bytes: file.bytes });
      return { key, url: "", size: file.bytes.length };
    });
    data = new LocalData(new LocalStoreClient());
    await data.start();
    // jsdom has no object addresses; the preview only needs one to show.
    vi.stubGlobal("URL", Object.assign(class extends URL {}, { createObjectURL: () => "blob:preview", revokeObjectURL: () => {} }));
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  });
  afterEach(() => {
    // The views let go of their addresses as they unmount, which must happen while the stand-in is there.
    cleanup();
    vi.unstubAllGlobals();
    data.stop();
  });

  function Description({ content }: { content: JSONContent }) {
    const made = useEditor({ extensions: descriptionMediaViews(noteExtensions(), DB, { createCanvas }), content });
    editor = made;
    return <EditorContent editor={made} />;
  }
  const open = (content: JSONContent) => {
    const local = new LocalRouter(data);
    const cloud = new FakeCloud();
    local.attachCloud(cloud);
    render(
      <LocalRouterProvider router={local} cloud={cloud}>
        <Description content={content} />
      </LocalRouterProvider>,
    );
  };
  const drawingAttrs = () => editor!.getJSON().content!.find((n) => n.type === "drawing")!.attrs!;

  it("reopens the stored scene, and saving stores a new scene and preview that the node points at", async () => {
    files.set(`${DB} s1`, { name: "Hinge.json", mime: "application/json", bytes: sceneBytes(stored) });
    open({ type: "doc", content: [{ type: "drawing", attrs: { scene: "s1", preview: "p1", title: "Hinge", width: 80 } }] });
    fireEvent.click(await screen.findByRole("button", { name: "Edit drawing" }));
    const canvas = await screen.findByLabelText("Drawing canvas");
    expect(canvas.getAttribute("data-elements")).toBe("1");
    fireEvent.click(screen.getByRole("button", { name: "Arrow" }));
    drag(canvas, [5, 50], [60, 50]);
    fireEvent.click(screen.getByRole("button", { name: "Save drawing" }));
    await waitFor(() => expect(drawingAttrs().scene).toBe("up1"));
    expect(drawingAttrs()).toMatchObject({ scene: "up1", preview: "up2", title: "Hinge", width: 80 });
    expect(sceneOfBytes(files.get(`${DB} up1`)!.bytes)?.elements.map((e) => e.kind)).toEqual(["rectangle", "arrow"]);
    expect(files.get(`${DB} up2`)!.mime).toBe("image/png");
    expect(await screen.findByRole("img", { name: "Hinge" })).toBeTruthy();
  });

  it("opens a new drawing at once, and refuses to draw a stored scene that does not read", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    files.set(`${DB} bad`, { name: "x.json", mime: "application/json", bytes: new TextEncoder().encode(JSON.stringify({ ...stored, elements: Array(50_001).fill(stored.elements[0]) })) });
    open({ type: "doc", content: [{ type: "drawing", attrs: { title: "New" } }, { type: "drawing", attrs: { scene: "bad", title: "Old" } }] });
    expect(await screen.findByLabelText("Drawing canvas")).toBeTruthy();
    const edits = screen.getAllByRole("button", { name: "Edit drawing" });
    expect(edits).toHaveLength(1);
    fireEvent.click(edits[0]);
    expect((await screen.findByRole("alert")).textContent).toBe(SCENE_UNREADABLE);
    expect(screen.getAllByLabelText("Drawing canvas")).toHaveLength(1);
  });

  it("inserts from the menu a drawing that opens for drawing and a structure that asks for its SMILES", async () => {
    open({ type: "doc", content: [{ type: "paragraph" }] });
    await waitFor(() => expect(editor).toBeTruthy());
    const items = descriptionInsertItems();
    expect(items.map((i) => [i.section, i.label])).toEqual([
      ["Media", "Drawing"],
      ["Media", "Chemical structure"],
    ]);
    await act(async () => void (await items[0].run(editor!)));
    expect(await screen.findByLabelText("Drawing canvas")).toBeTruthy();
    // The inserted node is selected; the next insertion goes into a paragraph after it, as typing on would.
    await act(async () => {
      editor!.chain().insertContentAt(editor!.state.doc.content.size, { type: "paragraph" }).focus("end").run();
      await items[1].run(editor!);
    });
    expect(editor!.getJSON().content!.map((n) => n.type)).toEqual(["drawing", "molecule"]);
    fireEvent.change(screen.getByRole("textbox", { name: "SMILES" }), { target: { value: " CCO " } });
    fireEvent.click(screen.getByRole("button", { name: "Draw structure" }));
    expect(editor!.getJSON().content!.find((n) => n.type === "molecule")!.attrs!.smiles).toBe("CCO");
    expect(await screen.findByRole("img", { name: "Structure of CCO" })).toBeTruthy();
  });
});
