// @vitest-environment node
import { describe, expect, it } from "vitest";
import { decodedFixture, standInClassifier } from "./testing";
import { bilevelOf, tokenizeTiff, type Token } from "./tokenize";
import { segmentLabels } from "./segment";
import { toImage, toReading, type Box, type Rotation } from "./sheet";

const MM = 300 / 25.4;

function labels(name: string, rotation = 0): Token[] {
  return tokenizeTiff(decodedFixture(name), rotation, standInClassifier()) ?? [];
}

/** A label as "g g . g": a g per glyph, marks as themselves. */
const shape = (label: Token) => label.glyphs.map((g) => g.mark ?? "g").join(" ");

/** The labels as found (not their variants) as [left mm, top mm, shape], in reading order. */
function found(list: Token[], dpi = 300): [number, number, string][] {
  const mm = dpi / 25.4;
  return list
    .filter((l, i) => l.merged === 0 && !list.slice(0, i).some((o) => o.merged === 0 && sameBox(o.box, l.box)))
    .map((l) => [Math.round(l.box.x1 / mm), Math.round(l.box.y1 / mm), shape(l)] as [number, number, string])
    .sort((a, b) => a[1] - b[1] || a[0] - b[0]);
}

const sameBox = (a: Box, b: Box) => a.x1 === b.x1 && a.y1 === b.y1 && a.x2 === b.x2 && a.y2 === b.y2;
const at = (list: Token[], xMm: number, yMm: number) => list.filter((l) => Math.abs(l.box.x1 / MM - xMm) < 1.5 && Math.abs(l.box.y1 / MM - yMm) < 1.5);

describe("label segmentation", () => {
  it("chains glyphs into numerals and joins primes, hyphens and decimal points", () => {
    expect(found(labels("marks.tif"))).toEqual([
      [5, 7, "g g"], // "12": digits are narrower than tall, and still candidates
      [30, 7, "g g g '"], // "14a'": a lower-case letter on the baseline, a prime up high
      [5, 17, "g"], // "1  2": a gap of over 0.45 of the height parts them
      [10, 17, "g"],
      [30, 17, "g - g"], // "5-2": a hyphen between two glyphs
      [5, 27, "g . g"], // "2.1": a decimal point lets the gap stretch and keeps the chain whole
      [30, 27, "g ' '"], // "7''": a second prime is just right of the first
      [5, 35, "g g g"], // "123 4": 0.38 of the height, but over 2.2 times the other gaps
      [13, 35, "g"],
    ]);
  });

  it("keeps glyphs of the sheet's typical height: larger ones go, smaller ones are only marks", () => {
    expect(found(labels("sizes.tif"))).toEqual([
      [5, 7, "g g"],
      [20, 7, "g g"],
      [35, 7, "g g"],
    ]);
  });

  it("drops a numeral boxed tightly by a frame and cuts one a frame line runs through", () => {
    const list = labels("frame.tif");
    expect(found(list)).toEqual([
      [30, 11, "g"],
      [34, 11, "g"],
    ]);
    // The frame line beside "4" counts as ink beside it, but not once lines are left out.
    const four = at(list, 34, 11)[0];
    expect(four.beside.left.coverage).toBe(1);
    expect(four.beside2.left).toEqual({ density: 0, coverage: 0 });
  });

  it("finds the leader of each labelled part", () => {
    const list = labels("upright.tif");
    expect(found(list).map(([, , s]) => s).sort()).toEqual([..."222222".split("").map(() => "g g"), "g g g", "g g g"]);
    expect(list.every((l) => l.leader)).toBe(true);
    expect(labels("marks.tif").some((l) => l.leader)).toBe(false);
  });

  it("offers a wide glyph split at its waist as a variant of the label", () => {
    const list = labels("touching.tif");
    expect(list.map(shape)).toEqual(["g", "g g"]);
    const [whole, split] = list;
    expect(sameBox(whole.box, split.box)).toBe(true);
    expect(split.glyphs[0].box.x2).toBeLessThanOrEqual(split.glyphs[1].box.x1 + 1);
  });

  it("merges a stroke beside a numeral only when the other side is blank", () => {
    const list = labels("leader.tif");
    const blank = at(list, 10, 9);
    const busy = at(list, 10, 35);
    expect(blank.map((l) => [shape(l), l.merged])).toEqual([
      ["g g", 0],
      ["g g g", 1],
    ]);
    expect(busy.map((l) => [shape(l), l.merged])).toEqual([["g g", 0]]);
    expect(busy[0].beside.left.density).toBeGreaterThan(0.05);
    // The line on the left is thin and long, so without lines the left is blank.
    expect(busy[0].beside2.left.density).toBe(0);
  });

  it("reads a sideways sheet turned upright as the upright sheet", () => {
    const upright = labels("upright.tif");
    const sideways = labels("sideways.tif", 90);
    const image = decodedFixture("sideways.tif");
    expect(sideways.length).toBe(upright.length);
    for (const label of sideways) {
      const box = toReading(label.box, 90, image.width!, image.height!);
      const twin = upright.find((u) => sameBox(u.box, box) && u.glyphs.length === label.glyphs.length);
      expect(twin, JSON.stringify(box)).toBeDefined();
      twin!.glyphs.forEach((g, i) => expect(Buffer.from(label.glyphs[i].bits).equals(Buffer.from(g.bits))).toBe(true));
    }
  });

  it("finds 4 mm labels at 600 dpi as at 300 dpi", () => {
    expect(found(labels("labels-600dpi.tif"), 600)).toEqual(found(labels("labels-300dpi.tif")));
  });
});

describe("boxes between image and reading orientation", () => {
  const W = 40;
  const H = 30;
  const box = { x1: 2, y1: 5, x2: 9, y2: 8 };
  it.each([
    [0, { x1: 2, y1: 5, x2: 9, y2: 8 }],
    [90, { x1: 22, y1: 2, x2: 25, y2: 9 }],
    [180, { x1: 31, y1: 22, x2: 38, y2: 25 }],
    [270, { x1: 5, y1: 31, x2: 8, y2: 38 }],
  ] as [Rotation, Box][])("at %i degrees", (rotation, reading) => {
    expect(toReading(box, rotation, W, H)).toEqual(reading);
    expect(toImage(reading, rotation, W, H)).toEqual(box);
  });

  it("segments the same labels at every quarter turn of the sheet", () => {
    const image = bilevelOf(decodedFixture("marks.tif"))!;
    const reference = segmentLabels(image, 0);
    const turned = (rotation: Rotation) => {
      // Turning the stored image back by `rotation` and reading it at `rotation` must give the same boxes.
      const { width, height } = image;
      const quarter = rotation % 180 !== 0;
      const tw = quarter ? height : width;
      const th = quarter ? width : height;
      const stride = Math.ceil(tw / 8);
      const data = new Uint8Array(stride * th);
      const srcStride = Math.ceil(width / 8);
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          if (!((image.data[y * srcStride + (x >> 3)] >> (7 - (x & 7))) & 1)) continue;
          const b = toImage({ x1: x, y1: y, x2: x + 1, y2: y + 1 }, rotation, tw, th);
          data[b.y1 * stride + (b.x1 >> 3)] |= 0x80 >> (b.x1 & 7);
        }
      }
      return segmentLabels({ ...image, data, width: tw, height: th }, rotation).map((l) => toReading(l.box, rotation, tw, th));
    };
    for (const rotation of [90, 180, 270] as Rotation[]) expect(turned(rotation)).toEqual(reference.map((l) => l.box));
  });
});
