// @vitest-environment node
import { describe, expect, it } from "vitest";
import { clampGeometry, initialGeometry } from "./FloatingWindow";

const screen = { width: 1024, height: 700 };

describe("floating window geometry", () => {
  it.each([
    ["stays as it is inside", { x: 100, y: 100, width: 400, height: 400 }, { x: 100, y: 100, width: 400, height: 400 }],
    ["is pulled back from the right and bottom", { x: 900, y: 600, width: 400, height: 400 }, { x: 616, y: 292, width: 400, height: 400 }],
    ["cannot go above the title bar or off the left", { x: -50, y: 0, width: 400, height: 400 }, { x: 8, y: 48, width: 400, height: 400 }],
    ["keeps its minimum size", { x: 10, y: 60, width: 100, height: 50 }, { x: 10, y: 60, width: 320, height: 240 }],
    ["shrinks to fit a small window", { x: 0, y: 0, width: 3000, height: 3000 }, { x: 8, y: 48, width: 1008, height: 644 }],
  ])("%s", (_, geometry, expected) => {
    expect(clampGeometry(geometry, screen, 40)).toEqual(expected);
  });

  it("opens windows by the right edge, each later one offset so none hides another, all on screen", () => {
    for (const size of [screen, { width: 1920, height: 1200 }]) {
      const placed = [0, 1, 2].map((i) => initialGeometry(i, size, 40));
      for (const g of placed) expect(clampGeometry(g, size, 40)).toEqual(g);
      expect(new Set(placed.map((g) => `${g.x},${g.y}`)).size).toBe(3);
      expect(placed[0].x + placed[0].width).toBeGreaterThan(size.width - 40);
      // The page's header row (its name, undo and redo) stays uncovered.
      expect(Math.min(...placed.map((g) => g.y))).toBeGreaterThanOrEqual(40 + 56);
    }
  });
});
