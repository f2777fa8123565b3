import { describe, expect, it } from "vitest";
import ep from "../fixtures/EP1234567.json";
import { documentSchema, fitsSchema } from "../../documents/schema";
import { readPatentText } from "../document";
import { countChart } from "./counts";
import { writePieces } from "./pieces";
import { fromTaggedText, toTaggedText } from "./taggedText";
import type { PmNode } from "./types";

// Everything the chart functions write must load in the editor's schema unchanged.
describe("chart content in the document schema", () => {
  const tagged = [
    '<b>The latch</b> holds, see <figref idref="f1">Fig. 1</figref><br/><img file="f1.png" patent="EP1234567"/>',
    '<cite key="k1" page="3" title="Manual" paragraph="p2" quote="holds"/><cite key="k2" page="1" media="screenshot" box="1,2,3,4,5,6"/>',
    '<cite patent="EP1234567" paragraph="12" text="t"/><cite patent="EP1234567" claim="2"/><cite patent="EP1234567" figure="f1" file="f1.png" num="1"/><cite patent="EP1234567"/>',
    '<cite paper="w12" quote="q"/><cite standard="etsi:79236" clause="§5.2." heading="Timing"/> <u>x</u><sup>2</sup><sub>3</sub><i>i</i>',
  ].join("\n\n");

  it("loads a chart built from tagged text and pieces, and reads back the same tagged text", async () => {
    const element: PmNode = { type: "claimElement", attrs: { rowId: "r1" }, content: [{ type: "text", text: "The clip of claim 1 has a spring." }] };
    const written = await writePieces(element, ["The clip of ", { text: "claim 1", claims: [1] }, " has a ", { text: "spring", interpretation: ["a coil", { type: "paragraph", paragraph: 1 }] }, "."], { claim: 2, patent: readPatentText(ep) });
    expect(written.ok).toBe(true);
    const claimElement = written.ok ? written.element : element;
    const cells = [fromTaggedText(tagged), fromTaggedText("")];
    const doc: PmNode = {
      type: "doc",
      content: [
        { type: "claimColumn", content: [claimElement, { type: "claimElement", attrs: { rowId: "r2" }, content: [{ type: "text", text: "a frame" }] }] },
        {
          type: "mappingColumn",
          content: [
            { type: "mappingElement", attrs: { rowId: "r1", status: "yes" }, content: cells[0] },
            { type: "mappingElement", attrs: { rowId: "r2", status: "no" }, content: cells[1] },
          ],
        },
      ],
    };
    expect(fitsSchema(doc, "mapping")).toBe(true);
    const loaded = documentSchema("mapping").nodeFromJSON(doc).toJSON() as PmNode;
    const loadedCell = loaded.content![1].content![0].content!;
    expect(toTaggedText(loadedCell)).toBe(toTaggedText(cells[0]));
    expect(countChart(loaded)).toEqual({ matched: 0, total: 1, references: [[1]] });
  });
});
