// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { drawMesh, paintOrder, readStl, stlPreviewPng, type Context2D, type StlMesh } from "./stl";

type Tri = [number, number, number, number, number, number, number, number, number];

function binary(triangles: Tri[], options: { header?: string; count?: number; extra?: number } = {}): Uint8Array {
  const bytes = new Uint8Array(84 + 50 * triangles.length + (options.extra ?? 0));
  const view = new DataView(bytes.buffer);
  new TextEncoder().encodeInto(options.header ?? "binary model", bytes);
  view.setUint32(80, options.count ?? triangles.length, true);
  triangles.forEach((t, i) => t.forEach((v, k) => view.setFloat32(84 + i * 50 + 12 + k * 4, v, true)));
  return bytes;
}

const ascii = (text: string) => new TextEncoder().encode(text);

// A unit square at height z, as two triangles.
const square = (z: number): Tri[] => [
  [0, 0, z, 1, 0, z, 1, 1, z],
  [0, 0, z, 1, 1, z, 0, 1, z],
];

const mesh = (triangles: Tri[]): StlMesh => ({ triangles: Float32Array.from(triangles.flat()), count: triangles.length });

describe("reading STL", () => {
  it("reads a binary model, also when its header begins with solid", () => {
    for (const header of ["binary model", "solid made by a binary writer"]) {
      const read = readStl(binary(square(2), { header }));
      expect(read.ok && read.mesh.count).toBe(2);
      if (read.ok) expect(Array.from(read.mesh.triangles.slice(0, 9))).toEqual([0, 0, 2, 1, 0, 2, 1, 1, 2]);
    }
  });

  it("reads an ASCII model, fanning a facet of four corners into two triangles", () => {
    const text = `solid part
      facet normal 0 0 1
        outer loop
          vertex 0 0 0
          vertex 1 0 0
          vertex 1 1 0
        endloop
      endfacet
      FACET NORMAL 0 0 1
        OUTER LOOP
          VERTEX 0 0 1e0
          VERTEX 1 0 1
          VERTEX 1 1 1
          VERTEX 0 1 1
        ENDLOOP
      ENDFACET
    endsolid part`;
    const read = readStl(ascii(text));
    expect(read.ok && read.mesh.count).toBe(3);
    if (read.ok) expect(Array.from(read.mesh.triangles.slice(18))).toEqual([0, 0, 1, 1, 1, 1, 0, 1, 1]);
  });

  it.each([
    ["an empty file", new Uint8Array(0), "empty"],
    ["a count larger than the file", binary(square(0), { count: 1_000_000 }), "size-mismatch"],
    ["a count smaller than the file", binary(square(0), { count: 1 }), "size-mismatch"],
    ["a truncated last triangle", binary(square(0)).subarray(0, 84 + 50 + 20), "size-mismatch"],
    ["trailing bytes", binary(square(0), { extra: 3 }), "size-mismatch"],
    ["a binary file with no triangles", binary([]), "no-triangles"],
    ["a NaN corner", binary([[0, 0, 0, NaN, 0, 0, 1, 1, 0]]), "bad-number"],
    ["an infinite corner", binary([[0, 0, 0, Infinity, 0, 0, 1, 1, 0]]), "bad-number"],
    ["an ASCII vertex with a word", ascii("solid s facet normal 0 0 1 outer loop vertex 0 0 zero endloop endfacet endsolid"), "bad-number"],
    ["an ASCII facet with two corners", ascii("solid s facet outer loop vertex 0 0 0 vertex 1 0 0 endloop endfacet endsolid"), "not-stl"],
    ["an unfinished ASCII facet", ascii("solid s facet outer loop vertex 0 0 0 vertex 1 0 0 vertex 1 1 0"), "not-stl"],
    ["ASCII without facets", ascii("solid s endsolid s"), "not-stl"],
    ["other text", ascii("hello"), "not-stl"],
  ])("refuses %s", (_, bytes, problem) => {
    const read = readStl(bytes);
    expect(read.ok ? "read" : read.problem).toBe(problem);
  });
});

