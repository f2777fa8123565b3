// @vitest-environment node
import { describe, expect, it } from "vitest";
import { buildParagraphs } from "./paragraphs";
import type { LayoutPage, LayoutParagraph, PageRect, TextSpan } from "./types";

// Fixtures are written upright on a 400 x 300 page with 10-point type (boxes 10 high, 5 wide per character), so
// the median line height, the unit of most rules, is 10. Each fixture is also laid on the page turned by a quarter,
// half and three-quarter turn, the way a text layer reports turned text: boxes around the turned runs, the angle
// clockwise as seen on the page (90 reads downwards), and no baseline.
const UPRIGHT: LayoutPage = { pageNumber: 3, width: 400, height: 300 };

interface Opts {
  font?: number;
  h?: number;
  width?: number;
  kind?: TextSpan["kind"];
  eol?: boolean;
  baseline?: number;
}

function span(text: string, x: number, top: number, o: Opts = {}): TextSpan {
  const font = o.font ?? 10;
  return {
    text,
    x,
    y: top,
    width: o.width ?? text.length * 5,
    height: o.h ?? 10,
    fontHeight: font,
    angle: 0,
    kind: o.kind ?? "run",
    ...(o.eol ? { eol: true } : {}),
    ...(o.baseline !== undefined ? { baseline: o.baseline } : {}),
  };
}

