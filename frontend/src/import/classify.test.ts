import { describe, expect, it } from "vitest";
import { classifyPage } from "./classify";
import type { TextSpan } from "./types";

// A 600 x 800 page: its interior runs from x 75 to 525 and from y 100 to 700.
const size = { width: 600, height: 800 };
const at = (text: string, x = 100, y = 400, width = 300): TextSpan => ({
  text,
  x,
  y,
  width,
  height: 12,
  fontHeight: 12,
  angle: 0,
  kind: "run",
});
const letters = (n: number) => "x".repeat(n);
const body = at(letters(100));

describe("classifyPage", () => {
  it.each<{ name: string; spans: TextSpan[]; opts?: { coverage?: number; flagged?: boolean }; want: "text" | "raster" }>([
    { name: "a body of text", spans: [body], want: "text" },
    { name: "no text layer", spans: [], want: "raster" },
    { name: "31 interior characters", spans: [at(letters(31))], want: "raster" },
    { name: "32 interior characters", spans: [at(letters(32))], want: "text" },
    { name: "blanks are not characters", spans: [at(`${"x ".repeat(31)}\u00a0\u2003\t`)], want: "raster" },
    { name: "32 characters split over runs", spans: [at(letters(16)), at(letters(16), 100, 420)], want: "text" },
    { name: "astral characters count once", spans: [at("\u{1d400}".repeat(32))], want: "text" },
    { name: "only running heads and page numbers", spans: [at(letters(60), 100, 40), at(letters(60), 100, 740), at(letters(60), 10, 400, 60)], want: "raster" },
    { name: "a run reaching into the interior counts", spans: [at(letters(40), 10, 400, 70)], want: "text" },
    { name: "a run touching the interior's edge does not", spans: [at(letters(40), 10, 400, 65)], want: "raster" },
    { name: "private use at 10 %", spans: [at(letters(90) + "\ue000".repeat(10))], want: "text" },
    { name: "private use past 10 %", spans: [at(letters(89) + "\uf8ff".repeat(11))], want: "raster" },
    { name: "a page of private-use characters, text layer or not", spans: [at("\ue123".repeat(200))], opts: { flagged: false }, want: "raster" },
    { name: "private use outside the basic plane is not counted", spans: [at("\u{f0000}".repeat(40))], want: "text" },
    { name: "replacement characters at 2 %", spans: [at(letters(98) + "\ufffd\ufffd")], want: "text" },
    { name: "replacement characters past 2 %, even in the margin", spans: [at(letters(97)), at("\ufffd".repeat(3), 10, 10)], want: "raster" },
    { name: "coverage 0.9", spans: [body], opts: { coverage: 0.9 }, want: "raster" },
    { name: "coverage just under 0.9", spans: [body], opts: { coverage: 0.89 }, want: "text" },
    { name: "the worker's flag over a body of text", spans: [body], opts: { flagged: true }, want: "raster" },
    { name: "no flag from the worker over little text", spans: [at("Fig. 1")], opts: { flagged: false }, want: "text" },
    { name: "coverage beats the flag", spans: [body], opts: { coverage: 1, flagged: false }, want: "raster" },
  ])("$name: $want", ({ spans, opts, want }) => {
    expect(classifyPage(spans, size, opts)).toBe(want);
  });
});