describe("drawing", () => {
  it("paints the nearer of two stacked squares last, fitted and centred in the picture", () => {
    const painted = paintOrder(mesh([...square(5), ...square(0)]), 200, 100);
    expect(painted).toHaveLength(4);
    // Seen from above, the square at height 5 is nearer than the one at 0.
    expect(painted.slice(2).every((p) => p.depth > painted[0].depth && p.depth > painted[1].depth)).toBe(true);
    const xs = painted.flatMap((p) => [p.points[0], p.points[2], p.points[4]]);
    const ys = painted.flatMap((p) => [p.points[1], p.points[3], p.points[5]]);
    const [minX, maxX, minY, maxY] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    expect(minX).toBeGreaterThanOrEqual(0);
    expect(maxX).toBeLessThanOrEqual(200);
    expect(minY).toBeGreaterThanOrEqual(100 * 0.08 - 1e-9);
    expect(maxY).toBeLessThanOrEqual(100 * 0.92 + 1e-9);
    expect((minX + maxX) / 2).toBeCloseTo(100);
    expect((minY + maxY) / 2).toBeCloseTo(50);
    // Parallel faces are shaded alike, whatever their winding.
    expect(new Set(painted.map((p) => p.shade.toFixed(6))).size).toBe(1);
  });

  it("leaves out faces without area and shades faces by their angle to the light", () => {
    const wall: Tri = [0, 0, 0, 1, 0, 0, 1, 0, 1];
    const painted = paintOrder(mesh([[0, 0, 0, 1, 1, 1, 2, 2, 2], square(0)[0], wall]), 64, 64);
    expect(painted).toHaveLength(2);
    expect(painted[0].shade).not.toBeCloseTo(painted[1].shade);
    for (const p of painted) expect(p.shade).toBeGreaterThan(0.29), expect(p.shade).toBeLessThanOrEqual(1);
  });

  it("draws each face filled, on a background covering the canvas", () => {
    const calls: string[] = [];
    const context = new Proxy({} as Context2D, {
      get: (target, name: string) => (name in target ? target[name as keyof Context2D] : (...args: unknown[]) => void calls.push(`${name}(${args.join(",")})`)),
      set: (target, name: string, value) => ((target as unknown as Record<string, unknown>)[name] = value) !== undefined,
    });
    drawMesh(context, mesh(square(0)), 40, 30);
    expect(calls[0]).toBe("fillRect(0,0,40,30)");
    expect(calls.filter((c) => c === "fill()")).toHaveLength(2);
    expect(context.fillStyle).toMatch(/^rgb\(\d+, \d+, \d+\)$/);
  });
});

describe("the PNG preview", () => {
  const fakeCanvas = () => {
    const canvas = {
      width: 0,
      height: 0,
      getContext: vi.fn(() => new Proxy({}, { get: () => () => {}, set: () => true })),
      toDataURL: () => `data:image/png;base64,${btoa("\x89PNG")}`,
    };
    return canvas;
  };

  it("renders a model that reads", async () => {
    const canvas = fakeCanvas();
    const preview = await stlPreviewPng(binary(square(1)), 128, () => canvas as unknown as HTMLCanvasElement);
    expect(preview.ok && Array.from(preview.png)).toEqual([0x89, 0x50, 0x4e, 0x47]);
    expect(canvas.getContext).toHaveBeenCalledWith("2d");
  });

  it("refuses a binary file whose count disagrees with its size without drawing", async () => {
    const canvas = fakeCanvas();
    const preview = await stlPreviewPng(binary(square(1), { count: 3 }), 128, () => canvas as unknown as HTMLCanvasElement);
    expect(preview).toEqual({ ok: false, message: "The STL file's triangle count does not match its size." });
    expect(canvas.getContext).not.toHaveBeenCalled();
  });
});
