// @vitest-environment node
import { describe, expect, it } from "vitest";
import { toTaggedText } from "./taggedText";
import type { PmMark, PmNode } from "./types";

const text = (t: string, ...marks: PmMark[]): PmNode => (marks.length > 0 ? { type: "text", text: t, marks } : { type: "text", text: t });
const para = (...content: PmNode[]): PmNode => ({ type: "paragraph", content });
const bold = { type: "bold" };
const italic = { type: "italic" };

const region = (type: string, attrs: Record<string, unknown>): PmNode => ({ type, attrs });
const page3Box = { pageNumber: 3, boundingRect: { x1: 1, y1: 2, x2: 3, y2: 4, width: 600, height: 800 }, rects: [] };

describe("writing tagged text", () => {
  it.each<[string, PmNode[], string]>([
    ["marks nest and stay open across runs", [para(text("a", bold), text("b", bold, italic), text("c"))], "<b>a<i>b</i></b>c"],
    ["the other marks", [para(text("u", { type: "underline" }), text("2", { type: "superscript" }), text("x", { type: "subscript" }), text("Fig. 1", { type: "figref", attrs: { idref: "f1" } }))], '<u>u</u><sup>2</sup><sub>x</sub><figref idref="f1">Fig. 1</figref>'],
    [
      "marks close before a break or an image that does not carry them",
      [para(text("Fig. 1", { type: "figref", attrs: { idref: "f1" } }), { type: "hardBreak" }, text("a", bold), { type: "hardBreak", marks: [bold] }, { type: "patentImage", attrs: { file: "f1.png" } })],
      '<figref idref="f1">Fig. 1</figref><br/><b>a<br/></b><img file="f1.png"/>',
    ],
    ["escapes and breaks", [para(text('a < b & "c" > d'), { type: "hardBreak" }, text("e"))], 'a &lt; b &amp; "c" &gt; d<br/>e'],
    ["paragraphs", [para(text("one")), para(text("two"))], "one\n\ntwo"],
    ["images", [para({ type: "patentImage", attrs: { file: "f1.png", patent: "EP1234567" } }, { type: "patentImage", attrs: { file: "a.png" } })], '<img file="f1.png" patent="EP1234567"/><img file="a.png"/>'],
    [
      "a file region with a paragraph and a highlight",
      [para(region("pdfRef", { key: "k1", title: 'Spec  "A"\n<v2>', position: { pageNumber: 3 }, paragraph: "p7", highlight: "it  holds" }))],
      '<cite key="k1" page="3" title="Spec &quot;A&quot; &lt;v2&gt;" paragraph="p7" quote="it holds"/>',
    ],
    ["a screenshot with a box", [para(region("screenshotRef", { key: "k2", position: page3Box }))], '<cite key="k2" page="3" media="screenshot" box="1,2,3,4,600,800"/>'],
    ["an image with a broken box", [para(region("imageRef", { key: "k3", position: { pageNumber: 1, boundingRect: { ...page3Box.boundingRect, x1: NaN } } }))], '<cite key="k3" page="1" media="image"/>'],
    [
      "patent citations",
      [
        para(
          text("x", { type: "descriptionRef", attrs: { patent: "EP1234567", paragraph: "12", text: "a clip" } }),
          text("x", { type: "claimRef", attrs: { patent: "EP1234567", claim: 2.0, text: "A clip" } }),
          text("x", { type: "figureRef", attrs: { patent: "EP1234567", figureId: "f1", file: "f1.png", num: "1" } }),
          text("x", { type: "patentRef", attrs: { patent: "EP1234567" } }),
        ),
      ],
      '<cite patent="EP1234567" paragraph="12" text="a clip"/><cite patent="EP1234567" claim="2" text="A clip"/><cite patent="EP1234567" figure="f1" file="f1.png" num="1"/><cite patent="EP1234567"/>',
    ],
    [
      "paper and standard citations",
      [para(text("x", { type: "paperRef", attrs: { paper: "W123", quote: "q" } }), text("x", { type: "standardRef", attrs: { standard: "etsi:79236", clause: "5.2", heading: "Timing", quote: "q" } }), text("x", { type: "standardRef", attrs: { standard: "etsi:1", heading: "Lost" } }))],
      '<cite paper="W123" quote="q"/><cite standard="etsi:79236" clause="5.2" heading="Timing" quote="q"/><cite standard="etsi:1"/>',
    ],
    ["references by label", [para({ type: "docRef", attrs: { product: "p", nodeId: "n" } }, { type: "docRef", attrs: { label: "Manual" } }, text("row 2", { type: "mappingRef", attrs: {} }))], "[Product description][Manual][row 2]"],
  ])("%s", (_, nodes, tagged) => {
    expect(toTaggedText(nodes)).toBe(tagged);
  });
});
