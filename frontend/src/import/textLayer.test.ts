import { afterEach, describe, expect, it } from "vitest";
import { makePdf } from "../test/pdfFixtures";
import { closePdf, openPdf, pageSize, type PDFDocumentProxy } from "./pdfjs";
import { textLayerSpans } from "./textLayer";

const open: PDFDocumentProxy[] = [];
async function firstPage(bytes: Uint8Array) {
  const doc = await openPdf(bytes);
  open.push(doc);
  return doc.getPage(1);
}
afterEach(async () => {
  await Promise.all(open.splice(0).map(closePdf));
});

describe("openPdf and pageSize", () => {
  it("leaves the caller's bytes usable and reports the page as it shows, in two decimals", async () => {
    const bytes = await makePdf([{ width: 595.276, height: 841.89 }, { rotation: 90 }, { cropBox: [10, 20, 300.555, 400] }]);
    const doc = await openPdf(bytes);
    open.push(doc);
    expect(bytes.byteLength).toBeGreaterThan(0);
    expect(new TextDecoder().decode(bytes.subarray(0, 5))).toBe("%PDF-");
    const sizes = await Promise.all([1, 2, 3].map(async (n) => pageSize(await doc.getPage(n))));
    expect(sizes).toEqual([
      { pageNumber: 1, width: 595.28, height: 841.89 },
      { pageNumber: 2, width: 792, height: 612 },
      { pageNumber: 3, width: 300.56, height: 400 },
    ]);
  });

  it("rejects bytes that are not a PDF", async () => {
    await expect(openPdf(new TextEncoder().encode("not a pdf at all"))).rejects.toThrow();
    await expect(openPdf(new Uint8Array())).rejects.toThrow();
  });

  it("closes a document twice without throwing", async () => {
    const doc = await openPdf(await makePdf([{}]));
    await closePdf(doc);
    await expect(closePdf(doc)).resolves.toBeUndefined();
  });
});

describe("textLayerSpans", () => {
  // Helvetica: "Hello world" at 12 pt advances 59.34 pt; pdf.js gives its ascent as 0.718, so the box reaches
  // 8.616 pt above the baseline and 3.384 pt below it. The page is 612 x 792 pt before its rotation.
  const w = 59.34;
  it.each([
    // page /Rotate, text rotation (counter-clockwise), origin in user space -> angle, box, baseline
    { rotation: 0, rotate: 0, at: [72, 700], angle: 0, box: [72, 83.384, w, 12], baseline: 92 },
    { rotation: 0, rotate: 90, at: [300, 400], angle: 270, box: [291.384, 392 - w, 12, w] },
    { rotation: 0, rotate: 180, at: [300, 400], angle: 180, box: [300 - w, 388.616, w, 12] },
    { rotation: 0, rotate: 270, at: [300, 400], angle: 90, box: [296.616, 392, 12, w] },
    { rotation: 90, rotate: 0, at: [72, 700], angle: 90, box: [696.616, 72, 12, w] },
    { rotation: 90, rotate: 90, at: [300, 400], angle: 0, box: [400, 291.384, w, 12], baseline: 300 },
    { rotation: 180, rotate: 0, at: [72, 700], angle: 180, box: [540 - w, 696.616, w, 12] },
    { rotation: 270, rotate: 0, at: [72, 700], angle: 270, box: [83.384, 540 - w, 12, w] },
  ])("page $rotation, text $rotate: angle $angle", async ({ rotation, rotate, at, angle, box, baseline }) => {
    const page = await firstPage(await makePdf([{ rotation, texts: [{ text: "Hello world", x: at[0], y: at[1], rotate }] }]));
    const [span, ...rest] = await textLayerSpans(page);
    expect(rest).toEqual([]);
    expect(span).toMatchObject({ text: "Hello world", angle, fontHeight: 12, kind: "run" });
    const [x, y, width, height] = box;
    for (const [key, want] of Object.entries({ x, y, width, height })) {
      expect(span[key as "x"], key).toBeCloseTo(want, 3);
    }
    if (baseline === undefined) expect(span).not.toHaveProperty("baseline");
    else expect(span.baseline).toBeCloseTo(baseline, 3);
  });

  it("takes the font height from the transformed vertical vector and keeps line ends", async () => {
    const page = await firstPage(
      await makePdf([
        {
          texts: [
            { text: "Large heading", x: 72, y: 700, size: 20 },
            { text: "first line\nsecond line", x: 72, y: 650 },
          ],
        },
      ]),
    );
    const spans = await textLayerSpans(page);
    expect(spans.map((s) => [s.text, s.fontHeight, s.eol ?? false])).toEqual([
      ["Large heading", 20, true],
      ["first line", 12, true],
      ["second line", 12, false],
    ]);
    expect(spans.every((s) => s.text.trim() !== "")).toBe(true);
  });
});
