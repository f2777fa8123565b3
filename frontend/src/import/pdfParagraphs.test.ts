import { afterEach, describe, expect, it } from "vitest";
import { makePdf, type FixtureText } from "../test/pdfFixtures";
import { buildParagraphs } from "./paragraphs";
import { closePdf, openPdf, pageSize, type PDFDocumentProxy } from "./pdfjs";
import { textLayerSpans } from "./textLayer";

// The text layer and the paragraph builder must agree on which way turned text reads; a mismatch reverses
// the word order of every turned line. Each page holds the same two paragraphs, turned about the page centre.
const open: PDFDocumentProxy[] = [];
afterEach(async () => {
  await Promise.all(open.splice(0).map(closePdf));
});

const LINES = [
  { text: "Paragraph one begins here and", y: 600 },
  { text: "continues on the next line.", y: 584 },
  { text: "Second para-", y: 560 },
  { text: "graph ends.", y: 544 },
];

/** The lines turned counter-clockwise by `rotate` degrees about the centre of a 612 x 792 page. */
function turnedLines(rotate: number): FixtureText[] {
  const [cx, cy] = [306, 396];
  const r = (rotate * Math.PI) / 180;
  return LINES.map(({ text, y }) => {
    const [dx, dy] = [100 - cx, y - cy];
    return {
      text,
      x: cx + dx * Math.cos(r) - dy * Math.sin(r),
      y: cy + dx * Math.sin(r) + dy * Math.cos(r),
      rotate,
    };
  });
}

describe("paragraphs from a PDF text layer", () => {
  it.each([
    { name: "upright", page: { texts: turnedLines(0) } },
    { name: "reading upwards", page: { texts: turnedLines(90) } },
    { name: "upside down", page: { texts: turnedLines(180) } },
    { name: "reading downwards", page: { texts: turnedLines(270) } },
    { name: "on a page shown turned", page: { rotation: 90, texts: turnedLines(0) } },
  ])("text $name", async ({ page }) => {
    const doc = await openPdf(await makePdf([page]));
    open.push(doc);
    const pdfPage = await doc.getPage(1);
    const size = pageSize(pdfPage);
    const paragraphs = buildParagraphs(await textLayerSpans(pdfPage), size);
    expect(paragraphs.map((p) => p.text)).toEqual([
      "Paragraph one begins here and continues on the next line.",
      "Second paragraph ends.",
    ]);
    for (const p of paragraphs) {
      expect(p.position.rects).toHaveLength(2);
      for (const r of [p.position.boundingRect, ...p.position.rects]) {
        expect(r).toMatchObject({ pageNumber: 1, width: size.width, height: size.height });
        expect(0 <= r.x1 && r.x1 < r.x2 && r.x2 <= size.width && 0 <= r.y1 && r.y1 < r.y2 && r.y2 <= size.height).toBe(true);
      }
    }
  });
});
