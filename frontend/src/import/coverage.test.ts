import { describe, expect, it } from "vitest";
import { contentPdf, makePdf, type FixtureForm } from "../test/pdfFixtures";
import { imageCoverage, pdfPageCount } from "./coverage";
import { closePdf, openPdf } from "./pdfjs";

async function coverageOf(bytes: Uint8Array) {
  const doc = await openPdf(bytes);
  try {
    return await imageCoverage(await doc.getPage(1));
  } finally {
    await closePdf(doc);
  }
}

// Forms nested `depth` deep, the innermost drawing the image over the whole page.
function nested(depth: number): Record<string, FixtureForm> {
  let forms: Record<string, FixtureForm> = {};
  let content = "q 612 0 0 792 0 0 cm /Im Do Q";
  for (let level = depth; level >= 1; level--) {
    forms = { [`F${level}`]: { content, forms } };
    content = `/F${level} Do`;
  }
  return forms;
}

// 2 x 2 samples, 8 bits grey; and the same as a 1-bit stencil mask (one byte a row).
const inlineImage = "BI /W 2 /H 2 /CS /G /BPC 8 ID @@@@ EI";
const inlineMask = "BI /W 2 /H 2 /IM true /BPC 1 ID \u0080\u0080 EI";

describe("imageCoverage", () => {
  it.each<{ name: string; pdf: () => Promise<Uint8Array>; want: number }>([
    { name: "text only", pdf: () => makePdf([{ texts: [{ text: "Hello", x: 72, y: 700 }] }]), want: 0 },
    { name: "one image over the whole page", pdf: () => makePdf([{ images: [[0, 0, 612, 792]] }]), want: 1 },
    { name: "an image larger than the page", pdf: () => makePdf([{ images: [[-50, -50, 700, 900]] }]), want: 1 },
    {
      name: "two quarter images, each inside its own q and Q",
      pdf: () => makePdf([{ images: [[0, 0, 306, 396], [306, 396, 306, 396]] }]),
      want: 0.5,
    },
    { name: "horizontal strips that tile the page", pdf: () => contentPdf(Array.from({ length: 8 }, (_, i) => `q 612 0 0 99 0 ${i * 99} cm /Im Do Q`).join("\n")), want: 1 },
    { name: "an inline image over the left half", pdf: () => contentPdf(`q 306 0 0 792 0 0 cm ${inlineImage} Q`), want: 0.5 },
    { name: "an inline stencil mask over the page", pdf: () => contentPdf(`q 612 0 0 792 0 0 cm ${inlineMask} Q`), want: 1 },
    { name: "an image turned by 90 degrees", pdf: () => contentPdf("q 0 792 -612 0 612 0 cm /Im Do Q"), want: 1 },
    { name: "an image outside the page", pdf: () => contentPdf("q 612 0 0 792 612 0 cm /Im Do Q"), want: 0 },
    {
      name: "an image in a form scaled by its matrix and placed by cm",
      pdf: () =>
        contentPdf("q 1 0 0 1 306 0 cm /F Do Q", { forms: { F: { content: "q 612 0 0 792 0 0 cm /Im Do Q", matrix: [0.5, 0, 0, 0.5, 0, 0] } } }),
      want: 0.25,
    },
    {
      name: "a form's unbalanced q and cm do not reach the page",
      pdf: () => contentPdf("/F Do q 612 0 0 396 0 0 cm /Im Do Q", { forms: { F: { content: "q 0.5 0 0 0.5 0 0 cm q" } } }),
      want: 0.5,
    },
    {
      name: "an extra Q in a form does not undo the page's q",
      pdf: () =>
        contentPdf("q 0.5 0 0 1 0 0 cm /F Do 612 0 0 792 0 0 cm /Im Do Q", { forms: { F: { content: "Q Q" } } }),
      want: 0.5,
    },
    { name: "forms eight deep", pdf: () => contentPdf("/F1 Do", { forms: nested(8) }), want: 1 },
    { name: "forms nine deep", pdf: () => contentPdf("/F1 Do", { forms: nested(9) }), want: 0 },
    {
      name: "the grid lies over the crop box",
      pdf: () => contentPdf("q 306 0 0 396 0 0 cm /Im Do Q", { cropBox: [0, 0, 306, 396] }),
      want: 1,
    },
  ])("$name: $want", async ({ pdf, want }) => {
    expect(await coverageOf(await pdf())).toBeCloseTo(want, 6);
  });
});

describe("pdfPageCount", () => {
  it("counts pages and rejects what is not a PDF", async () => {
    expect(await pdfPageCount(await makePdf([{}, {}, { rotation: 90 }]))).toBe(3);
    expect(await pdfPageCount(await makePdf([]))).toBe(0);
    await expect(pdfPageCount(new TextEncoder().encode("%PDF-1.7 broken"))).rejects.toThrow();
  });
});
