import { bench, describe } from "vitest";
import { toTaggedText } from "./taggedText";
import type { PmNode } from "./types";

// A chart of 200 rows as agents read it: each cell two paragraphs
// of marked text with a file region, a description cite and a break.
const region = (i: number): PmNode => ({
  type: "pdfRef",
  attrs: { key: `media/${i % 7}.pdf`, title: `Product manual ${i % 7}`, position: { pageNumber: 1 + (i % 40), boundingRect: { x1: 72, y1: 100 + i, x2: 520, y2: 140 + i, width: 612, height: 792 }, rects: [] } },
});
const cell = (i: number): PmNode[] => [
  {
    type: "paragraph",
    content: [
      { type: "text", text: `The housing ${i} holds a ` },
      { type: "text", text: "spring-loaded latch", marks: [{ type: "bold" }] },
      { type: "text", text: " that engages the panel edge & keeps it < 2 mm from the frame, see ", marks: [] },
      { type: "text", text: `Fig. ${1 + (i % 9)}`, marks: [{ type: "figref", attrs: { idref: `f${1 + (i % 9)}` } }] },
      { type: "hardBreak" },
      { type: "text", text: "EP1234567", marks: [{ type: "descriptionRef", attrs: { patent: "EP1234567", paragraph: String(10 + (i % 50)), text: "the latch engages the edge" } }] },
    ],
  },
  { type: "paragraph", content: [{ type: "text", text: "Shown in the manual: ", marks: [{ type: "italic" }] }, region(i)] },
];
const doc: PmNode = {
  type: "doc",
  content: [
    { type: "claimColumn", content: Array.from({ length: 200 }, (_, i) => ({ type: "claimElement", attrs: { rowId: `r${i}` }, content: [{ type: "text", text: `a latch element ${i}` }] })) },
    { type: "mappingColumn", content: Array.from({ length: 200 }, (_, i) => ({ type: "mappingElement", attrs: { rowId: `r${i}`, status: "yes" }, content: cell(i) })) },
  ],
};
const cells = doc.content![1].content!.map((c) => c.content!);

describe("a 200-row chart: every cell as tagged text beside the document as JSON", () => {
  bench("JSON.stringify of the document", () => {
    JSON.stringify(doc);
  });
  bench("every cell to tagged text", () => {
    for (const content of cells) toTaggedText(content);
  });
});
