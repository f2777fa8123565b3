import { describe, expect, it } from "vitest";
import { documentSchema, fitsSchema } from "../../documents/schema";
import { countChart } from "./counts";
import { toTaggedText } from "./taggedText";
import type { PmMark, PmNode } from "./types";

const text = (t: string, ...marks: PmMark[]): PmNode => (marks.length > 0 ? { type: "text", text: t, marks } : { type: "text", text: t });
const para = (...content: PmNode[]): PmNode => ({ type: "paragraph", content });
const cite = (t: string, type: string, attrs: Record<string, unknown>) => text(t, { type, attrs });

// A chart as the editor keeps it must load in its schema unchanged, and the
// attributes the schema adds (left empty) must not change what agents read.
describe("chart content in the document schema", () => {
  const claimElement: PmNode = {
    type: "claimElement",
    attrs: { rowId: "r1" },
    content: [
      text("The clip of "),
      text("claim 1", { type: "claimReference", attrs: { claims: [1] } }),
      text(" has a "),
      text("spring", { type: "interpretation", attrs: { parts: ["a coil", { type: "paragraph", paragraph: "0001" }] } }),
      text("."),
    ],
  };
  const cell: PmNode[] = [
    para(text("The latch", { type: "bold" }), text(" holds, see "), text("Fig. 1", { type: "figref", attrs: { idref: "f1" } }), { type: "hardBreak" }, { type: "patentImage", attrs: { file: "f1.png", patent: "EP1234567" } }),
    para(
      { type: "pdfRef", attrs: { key: "k1", title: "Manual", position: { pageNumber: 3, rects: [] }, paragraph: "p2", highlight: "holds" } },
      { type: "screenshotRef", attrs: { key: "k2", position: { pageNumber: 1, boundingRect: { x1: 1, y1: 2, x2: 3, y2: 4, width: 5, height: 6 }, rects: [] } } },
    ),
    para(
      cite("EP1234567", "descriptionRef", { patent: "EP1234567", paragraph: "12", text: "t" }),
      cite("EP1234567 claim 2", "claimRef", { patent: "EP1234567", claim: 2 }),
      cite("EP1234567", "figureRef", { patent: "EP1234567", figureId: "f1", file: "f1.png", num: "1" }),
      cite("EP1234567", "patentRef", { patent: "EP1234567" }),
    ),
    para(
      cite("W12", "paperRef", { paper: "W12", quote: "q" }),
      cite("ETSI 79236 §5.2", "standardRef", { standard: "etsi:79236", clause: "5.2", heading: "Timing" }),
      text(" "),
      text("x", { type: "underline" }),
      text("2", { type: "superscript" }),
      text("3", { type: "subscript" }),
      text("i", { type: "italic" }),
    ),
  ];
  const tagged = [
    '<b>The latch</b> holds, see <figref idref="f1">Fig. 1</figref><br/><img file="f1.png" patent="EP1234567"/>',
    '<cite key="k1" page="3" title="Manual" paragraph="p2" quote="holds"/><cite key="k2" page="1" media="screenshot" box="1,2,3,4,5,6"/>',
    '<cite patent="EP1234567" paragraph="12" text="t"/><cite patent="EP1234567" claim="2"/><cite patent="EP1234567" figure="f1" file="f1.png" num="1"/><cite patent="EP1234567"/>',
    '<cite paper="W12" quote="q"/><cite standard="etsi:79236" clause="5.2" heading="Timing"/> <u>x</u><sup>2</sup><sub>3</sub><i>i</i>',
  ].join("\n\n");

  it("loads a chart with pieces and cited cells, and reads the loaded cell as the same tagged text", () => {
    const doc: PmNode = {
      type: "doc",
      content: [
        { type: "claimColumn", content: [claimElement, { type: "claimElement", attrs: { rowId: "r2" }, content: [{ type: "text", text: "a frame" }] }] },
        {
          type: "mappingColumn",
          content: [
            { type: "mappingElement", attrs: { rowId: "r1", status: "yes" }, content: cell },
            { type: "mappingElement", attrs: { rowId: "r2", status: "no" }, content: [{ type: "paragraph" }] },
          ],
        },
      ],
    };
    expect(fitsSchema(doc, "mapping")).toBe(true);
    const loaded = documentSchema("mapping").nodeFromJSON(doc).toJSON() as PmNode;
    const loadedCell = loaded.content![1].content![0].content!;
    expect(loadedCell).not.toEqual(cell);
    expect(toTaggedText(loadedCell)).toBe(tagged);
    expect(countChart(loaded)).toEqual({ matched: 0, total: 1, references: [[1]] });
  });
});
