import { Editor, type JSONContent } from "@tiptap/core";
import { describe, expect, it } from "vitest";
import { documentSchema, extensionsFor, fitsSchema, type DocumentKind } from "./schema";

const text = (value: string, marks?: JSONContent["marks"]): JSONContent => (marks ? { type: "text", text: value, marks } : { type: "text", text: value });
const position = { pageNumber: 3, boundingRect: { x1: 1, y1: 2, x2: 3, y2: 4, width: 100, height: 200 }, rects: [] };

// A chart with every node and mark other clients write, each with its attributes.
const chart: JSONContent = {
  type: "doc",
  content: [
    { type: "paragraph", attrs: { id: "p1" }, content: [text("Intro")] },
    {
      type: "claimColumn",
      content: [
        {
          type: "claimElement",
          attrs: { rowId: "r1" },
          content: [
            text("a device", [{ type: "interpretation", attrs: { parts: ["a thing", { type: "paragraph", paragraph: "12", quote: "device" }] } }]),
            text(" of claim 1", [{ type: "claimReference", attrs: { claims: [1] } }]),
            { type: "hardBreak" },
            text("x", [{ type: "bold" }, { type: "italic" }, { type: "underline" }]),
            text("2", [{ type: "superscript" }]),
            text("i", [{ type: "subscript" }]),
            text("Fig. 1", [{ type: "figref", attrs: { idref: "f1" } }]),
          ],
        },
      ],
    },
    {
      type: "mappingColumn",
      attrs: { target: "EP2" },
      content: [
        {
          type: "mappingElement",
          attrs: { rowId: "r1", status: "probably-yes" },
          content: [
            {
              type: "paragraph",
              attrs: { id: null },
              content: [
                { type: "patentImage", attrs: { file: "f.png", patent: "EP2" } },
                { type: "pdfRef", attrs: { key: "k1", title: "Manual", position, paragraph: 4, highlight: "quoted" } },
                { type: "imageRef", attrs: { key: "k2", title: null, position, paragraph: null, highlight: null } },
                { type: "screenshotRef", attrs: { key: "k3", title: "Shot", position, paragraph: null, highlight: null } },
                { type: "docRef", attrs: { product: "p1", nodeId: "n1", label: "Spec" } },
                text("m", [{ type: "mappingRef", attrs: { mapping: "v1", rowId: "r2", label: "Claim 2" } }]),
                // An older reference, as the store's upgrade leaves it: by patent, target, claim and the target's kind.
                text("o", [{ type: "mappingRef", attrs: { patent: "EP1", target: "EP2", claim: 3, kind: "patent" } }]),
                text("p", [{ type: "patentRef", attrs: { patent: "EP3" } }]),
                text("c", [{ type: "claimRef", attrs: { patent: "EP3", claim: 2, text: "claim two" } }]),
                text("d", [{ type: "descriptionRef", attrs: { patent: "EP3", paragraph: "7", text: "para" } }]),
                text("f", [{ type: "figureRef", attrs: { patent: "EP3", figureId: "f2", file: "f2.png", num: "2" } }]),
                text("w", [{ type: "paperRef", attrs: { paper: "W1", quote: "q" } }]),
                text("s", [{ type: "standardRef", attrs: { standard: "ETSI 1", clause: "5.2", heading: "Scope", quote: "q" } }]),
              ],
            },
          ],
        },
      ],
    },
  ],
};

