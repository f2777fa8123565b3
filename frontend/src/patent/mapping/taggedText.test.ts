import { describe, expect, it } from "vitest";
import { fromTaggedText, toTaggedText } from "./taggedText";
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

describe("reading tagged text", () => {
  it("gives back what was written", () => {
    const nodes = [
      para(text("a ", bold), text("b", bold, italic), text(" & c < d")),
      para({ type: "hardBreak" }, text("Fig. 1", { type: "figref", attrs: { idref: "f1" } }), { type: "patentImage", attrs: { file: "f1.png", patent: "EP1234567" } }),
      para(region("screenshotRef", { key: "k2", position: page3Box }), region("pdfRef", { key: "k1", title: "Spec", position: { pageNumber: 3, rects: [] }, paragraph: "p7", highlight: "it holds" })),
    ];
    expect(fromTaggedText(toTaggedText(nodes))).toEqual(nodes);
  });

  it.each<[string, string, PmNode[]]>([
    ["comments dropped, entities decoded", "a<!-- note --> &lt;&gt;&amp;&quot;&apos;&#65;&#x42; &nbsp; &#xD800;<!-- open", [para(text("a <>&\"'AB &nbsp; &#xD800;"))]],
    ["unknown tags stay text", '<script>alert(1)</script><a href="x">y</a><b onclick="z">q</b>', [para(text('<script>alert(1)</script><a href="x">y</a>'), text("q", bold))]],
    ["a stray close and an unclosed mark", "</i>a<b>b\nc", [para(text("</i>a"), text("b", bold)), para(text("c", bold))]],
    ["an image with a path or a bad number stays text", '<img file="../x.png"/><img file="a.png" patent="../x"/>', [para(text('<img file="../x.png"/><img file="a.png" patent="../x"/>'))]],
    [
      "patent cites get their labels",
      '<cite patent="ep 1234567" claim="2" text="A clip"/> and <cite patent="EP1234567" paragraph=" 12 "/><cite patent="EP1234567" claim="2.5"/>',
      [
        para(
          text("EP1234567 claim 2", { type: "claimRef", attrs: { patent: "EP1234567", claim: 2, text: "A clip" } }),
          text(" and "),
          text("EP1234567", { type: "descriptionRef", attrs: { patent: "EP1234567", paragraph: "12" } }),
          text('<cite patent="EP1234567" claim="2.5"/>'),
        ),
      ],
    ],
    [
      "paper ids and standard clauses are tidied",
      '<cite paper="w123" quote="q"/><cite standard="etsi:79236" clause="§5.2." heading="T"/>',
      [para(text("W123", { type: "paperRef", attrs: { paper: "W123", quote: "q" } }), text("ETSI 79236 §5.2", { type: "standardRef", attrs: { standard: "etsi:79236", clause: "5.2", heading: "T" } }))],
    ],
    ["a file cite with a box", '<cite key="k" page="2" media="image" box="1,2,3,4,5,6"/>', [para(region("imageRef", { key: "k", position: { pageNumber: 2, boundingRect: { x1: 1, y1: 2, x2: 3, y2: 4, width: 5, height: 6 }, rects: [] } }))]],
  ])("%s", (_, tagged, nodes) => {
    expect(fromTaggedText(tagged)).toEqual(nodes);
  });

  it("matches cites to the regions and sources already known", () => {
    const known = {
      regions: [
        region("pdfRef", { key: "k1", title: "Spec", position: { pageNumber: 2, rects: [{ x1: 0 }] }, paragraph: "p1", highlight: "first" }),
        region("pdfRef", { key: "k1", title: "Spec", position: { pageNumber: 3, rects: [{ x1: 9 }] }, paragraph: "p1", highlight: "second" }),
      ],
      sources: [{ type: "paper", paper: "W7", label: "Smith 2020" }],
    };
    const [p] = fromTaggedText('<cite key="k1" paragraph="p1" quote="second"/><cite key="k1" page="2"/><cite key="k1" page="9"/><cite paper="w7" quote="q"/>', known);
    expect(p.content).toEqual([
      known.regions[1],
      known.regions[0],
      region("pdfRef", { key: "k1", position: { pageNumber: 9, rects: [] } }),
      text("Smith 2020", { type: "paperRef", attrs: { paper: "W7", quote: "q" } }),
    ]);
  });
});
