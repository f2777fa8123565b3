// @vitest-environment node
import { createCanvas, type Canvas } from "@napi-rs/canvas";
import { describe, expect, it } from "vitest";
import { edit, startEditing, type EditAction, type Tool } from "./edit";
import { drawScene, elementAt, scenePng, type Ink } from "./render";
import { saveDrawing } from "./save";
import { INK, MAX_ELEMENTS, emptyScene, readScene, sceneOfBytes, type DrawElement, type Scene } from "./scene";

const scene = (elements: unknown[], extra: Record<string, unknown> = {}) => ({ type: "zentrova-drawing", version: 1, width: 40, height: 40, elements, ...extra });
const line = { kind: "line", color: INK, stroke: 2, from: [0, 0], to: [10, 10] };

describe("reading a scene", () => {
  it.each<[string, unknown, boolean]>([
    ["a scene of every kind", scene([line, { ...line, kind: "arrow" }, { kind: "pen", color: INK, stroke: 2, points: [[1, 1], [2, 3]] }, { kind: "rectangle", color: INK, stroke: 1, x: 1, y: 1, w: 5, h: 5 }, { kind: "ellipse", color: INK, stroke: 1, x: 1, y: 1, w: 5, h: 0 }, { kind: "text", color: INK, x: 1, y: 9, size: 12, text: "<b>x</b>" }]), true],
    ["exactly the most elements", scene(Array(MAX_ELEMENTS).fill(line)), true],
    ["one element too many", scene(Array(MAX_ELEMENTS + 1).fill(line)), false],
    ["an unknown kind", scene([{ ...line, kind: "image", src: "https://x.test/a.png" }]), false],
    ["a NaN coordinate", scene([{ ...line, from: [NaN, 0] }]), false],
    ["an infinite size", scene([{ kind: "rectangle", color: INK, stroke: 1, x: 0, y: 0, w: Infinity, h: 2 }]), false],
    ["an infinite scene width", scene([], { width: Infinity }), false],
    ["a scene larger than a preview may be", scene([], { width: 100_000 }), false],
    ["a number given as text", scene([{ ...line, stroke: "2" }]), false],
    ["a colour that is not #rrggbb", scene([{ ...line, color: "url(javascript:x)" }]), false],
    ["a pen stroke without points", scene([{ kind: "pen", color: INK, stroke: 2, points: [] }]), false],
    ["a point of three numbers", scene([{ ...line, to: [1, 2, 3] }]), false],
    ["no elements list", scene([], { elements: { 0: line } }), false],
    ["another file's JSON", { type: "excalidraw", elements: [] }, false],
    ["null", null, false],
  ])("%s", (_name, json, ok) => {
    expect(readScene(json) !== null).toBe(ok);
  });

  it("keeps only the fields it knows and reads a file's bytes, refusing what JSON makes infinite", () => {
    const read = readScene(scene([{ ...line, onclick: "alert(1)" }], { extra: 1 }));
    expect(read?.elements).toEqual([line]);
    expect(Object.keys(read!)).toEqual(["type", "version", "width", "height", "elements"]);
    const bytes = (text: string) => new TextEncoder().encode(text);
    expect(sceneOfBytes(bytes(JSON.stringify(scene([line]))))?.elements).toHaveLength(1);
    expect(sceneOfBytes(bytes(JSON.stringify(scene([line])).replace('"to":[10,10]', '"to":[1e999,10]')))).toBeNull();
    expect(sceneOfBytes(bytes("{not json"))).toBeNull();
    expect(sceneOfBytes(new Uint8Array([0xff, 0xfe]))).toBeNull();
  });
});

// Whether the pixel at (x, y) carries ink (anything clearly darker than the white ground).
function inkAt(canvas: Canvas, x: number, y: number, reach = 1): boolean {
  const { data } = canvas.getContext("2d").getImageData(x - reach, y - reach, reach * 2 + 1, reach * 2 + 1);
  for (let i = 0; i < data.length; i += 4) if (data[i] < 160) return true;
  return false;
}

function painted(elements: DrawElement[]): Canvas {
  const canvas = createCanvas(60, 60);
  drawScene(canvas.getContext("2d") as unknown as Ink, { ...emptyScene(60, 60), elements });
  return canvas;
}

const ACTIONS = (...points: [number, number][]): EditAction[] => [
  { type: "down", at: points[0] },
  ...points.slice(1).map((at): EditAction => ({ type: "move", at })),
  { type: "up" },
];
const run = (tool: Tool, actions: EditAction[], from: Scene = emptyScene(60, 60)) => actions.reduce(edit, edit(startEditing(from), { type: "tool", tool }));

