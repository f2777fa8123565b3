// @vitest-environment node
import { describe, expect, it } from "vitest";
import { keepOwnedSpans, ocrImageSize, ocrLanguages, ocrStripHeight, screenshotChunks, stripPlan } from "./ocrPlan";
import type { TextSpan } from "./types";

describe("ocrStripHeight", () => {
  it.each([
    [undefined, 4096],
    [8192, 4096],
    [2000, 2000],
    [0, 4096],
  ])("engine maximum %s gives %i", (engineMax, expected) => {
    expect(ocrStripHeight(engineMax)).toBe(expected);
  });
});

describe("stripPlan", () => {
  it.each([
    { height: 2000, strip: 4096, tops: [0], bottoms: [2000] },
    { height: 4096, strip: 4096, tops: [0], bottoms: [4096] },
    { height: 10000, strip: 4096, tops: [0, 3840, 7680], bottoms: [4096, 7936, 10000] },
    { height: 4097, strip: 4096, tops: [0, 3840], bottoms: [4096, 4097] },
  ])("$height px in strips of $strip", ({ height, strip, tops, bottoms }) => {
    const plan = stripPlan(height, strip);
    expect(plan.map((s) => s.top)).toEqual(tops);
    expect(plan.map((s) => s.bottom)).toEqual(bottoms);
  });

  it("owned ranges meet without gap or overlap, open at the outer ends", () => {
    const plan = stripPlan(10000, 4096);
    expect(plan.map((s) => [s.ownFrom, s.ownTo])).toEqual([
      [-Infinity, 3968],
      [3968, 7808],
      [7808, Infinity],
    ]);
  });

  it("answers no strips for an empty image and refuses a strip no taller than the overlap", () => {
    expect(stripPlan(0, 4096)).toEqual([]);
    expect(stripPlan(Number.NaN, 4096)).toEqual([]);
    expect(() => stripPlan(1000, 256)).toThrow(RangeError);
  });
});

describe("keepOwnedSpans", () => {
  const span = (text: string, y: number, height = 20): TextSpan => ({
    text,
    x: 0,
    y,
    width: 100,
    height,
    fontHeight: height,
    angle: 0,
    kind: "word",
  });

  it("counts a line read by two overlapping strips once", () => {
    const plan = stripPlan(10000, 4096);
    // Every line lies where two strips overlap, so both strips read it; the owned ranges pick one.
    const lines = [span("a", 3850), span("b", 3958), span("c", 3959), span("d", 4060), span("e", 7700)];
    const readBy = (i: number) => lines.filter((l) => l.y + l.height <= plan[i].bottom && l.y >= plan[i].top);
    const kept = plan.flatMap((strip, i) => keepOwnedSpans(strip, readBy(i)).map((s) => s.text));
    expect(kept.sort()).toEqual(["a", "b", "c", "d", "e"]);
  });

  it("keeps everything of a single strip, however far out", () => {
    const [only] = stripPlan(2000, 4096);
    expect(keepOwnedSpans(only, [span("up", -500), span("down", 5000)]).map((s) => s.text)).toEqual(["up", "down"]);
  });
});

describe("ocrLanguages", () => {
  it.each([
    ["fr", ["fr-FR", "en-US", "de-DE"]],
    ["en", ["en-US", "de-DE"]],
    ["de-AT", ["de-DE", "en-US"]],
    ["pt_PT", ["pt-BR", "en-US", "de-DE"]],
    ["NL", ["nl-NL", "en-US", "de-DE"]],
    ["ja", ["en-US", "de-DE"]],
    ["", ["en-US", "de-DE"]],
  ])("%j gives %j", (ui, expected) => {
    expect(ocrLanguages(ui)).toEqual(expected);
  });
});

describe("screenshotChunks", () => {
  it.each([
    { height: 3000, scale: 1, chunks: [{ top: 0, height: 3000 }] },
    { height: 5000, scale: 1, chunks: [{ top: 0, height: 5000 }] },
    {
      height: 9000,
      scale: 1,
      chunks: [
        { top: 0, height: 5000 },
        { top: 4200, height: 4800 },
      ],
    },
  ])("$height px high", ({ height, scale, chunks }) => {
    expect(screenshotChunks(1200, height)).toEqual({ scale, chunks });
  });

  it("scales a screenshot down to six chunks when more would be needed", () => {
    const fits = screenshotChunks(1000, 26000);
    expect(fits.scale).toBe(1);
    expect(fits.chunks).toHaveLength(6);

    const plan = screenshotChunks(1000, 52000);
    expect(plan.scale).toBeCloseTo(0.5);
    expect(plan.chunks).toHaveLength(6);
    expect(plan.chunks.map((c) => c.top)).toEqual([0, 4200, 8400, 12600, 16800, 21000]);
    const last = plan.chunks[5];
    expect(last.top + last.height).toBe(26000);
  });

  it.each([
    [1000, 1000, { overlap: 800, maxDim: 500 }, "overlap (800) must be less than maxDim (500)"],
    [0, 10, {}, "dimensions must be positive (got 0x10)"],
    [
      6000,
      100,
      {},
      "width 6000 exceeds maxDim 5000; horizontal chunking is not supported. Screenshots are expected to be width-bounded by the browser viewport.",
    ],
  ])("refuses %ix%i %j", (width, height, opts, message) => {
    expect(() => screenshotChunks(width, height, opts)).toThrow(new Error(message));
  });
});

describe("ocrImageSize", () => {
  it.each([
    { w: 63, h: 500, max: undefined, out: null },
    { w: 500, h: 40, max: undefined, out: null },
    { w: 64, h: 64, max: undefined, out: { width: 128, height: 128, scale: 2 } },
    { w: 1199, h: 300, max: undefined, out: { width: 2398, height: 600, scale: 2 } },
    { w: 1200, h: 300, max: undefined, out: { width: 1200, height: 300, scale: 1 } },
    { w: 16384, h: 2000, max: undefined, out: { width: 8192, height: 1000, scale: 0.5 } },
    { w: 3000, h: 6000, max: 3000, out: { width: 1500, height: 3000, scale: 0.5 } },
    // Doubling would pass a small engine maximum, so the fitted size stays.
    { w: 2000, h: 500, max: 1000, out: { width: 1000, height: 250, scale: 0.5 } },
    { w: 800, h: 200, max: 2000, out: { width: 1600, height: 400, scale: 2 } },
  ])("$w x $h with engine maximum $max", ({ w, h, max, out }) => {
    expect(ocrImageSize(w, h, max)).toEqual(out);
  });
});
