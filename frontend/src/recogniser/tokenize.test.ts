// @vitest-environment node
import { describe, expect, it } from "vitest";
import UTIF, { type IFD } from "utif";
import { decodedFixture, standInClassifier } from "./testing";
import { MAX_CANDIDATES } from "./segment";
import { bilevelOf, MAX_DISTINCT_GLYPHS, tokenizeTiff, tokenizeWith } from "./tokenize";
import { decodeFirstImage } from "./tiffDecode";

/**
 * A 300 dpi sheet of `count` glyphs standing apart, each a box 3 mm tall with a bar across it; glyph i is
 * distinct from every other when `distinct`, else they are all alike.
 */
function glyphSheet(count: number, distinct: boolean) {
  const columns = 60;
  const cellW = 50;
  const cellH = 60;
  const width = columns * cellW;
  const height = Math.ceil(count / columns) * cellH;
  const stride = Math.ceil(width / 8);
  const data = new Uint8Array(stride * height);
  const ink = (x: number, y: number) => (data[y * stride + (x >> 3)] |= 0x80 >> (x & 7));
  for (let i = 0; i < count; i++) {
    // Narrower than 0.7 of their height, so no glyph is split into more.
    const k = distinct ? i : 0;
    const w = 12 + (k % 13);
    const bar = 4 + (Math.floor(k / 13) % 28);
    const h = 36 + Math.floor(k / (13 * 28));
    const x0 = (i % columns) * cellW + 10;
    const y0 = Math.floor(i / columns) * cellH + 10;
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const edge = x < 3 || x >= w - 3 || y < 3 || y >= h - 3 || (y >= bar && y < bar + 3);
        if (edge) ink(x0 + x, y0 + y);
      }
    }
  }
  return { data, width, height };
}

describe("tokenize", () => {
  it("classifies each distinct glyph once per call and reads marks as themselves", () => {
    const classifier = standInClassifier();
    const tokens = tokenizeTiff(decodedFixture("marks.tif"), 0, classifier)!;
    const glyphs = tokens.flatMap((t) => t.glyphs);
    const distinct = new Set(glyphs.filter((g) => !g.mark).map((g) => `${g.width}x${g.height}:${g.bits.join("")}`));
    expect(glyphs.filter((g) => !g.mark).length).toBeGreaterThan(distinct.size);
    expect(classifier.calls).toBe(distinct.size);
    const marks = glyphs.filter((g) => g.mark);
    expect(marks.length).toBeGreaterThan(0);
    for (const g of marks) expect(g.top).toEqual([[g.mark, 0]]);
    expect(glyphs.filter((g) => !g.mark).every((g) => g.top[0][0] === "0")).toBe(true);
    tokenizeTiff(decodedFixture("marks.tif"), 0, classifier);
    expect(classifier.calls).toBe(2 * distinct.size);
  });

  it("still finds labels when the classifier is unavailable, without readings", () => {
    const tokens = tokenizeTiff(decodedFixture("marks.tif"), 0, null)!;
    expect(tokens.length).toBeGreaterThan(0);
    expect(tokens.flatMap((t) => t.glyphs).every((g) => (g.mark ? g.top[0][0] === g.mark : g.top.length === 0))).toBe(true);
  });

  it.each([
    [0, true],
    [1, true],
    [2, false],
    [3, false],
    [-1, false],
  ])("photometric %i yields labels: %s", (photometric, some) => {
    const image = bilevelOf(decodedFixture("upright.tif"))!;
    // Flipping every bit keeps the same drawing at the other polarity.
    const data = photometric === 1 ? image.data.map((b) => ~b & 0xff) : image.data;
    const tokens = tokenizeWith(standInClassifier(), data, image.width, image.height, photometric, 0);
    expect(tokens.length > 0).toBe(some);
  });

  it("gives no labels for a stored photometric 2, and null for an image that is not bilevel", () => {
    expect(tokenizeTiff(decodedFixture("photometric2.tif"), 0, standInClassifier())).toEqual([]);
    const rgb = new Uint8Array(8 * 8 * 4).fill(255);
    expect(tokenizeTiff(decodeFirstImage(UTIF.encodeImage(rgb, 8, 8)), 0, standInClassifier())).toBeNull();
  });

  it("gives nothing past the candidate and distinct-glyph limits", () => {
    const run = (sheet: ReturnType<typeof glyphSheet>) => tokenizeWith(standInClassifier(), sheet.data, sheet.width, sheet.height, 0, 0).length;
    expect(run(glyphSheet(MAX_DISTINCT_GLYPHS, true))).toBe(MAX_DISTINCT_GLYPHS);
    expect(run(glyphSheet(MAX_DISTINCT_GLYPHS + 1, true))).toBe(0);
    expect(run(glyphSheet(MAX_CANDIDATES, false))).toBe(MAX_CANDIDATES);
    expect(run(glyphSheet(MAX_CANDIDATES + 1, false))).toBe(0);
  });
});

describe("reading a decoded TIFF", () => {
  const base = decodedFixture("labels-600dpi.tif");
  const variant = (tags: Partial<Record<`t${number}`, number[]>>, data = base.data): IFD => ({ ...base, ...tags, data });
  it.each([
    ["its XResolution", variant({}), 600],
    ["no XResolution", variant({ t282: undefined as unknown as number[] }), 300],
    ["an XResolution below 50", variant({ t282: [30] }), 300],
    ["an XResolution above 2400", variant({ t282: [4800] }), 300],
    ["8 bits per sample", variant({ t258: [8] }), null],
    ["3 samples per pixel", variant({ t277: [3] }), null],
    ["too few bytes", variant({}, base.data!.subarray(0, 100)), null],
  ])("with %s", (_, ifd, dpi) => {
    expect(bilevelOf(ifd)?.dpi ?? null).toBe(dpi);
  });
});

describe("with the built-in classifier", () => {
  /** The cheapest reading of each label as found, leaving out its split and merged variants. */
  const readings = (name: string, rotation = 0) => {
    const tokens = tokenizeTiff(decodedFixture(name), rotation)!;
    const seen = new Set<string>();
    return tokens
      .filter((t) => {
        const key = `${t.box.x1},${t.box.y1},${t.box.x2},${t.box.y2}`;
        if (t.merged !== 0 || seen.has(key)) return false;
        seen.add(key);
        return true;
      })
      .map((t) => t.glyphs.map((g) => g.top[0][0]).join(""))
      .sort();
  };

  it("reads the numerals of a drawing, and of the same drawing sideways once turned", () => {
    const expected = ["105", "12", "14", "16a", "18", "20", "22", "24"];
    expect(readings("upright.tif")).toEqual(expected);
    expect(readings("sideways.tif", 90)).toEqual(expected);
  });

  it("reads 4 mm labels at 600 dpi as at 300 dpi", () => {
    expect(readings("labels-600dpi.tif")).toEqual(["12", "305", "48", "76"]);
    expect(readings("labels-300dpi.tif")).toEqual(readings("labels-600dpi.tif"));
  });

  it("reads primes, hyphens and decimal points as marks", () => {
    expect(readings("marks.tif")).toEqual(expect.arrayContaining(["14a'", "5-2", "2.1", "7''"]));
  });
});