interface Box {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

type Turn = 0 | 90 | 180 | 270;
const round2 = (v: number) => Math.round(v * 100) / 100;

/** The page and a point map for upright content turned clockwise by `turn`. */
function turned(turn: Turn, page: LayoutPage) {
  const { width: w, height: h } = page;
  const size = turn === 90 || turn === 270 ? { width: h, height: w } : { width: w, height: h };
  const point = (u: number, v: number): [number, number] => {
    switch (turn) {
      case 0:
        return [u, v];
      case 90:
        return [h - v, u];
      case 180:
        return [w - u, h - v];
      case 270:
        return [v, w - u];
    }
  };
  const box = (b: Box): Box => {
    const [ax, ay] = point(b.x1, b.y1);
    const [bx, by] = point(b.x2, b.y2);
    return {
      x1: round2(Math.min(ax, bx)),
      y1: round2(Math.min(ay, by)),
      x2: round2(Math.max(ax, bx)),
      y2: round2(Math.max(ay, by)),
    };
  };
  const turnedPage: LayoutPage = { pageNumber: page.pageNumber, ...size };
  return {
    page: turnedPage,
    spans: (spans: TextSpan[]): TextSpan[] =>
      spans.map((s) => {
        const b = box({ x1: s.x, y1: s.y, x2: s.x + s.width, y2: s.y + s.height });
        const out: TextSpan = { ...s, x: b.x1, y: b.y1, width: b.x2 - b.x1, height: b.y2 - b.y1, angle: turn };
        if (turn !== 0) delete out.baseline;
        return out;
      }),
    rect: (b: Box): PageRect => ({ pageNumber: page.pageNumber, ...size, ...box(b) }),
  };
}

const TURNS: Turn[] = [0, 90, 180, 270];
const texts = (paragraphs: LayoutParagraph[]) => paragraphs.map((p) => p.text);

describe.each(TURNS)("text turned by %i degrees", (turn) => {
  const t = turned(turn, UPRIGHT);
  const build = (spans: TextSpan[], page: LayoutPage = UPRIGHT) => {
    const tp = turned(turn, page);
    return buildParagraphs(tp.spans(spans), tp.page);
  };

  describe("lines", () => {
    it.each([
      { name: "touching runs join without a blank", spans: [span("Hel", 10, 100), span("lo", 16, 100)], out: ["Hello"] },
      { name: "a gap over 0.2 of the font adds a blank", spans: [span("Hel", 10, 100), span("lo", 28, 100)], out: ["Hel lo"] },
      {
        name: "the larger font decides the blank",
        spans: [span("a", 10, 100, { font: 5 }), span("b", 16.5, 100, { font: 10 })],
        out: ["ab"],
      },
      { name: "runs within 0.4 font heights of the baseline share a line", spans: [span("up", 10, 100), span("down", 30, 103.5)], out: ["up down"] },
      {
        name: "input order does not matter",
        spans: [span("c", 40, 100), span("a", 10, 100.5), span("b", 25, 99.5)],
        out: ["a b c"],
      },
      {
        name: "a blank already in a run is not doubled",
        spans: [span("one ", 10, 100), span("two", 40, 100)],
        out: ["one two"],
      },
      { name: "two OCR words always get a blank", spans: [span("OCR", 10, 100, { kind: "word" }), span("word", 25, 100, { kind: "word" })], out: ["OCR word"] },
    ])("$name", ({ spans, out }) => {
      const paragraphs = build(spans);
      expect(texts(paragraphs)).toEqual(out);
      expect(paragraphs[0].position.rects).toHaveLength(1);
    });

    it("the tolerance is taken from the smaller font height", () => {
      // 3.5 apart: within 0.4 of 10 but not of 5, so the small run sits on a line of its own.
      const paragraphs = build([span("big", 10, 100), span("small", 30, 103.5, { font: 5, h: 10 })]);
      expect(paragraphs.flatMap((p) => p.position.rects)).toHaveLength(2);
    });

    it("a wide gap or an end-of-line mark closes the line; the rest of the row is a line of its own", () => {
      const near = build([span("left", 10, 100), span("right", 49, 100)]);
      expect(texts(near)).toEqual(["left right"]);
      expect(near[0].position.rects).toEqual([t.rect({ x1: 10, y1: 100, x2: 74, y2: 110 })]);

      // 21 apart is more than 2 font heights.
      const far = build([span("left", 10, 100), span("right", 51, 100)]);
      expect(far.flatMap((p) => p.position.rects)).toEqual([
        t.rect({ x1: 10, y1: 100, x2: 30, y2: 110 }),
        t.rect({ x1: 51, y1: 100, x2: 76, y2: 110 }),
      ]);

      const marked = build([span("end", 10, 100, { eol: true }), span("next", 27, 100)]);
      expect(marked.flatMap((p) => p.position.rects)).toEqual([
        t.rect({ x1: 10, y1: 100, x2: 25, y2: 110 }),
        t.rect({ x1: 27, y1: 100, x2: 47, y2: 110 }),
      ]);
    });

    it("an OCR line is taken as it is, even where other text overlaps it", () => {
      const paragraphs = build([
        span("whole OCR line", 10, 100, { kind: "line", width: 120 }),
        span("run", 20, 100),
      ]);
      const rects = paragraphs.flatMap((p) => p.position.rects);
      expect(rects).toContainEqual(t.rect({ x1: 10, y1: 100, x2: 130, y2: 110 }));
      expect(rects).toHaveLength(2);
      expect(texts(paragraphs).join("|")).toContain("whole OCR line");
    });

    it("a non-positive median line height counts as 1", () => {
      // Flat boxes and 1-point type: gaps of 0.5 stay in the paragraph, a gap of 1 starts the next one.
      const flat = { h: 0, font: 1 };
      const paragraphs = build([span("a", 10, 100, flat), span("b", 10, 100.5, flat), span("c", 10, 101.5, flat)]);
      expect(texts(paragraphs)).toEqual(["a b", "c"]);
    });
  });

  describe("bands and columns", () => {
    // Two columns of two lines each, 25 apart (wider than a fragment gap, so rows fall apart into two lines);
    // rows 12 apart. `stagger` moves the right column down so its lines never share a baseline with the left.
    const columns = (top: number, gutter = 25, stagger = 0) => [
      span("L1 left", 10, top, { width: 90 }),
      span("R1 right", 100 + gutter, top + stagger, { width: 90 }),
      span("L2 left", 10, top + 12, { width: 90 }),
      span("R2 right", 100 + gutter, top + 12 + stagger, { width: 90 }),
    ];

    it("reads columns one after the other, with spanning lines before and after them", () => {
      const spans = [
        span("Title across", 10, 60, { width: 200 }),
        ...columns(72),
        span("Footer across", 10, 96, { width: 190 }),
      ];
      expect(texts(build(spans))).toEqual(["Title across", "L1 left L2 left", "R1 right R2 right", "Footer across"]);
    });

    it("lines within one gutter of each other are one column", () => {
      // One block read row by row: each right-hand line starts a paragraph by its indent.
      expect(texts(build(columns(100, 10, 6)))).toEqual(["L1 left", "R1 right L2 left", "R2 right"]);
      expect(texts(build(columns(100, 11, 6)))).toEqual(["L1 left L2 left", "R1 right R2 right"]);
    });

    it.each([
      // 17 below the last bottom: one band, so each column runs through both blocks.
      { gap: 17, out: ["L1 left L2 left", "L1 left L2 left", "R1 right R2 right", "R1 right R2 right"] },
      { gap: 19, out: ["L1 left L2 left", "R1 right R2 right", "L1 left L2 left", "R1 right R2 right"] },
    ])("a vertical gap of $gap between blocks", ({ gap, out }) => {
      expect(texts(build([...columns(60), ...columns(60 + 22 + gap)]))).toEqual(out);
    });

    it("peels at most six spanning lines from the top", () => {
      const heading = (n: number) =>
        Array.from({ length: n }, (_, i) => span(`H${i}`, 10, 10 + 12 * i, { width: 200 }));
      expect(texts(build([...heading(6), ...columns(82)]))).toEqual([
        "H0 H1 H2 H3 H4 H5",
        "L1 left L2 left",
        "R1 right R2 right",
      ]);
      // A seventh spanning line stays among the others and bridges the gutter: no columns.
      expect(texts(build([...heading(7), ...columns(94)]))).toEqual([
        "H0 H1 H2 H3 H4 H5 H6 L1 left",
        "R1 right L2 left",
        "R2 right",
      ]);
    });

    it("splits a column into bands and columns again", () => {
      const spans = [
        span("Left one", 10, 60, { width: 90 }),
        span("Left two", 10, 72, { width: 90 }),
        span("Left three", 10, 84, { width: 90 }),
        span("Left four", 10, 96, { width: 90 }),
        span("Right wide", 125, 60, { width: 90 }),
        span("a1", 125, 90, { width: 30 }),
        span("b1", 180, 90, { width: 35 }),
        span("a2", 125, 102, { width: 30 }),
        span("b2", 180, 102, { width: 35 }),
      ];
      expect(texts(build(spans))).toEqual(["Left one Left two Left three Left four", "Right wide", "a1 a2", "b1 b2"]);
    });
  });

  describe("paragraphs", () => {
    const two = (second: TextSpan) => texts(build([span("First line", 10, 100), second]));

    it.each([
      { name: "a gap of 0.8 lines", second: span("next", 10, 118), out: ["First line next"] },
      { name: "a gap of 0.9 lines", second: span("next", 10, 119), out: ["First line", "next"] },
      { name: "a font 25 % larger", second: span("next", 10, 112, { font: 12.5 }), out: ["First line next"] },
      { name: "a font 26 % larger", second: span("next", 10, 112, { font: 12.6 }), out: ["First line", "next"] },
      { name: "a font 26 % smaller", second: span("next", 10, 112, { font: 7.4 }), out: ["First line", "next"] },
      { name: "an indent of one line height", second: span("next", 20, 112), out: ["First line next"] },
      { name: "an indent past one line height", second: span("next", 21, 112), out: ["First line", "next"] },
    ])("$name", ({ second, out }) => {
      expect(two(second)).toEqual(out);
    });

    it.each([
      ["• item", true],
      ["▪ item", true],
      ["◦ item", true],
      ["⁃ item", true],
      ["∙ item", true],
      ["- item", true],
      ["7. item", true],
      ["123) item", true],
      ["b) item", true],
      ["é. item", true],
      ["1234. item", false],
      ["B) item", false],
      ["•item", false],
      ["3.5 item", false],
      ["-item", false],
    ])("a line beginning %j starts a paragraph: %s", (line, starts) => {
      expect(two(span(line, 10, 112))).toEqual(starts ? ["First line", line] : [`First line ${line}`]);
    });
  });

  describe("joins", () => {
    it.each([
      ["exam-", "ple", "example"],
      ["Stra-", "ße", "Straße"],
      ["CO-", "2", "CO- 2"],
      ["CO-", "two", "CO- two"],
      ["exam-", "Ple", "exam- Ple"],
      ["3-", "d", "3- d"],
      ["end", "start", "end start"],
      ["dash -", "on", "dash - on"],
    ])("%j + %j gives %j", (first, second, out) => {
      expect(texts(build([span(first, 10, 100), span(second, 10, 112)]))).toEqual([out]);
    });
  });

  describe("positions", () => {
    it("gives one rect per line and their union, clipped to the page and rounded", () => {
      const spans = [
        span("first line", -2, 100.333, { width: 60 }),
        span("second line runs off the page", 5, 112.123, { width: 425 }),
      ];
      const [paragraph] = build(spans);
      expect(paragraph.position.pageNumber).toBe(3);
      expect(paragraph.position.rects).toEqual([
        t.rect({ x1: 0, y1: 100.33, x2: 58, y2: 110.33 }),
        t.rect({ x1: 5, y1: 112.12, x2: 400, y2: 122.12 }),
      ]);
      expect(paragraph.position.boundingRect).toEqual(t.rect({ x1: 0, y1: 100.33, x2: 400, y2: 122.12 }));
    });
  });
});

describe("pages with text in several directions", () => {
  it("reads upright text first, then each turned direction, assigning angles to the nearest quarter", () => {
    const page: LayoutPage = { pageNumber: 1, width: 400, height: 300 };
    const spans: TextSpan[] = [
      // Up the left margin: the boxes are narrow and tall; the first word is the lower one.
      { text: "label", x: 5, y: 200, width: 10, height: 40, fontHeight: 10, angle: 268, kind: "run" },
      { text: "margin", x: 5, y: 140, width: 10, height: 50, fontHeight: 10, angle: -90, kind: "run" },
      span("Body text", 50, 50),
      { text: "upside", x: 300, y: 280, width: 30, height: 10, fontHeight: 10, angle: 181, kind: "run" },
      { text: "down", x: 300, y: 20, width: 10, height: 20, fontHeight: 10, angle: 91, kind: "run" },
    ];
    const paragraphs = buildParagraphs(spans, page);
    expect(texts(paragraphs)).toEqual(["Body text", "down", "upside", "label margin"]);
    expect(paragraphs[3].position.rects).toEqual([
      { pageNumber: 1, width: 400, height: 300, x1: 5, y1: 140, x2: 15, y2: 240 },
    ]);
  });

  it("groups upright runs by baseline when the text layer gives one", () => {
    // Boxes of different heights on one baseline: by their bottoms alone they would be two lines.
    const spans = [span("Big", 10, 90, { h: 24, font: 20, baseline: 106 }), span("small", 45, 99, { h: 8, baseline: 106.5 })];
    expect(texts(buildParagraphs(spans, UPRIGHT))).toEqual(["Big small"]);
  });

  it("ignores spans without text or with unusable numbers", () => {
    const junk = [
      span("", 10, 10),
      span("   ", 10, 30),
      { ...span("nan", 10, 50), x: Number.NaN },
      { ...span("inf", 10, 70), height: Infinity },
      { ...span("angle", 10, 90), angle: Number.NaN },
      null as unknown as TextSpan,
    ];
    expect(texts(buildParagraphs(junk, UPRIGHT))).toEqual(["angle"]);
    expect(buildParagraphs([], UPRIGHT)).toEqual([]);
    expect(buildParagraphs(null as unknown as TextSpan[], UPRIGHT)).toEqual([]);
  });
});