const note: JSONContent = {
  type: "doc",
  content: [
    { type: "heading", attrs: { level: 3, id: "h" }, content: [text("Title")] },
    { type: "bulletList", content: [{ type: "listItem", content: [{ type: "paragraph", content: [text("one")] }] }] },
    { type: "orderedList", attrs: { start: 2 }, content: [{ type: "listItem", content: [{ type: "paragraph", content: [text("two")] }] }] },
    { type: "taskList", content: [{ type: "taskItem", attrs: { checked: true }, content: [{ type: "paragraph", content: [text("done")] }] }] },
    { type: "codeBlock", attrs: { language: "js" }, content: [text("let a")] },
    { type: "horizontalRule" },
    { type: "patentTable", attrs: { patents: ["EP1", "EP2"], columns: ["title"], title: "Prior art" } },
    { type: "productTable", attrs: { products: ["p1"], columns: null, title: null } },
    { type: "paragraph", content: [{ type: "citation", attrs: { kind: "patent", id: "EP1234567", label: "EP1234567", cite: "claim 2" } }, text("!", [{ type: "strike" }])] },
    { type: "chart", attrs: { chart: "c1", database: "d1", title: "Counts" } },
    { type: "image", attrs: { key: "img", src: null, alt: "a", title: null, width: 320 } },
    { type: "file", attrs: { key: "pdf", name: "a.pdf", mime: "application/pdf", size: 10 } },
    { type: "stlModel", attrs: { key: "stl", name: "m.stl", preview: "png", size: 84 } },
    {
      type: "table",
      attrs: { id: "t1" },
      content: [
        { type: "tableRow", content: [{ type: "tableHeader", attrs: { colspan: 2, rowspan: 1, colwidth: [120, 80] }, content: [{ type: "paragraph", content: [text("Part")] }] }] },
        {
          type: "tableRow",
          content: [
            ["clip", 120],
            ["steel", 80],
          ].map(([t, w]) => ({ type: "tableCell", attrs: { colspan: 1, rowspan: 1, colwidth: [w] }, content: [{ type: "paragraph", content: [text(String(t))] }] })),
        },
      ],
    },
  ],
};

function roundTrip(json: JSONContent, kind: DocumentKind): JSONContent {
  const editor = new Editor({ extensions: extensionsFor(kind), content: json });
  const out = editor.getJSON();
  editor.destroy();
  return out;
}

describe("document schema", () => {
  it.each([
    ["mapping", chart],
    ["note", note],
  ] as const)("keeps every node, mark and attribute of a %s through an editor", (kind, json) => {
    expect(fitsSchema(json, kind)).toBe(true);
    const once = roundTrip(json, kind);
    expect(once).toMatchObject(json);
    expect(roundTrip(once, kind)).toEqual(once);
  });

  it.each([
    ["mapping", chart],
    ["note", note],
  ] as const)("keeps the attributes of a %s through the HTML form too", (kind, json) => {
    const editor = new Editor({ extensions: extensionsFor(kind), content: json });
    const html = editor.getHTML();
    editor.commands.setContent(html);
    expect(editor.getJSON()).toMatchObject(json);
    editor.destroy();
  });

  it.each([
    ["an unknown node", "note", { type: "doc", content: [{ type: "mystery" }] }],
    ["an unknown mark", "note", { type: "doc", content: [{ type: "paragraph", content: [text("x", [{ type: "glow" }])] }] }],
    ["a chart node in a note", "note", { type: "doc", content: [{ type: "claimColumn", content: [] }] }],
    ["a cell outside a row", "note", { type: "doc", content: [{ type: "tableCell", content: [{ type: "paragraph" }] }] }],
    ["a list in a chart", "mapping", { type: "doc", content: [{ type: "bulletList", content: [] }] }],
    ["a cell outside its column", "mapping", { type: "doc", content: [{ type: "mappingElement", content: [{ type: "paragraph" }] }] }],
    ["a text at the top", "note", { type: "doc", content: [text("loose")] }],
    ["no document", "note", { type: "paragraph" }],
    ["text that is not JSON", "note", "{not json"],
    ["nothing", "note", null],
  ] as const)("refuses %s", (_, kind, json) => {
    expect(fitsSchema(json, kind)).toBe(false);
  });

  it("takes the stored JSON text and the store's empty note", () => {
    expect(fitsSchema(JSON.stringify(chart), "mapping")).toBe(true);
    expect(fitsSchema('{"type":"doc","content":[{"type":"paragraph"}]}', "note")).toBe(true);
    expect(documentSchema("note")).toBe(documentSchema("note"));
  });
});
