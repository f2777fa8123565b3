// @vitest-environment node
import { describe, expect, it } from "vitest";
import { matchLabels, readingCost, type ReadLabel } from "./matching";

// A glyph whose best class is `best` at a low cost, with other classes dearer.
const glyph = (best: string, cost = 0.05, ...others: [string, number][]) => ({ top: [[best, cost], ...others] as [string, number][] });
const label = (box: [number, number, number, number], ...glyphs: ReadLabel["glyphs"]): ReadLabel => ({ box, glyphs });

describe("matching labels to reference signs", () => {
  it("reads a label as the sign its glyphs spell, marks included", () => {
    const l = label([0, 0, 30, 20], glyph("1"), glyph("4"), glyph("a"), { top: [["'", 0]], mark: "'" });
    expect(matchLabels([l], ["12", "14a'"])).toEqual([{ box: [0, 0, 30, 20], sign: "14a'", cost: expect.closeTo(0.0375, 5) }]);
  });

  it("prefers a sign the description names over the glyphs' own best reading", () => {
    // The second glyph looks most like "7", but "1" is kept and 12 is not described; 11 is.
    const l = label([0, 0, 20, 20], glyph("1"), glyph("7", 0.4, ["1", 1.2]));
    expect(matchLabels([l], ["11", "12"]).map((m) => m.sign)).toEqual(["11"]);
  });

  it("leaves a label unread when no sign is cheap enough, or the length differs", () => {
    const dear = label([0, 0, 20, 20], glyph("x"), glyph("y"));
    const short = label([40, 0, 50, 20], glyph("1"));
    expect(matchLabels([dear, short], ["12"])).toEqual([]);
    expect(readingCost(short, "12")).toBe(Infinity);
  });

  it("lets a letter stand for its other case at a price", () => {
    const l = label([0, 0, 20, 20], glyph("1"), glyph("O", 0.1));
    expect(readingCost(l, "1o")).toBeCloseTo((0.05 + 0.8) / 2, 5);
  });

  it("keeps the cheapest of overlapping variants", () => {
    const found = label([0, 0, 20, 20], glyph("1"), glyph("2", 1.5));
    const merged = label([0, 0, 26, 20], glyph("1"), glyph("2", 0.1));
    const elsewhere = label([100, 100, 120, 120], glyph("1"), glyph("4"));
    expect(matchLabels([found, merged, elsewhere], ["12", "14"]).map((m) => [m.sign, m.box[2]])).toEqual([
      ["14", 120],
      ["12", 26],
    ]);
  });

  it("takes the figure reader's reading when it is exactly a sign", () => {
    const l = label([0, 0, 20, 20], glyph("x"), glyph("y"), glyph("z"));
    expect(matchLabels([l], ["12a"], ["12a"])).toEqual([{ box: [0, 0, 20, 20], sign: "12a", cost: 0 }]);
    expect(matchLabels([l], ["12a"], ["13"])).toEqual([]);
  });
});