describe("each tool", () => {
  it.each<[Tool, EditAction[], [number, number][], [number, number][]]>([
    // tool, what the pointer does, where ink must be, where there must be none
    ["pen", ACTIONS([10, 10], [20, 10], [20, 30]), [[15, 10], [20, 25]], [[10, 30], [40, 40]]],
    ["line", ACTIONS([10, 10], [30, 30], [50, 50]), [[30, 30], [48, 48]], [[10, 50], [50, 10]]],
    ["arrow", ACTIONS([10, 30], [50, 30]), [[30, 30], [44, 27], [44, 33]], [[12, 27], [30, 40]]],
    ["rectangle", ACTIONS([50, 50], [10, 10]), [[10, 30], [30, 50], [50, 30]], [[30, 30], [5, 5]]],
    ["ellipse", ACTIONS([10, 10], [50, 50]), [[30, 10], [10, 30], [50, 30]], [[30, 30], [11, 11]]],
    ["text", [{ type: "text", at: [5, 20], text: "WWW" }], [], [[55, 5], [5, 55]]],
  ])("%s leaves its element and ink where it was drawn", (tool, actions, ink, clear) => {
    const state = run(tool, actions);
    expect(state.scene.elements.map((e) => e.kind)).toEqual([tool]);
    expect(state.draft).toBeNull();
    const canvas = painted(state.scene.elements);
    for (const [x, y] of ink) expect(inkAt(canvas, x, y), `ink at ${x},${y}`).toBe(true);
    for (const [x, y] of clear) expect(inkAt(canvas, x, y), `no ink at ${x},${y}`).toBe(false);
    if (tool === "text") {
      // Text is drawn from where its box was opened, its baseline one size lower.
      const { data } = canvas.getContext("2d").getImageData(5, 20, 40, 20);
      expect(data.some((v, i) => i % 4 === 0 && v < 160)).toBe(true);
    }
  });

  it("leaves nothing for a click with a shape tool or for empty text", () => {
    for (const tool of ["line", "arrow", "rectangle", "ellipse"] as const) expect(run(tool, ACTIONS([5, 5])).scene.elements).toEqual([]);
    expect(run("text", [{ type: "text", at: [5, 5], text: "  " }]).scene.elements).toEqual([]);
    // A pen tap is a dot.
    expect(inkAt(painted(run("pen", ACTIONS([30, 30])).scene.elements), 30, 30)).toBe(true);
  });
});

describe("undo and the eraser", () => {
  it("undoes each drawn element in turn, and does nothing with nothing left", () => {
    let state = run("rectangle", ACTIONS([5, 5], [20, 20]));
    state = [...ACTIONS([30, 30], [50, 50])].reduce(edit, edit(state, { type: "tool", tool: "line" }));
    expect(state.scene.elements.map((e) => e.kind)).toEqual(["rectangle", "line"]);
    state = edit(state, { type: "undo" });
    expect(state.scene.elements.map((e) => e.kind)).toEqual(["rectangle"]);
    state = edit(edit(state, { type: "undo" }), { type: "undo" });
    expect(state.scene.elements).toEqual([]);
  });

  it("erases the topmost element it touches, one stroke being one undo step", () => {
    const from = { ...emptyScene(60, 60), elements: [
      { kind: "line", color: INK, stroke: 2, from: [0, 30], to: [60, 30] },
      { kind: "rectangle", color: INK, stroke: 2, x: 10, y: 10, w: 20, h: 40 },
      { kind: "ellipse", color: INK, stroke: 2, x: 40, y: 0, w: 20, h: 20 },
    ] as DrawElement[] };
    // Inside the rectangle but away from its outline erases nothing.
    expect(run("eraser", ACTIONS([20, 20]), from).scene.elements).toHaveLength(3);
    // Where the line passes under the rectangle's left edge, the rectangle, drawn later, is the one touched.
    expect(elementAt(from, [10, 30], 6)).toBe(1);
    // One stroke down the rectangle's edge and over to the ellipse's outline takes both.
    const erased = run("eraser", ACTIONS([10, 45], [40, 10]), from);
    expect(erased.scene.elements.map((e) => e.kind)).toEqual(["line"]);
    expect(edit(erased, { type: "undo" }).scene.elements).toEqual(from.elements);
    expect(elementAt(from, [59, 59], 3)).toBe(-1);
  });
});

describe("saving a drawing", () => {
  const drawn: Scene = { ...emptyScene(30, 20), elements: [{ kind: "line", color: INK, stroke: 2, from: [0, 0], to: [30, 20] }] };

  it("stores the scene file and its PNG preview, which read back as the same drawing", async () => {
    const stored: { database: string; name: string; type: string; bytes: Uint8Array }[] = [];
    const upload = async (database: string, file: { name: string; type: string; bytes: Uint8Array }) => {
      stored.push({ database, ...file });
      return { key: `key${stored.length}`, url: "", size: file.bytes.length };
    };
    const saved = await saveDrawing("db1", drawn, "Hinge", { upload, createCanvas });
    expect(saved).toEqual({ scene: "key1", preview: "key2", width: 30 });
    expect(stored.map((f) => [f.database, f.name, f.type])).toEqual([
      ["db1", "Hinge.json", "application/json"],
      ["db1", "Hinge.png", "image/png"],
    ]);
    expect(sceneOfBytes(stored[0].bytes)).toEqual(drawn);
    expect([...stored[1].bytes.slice(1, 4)].map((c) => String.fromCharCode(c)).join("")).toBe("PNG");
    expect(await scenePng(drawn, createCanvas)).toEqual(stored[1].bytes);
  });

  it("fails when a file cannot be stored, or stores nothing when the preview cannot be drawn", async () => {
    const calls: string[] = [];
    const failing = async (_db: string, file: { name: string }) => {
      calls.push(file.name);
      throw new Error("offline");
    };
    await expect(saveDrawing("db1", drawn, "", { upload: failing, createCanvas })).rejects.toThrow("offline");
    expect(calls).toEqual(["Drawing.json"]);
    const noContext = () => ({ width: 1, height: 1, getContext: () => null });
    await expect(saveDrawing("db1", drawn, "x", { upload: failing, createCanvas: noContext })).rejects.toThrow();
    expect(calls).toEqual(["Drawing.json"]);
  });
});
