// @vitest-environment node
import { describe, expect, it } from "vitest";
import { buildComponents, buildRuns, isAnalysable, MAX_COMPONENTS, MAX_RUNS, resolveDpi } from "./bilevel";

/** Packs rows of "#" (ink) and "." as photometric 0 (1 = black), or inverted for photometric 1. */
function pack(rows: string[], photometric = 0): { data: Uint8Array; width: number; height: number } {
  const width = rows[0].length;
  const stride = Math.ceil(width / 8);
  // Padding bits are set to ink, which the runs must ignore.
  const data = new Uint8Array(stride * rows.length).fill(photometric === 1 ? 0x00 : 0xff);
  rows.forEach((row, y) => {
    for (let x = 0; x < stride * 8; x++) {
      const ink = x < width && row[x] === "#";
      const bit = photometric === 1 ? !ink : ink;
      if (x < width) {
        if (bit) data[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
        else data[y * stride + (x >> 3)] &= ~(0x80 >> (x & 7));
      }
    }
  });
  return { data, width, height: rows.length };
}

describe("image rules", () => {
  it.each([
    [undefined, 300],
    [Number.NaN, 300],
    [Infinity, 300],
    [49.9, 300],
    [50, 50],
    [200, 200],
    [600, 600],
    [2400, 2400],
    [2401, 300],
  ])("XResolution %s is read as %s dpi", (value, dpi) => {
    expect(resolveDpi(value)).toBe(dpi);
  });

  it.each([
    ["bilevel with exactly enough bytes", 1, 1, 10, 3, 6, true],
    ["one byte short", 1, 1, 10, 3, 5, false],
    ["8 bits per sample", 8, 1, 10, 3, 30, false],
    ["three samples per pixel", 1, 3, 10, 3, 6, false],
    ["no pixels", 1, 1, 0, 3, 6, false],
  ])("%s", (_, bits, samples, width, height, bytes, ok) => {
    expect(isAnalysable(bits, samples, width, height, bytes)).toBe(ok);
  });
});

describe("runs and components", () => {
  const rows = [
    "#..#....##",
    "#..#......",
    "####...#.#",
    "........##",
  ];

  it.each([0, 1])("reads the same runs at photometric %i and ignores row padding", (photometric) => {
    const { data, width, height } = pack(rows, photometric);
    const runs = buildRuns(data, width, height, photometric)!;
    const list = Array.from({ length: runs.count }, (_, i) => [runs.rows[i], runs.starts[i], runs.ends[i]]);
    expect(list).toEqual([
      [0, 0, 1], [0, 3, 4], [0, 8, 10],
      [1, 0, 1], [1, 3, 4],
      [2, 0, 4], [2, 7, 8], [2, 9, 10],
      [3, 8, 10],
    ]);
    expect(Array.from(runs.rowStart)).toEqual([0, 3, 5, 8, 9]);
  });

  it("joins overlapping runs of adjacent rows, numbering components by their first run", () => {
    const { data, width, height } = pack(rows);
    const components = buildComponents(buildRuns(data, width, height, 0)!)!;
    // The U's two arms are one component once its bottom joins them; pixels touching only at a corner are not.
    expect(components.count).toBe(4);
    expect(Array.from(components.ofRun)).toEqual([0, 0, 1, 0, 0, 0, 2, 3, 3]);
    const box = (c: number) => [components.x1[c], components.y1[c], components.x2[c], components.y2[c]];
    expect([0, 1, 2, 3].map(box)).toEqual([[0, 0, 4, 3], [8, 0, 10, 1], [7, 2, 8, 3], [8, 2, 10, 4]]);
    expect(Array.from(components.area)).toEqual([8, 2, 1, 3]);
    expect(Array.from(components.multiRunRows)).toEqual([2, 0, 0, 0]);
  });

  it("gives up past the run and component limits", () => {
    // Every other pixel inked: width / 2 runs a row, each its own component on a row of its own.
    const width = 4000;
    const stride = width / 8;
    const rowsFor = (runs: number) => Math.ceil(runs / (width / 2));
    const dots = (height: number, everyOtherRow: boolean) => {
      const data = new Uint8Array(stride * height);
      for (let y = 0; y < height; y += everyOtherRow ? 2 : 1) data.fill(0xaa, y * stride, (y + 1) * stride);
      return data;
    };
    const atRunLimit = rowsFor(MAX_RUNS);
    expect(buildRuns(dots(atRunLimit, false), width, atRunLimit, 0)?.count).toBe(MAX_RUNS);
    expect(buildRuns(dots(atRunLimit + 1, false), width, atRunLimit + 1, 0)).toBeNull();

    const componentRows = 2 * rowsFor(MAX_COMPONENTS);
    const runs = (height: number) => buildRuns(dots(height, true), width, height, 0)!;
    expect(buildComponents(runs(componentRows))?.count).toBe(MAX_COMPONENTS);
    expect(buildComponents(runs(componentRows + 2))).toBeNull();
  });
});
