import { describe, expect, it } from "vitest";
import ep from "../fixtures/EP1234567.json";
import { readPatentText, type PatentText } from "../document";
import { readPieces, writePieces, type PieceContext } from "./pieces";
import type { PmNode } from "./types";

const patent = readPatentText(ep);
const element = (...content: PmNode[]): PmNode => ({ type: "claimElement", attrs: { rowId: "r1" }, content });
const text = (t: string, marks?: PmNode["marks"]): PmNode => (marks ? { type: "text", text: t, marks } : { type: "text", text: t });
const bold = { type: "bold" };
const interp = (parts: unknown[]) => ({ type: "interpretation", attrs: { parts } });

describe("reading pieces", () => {
  it("merges runs of the same marks and skips breaks", () => {
    const el = element(
      text("The "),
      text("clip", [bold]),
      { type: "hardBreak" },
      text(" of "),
      text("claim", [{ type: "claimReference", attrs: { claims: [1] } }]),
      text(" 1", [bold, { type: "claimReference", attrs: { claims: [1] } }]),
      text(" has a "),
      text("spring", [interp(["a coil"])]),
      text("s", [interp(["a coil"])]),
      text(" here", [interp(["other"])]),
    );
    expect(readPieces(el)).toEqual(["The clip of ", { text: "claim 1", claims: [1] }, " has a ", { text: "springs", interpretation: ["a coil"] }, { text: " here", interpretation: ["other"] }]);
  });
});

describe("writing pieces", () => {
  const el = element(text("The clip of "), text("claim 1", [bold]), { type: "hardBreak" }, text(" has a spring."));
  const context: PieceContext = { claim: 2, patent };

  it("cuts the marks in at the piece boundaries and keeps the others", async () => {
    const answer = await writePieces(el, ["The ", { text: "clip", interpretation: ["a fastener", { type: "paragraph", paragraph: "[0001]", quote: "clip’s  spring\nholds" }] }, " of ", { text: "claim 1", claims: ["1"] }, " has a spring."], context);
    expect(answer).toEqual({
      ok: true,
      element: element(
        text("The "),
        text("clip", [interp(["a fastener", { type: "paragraph", paragraph: "0001", quote: "clip’s  spring\nholds" }])]),
        text(" of "),
        text("claim 1", [bold, { type: "claimReference", attrs: { claims: [1] } }]),
        { type: "hardBreak" },
        text(" has a spring."),
      ),
    });
    if (answer.ok) expect(readPieces(answer.element)[1]).toMatchObject({ text: "clip" });
  });

  it("refuses pieces that do not join to the element's text", async () => {
    expect(await writePieces(el, ["The clip of  claim 1 has a spring."], context)).toEqual({
      ok: false,
      error:
        'claim joins to "The clip of  claim 1 has a spring.", but the element reads "The clip of claim 1 has a spring.". Keep the element\'s text exactly as it reads: split that text in code around the terms you interpret and the words that reference other claims, and never retype or reword it.',
    });
  });

  const one = (piece: Record<string, unknown>) => ["The clip of claim 1 has a ", { text: "spring.", ...piece }];
  const figures = (n: number): PatentText => ({ ...patent, figures: Array.from({ length: n }, (_, i) => ({ id: `f${i + 1}`, file: `f${i + 1}.png`, num: String(i + 1), representative: false })) });
  const many = Array.from({ length: 60 }, (_, i) => `f${i + 1} (Fig. ${i + 1})`).join(", ");

  it.each<[string, unknown, string, Partial<PieceContext>?]>([
    ["not a list", "The clip", "claim must be an array of strings, { text, interpretation } objects and { text, claims } objects."],
    ["neither kind of item", ["The clip", 7], "claim[1] must be a string, a { text, interpretation } object or a { text, claims } object."],
    ["an object of neither kind", [{ text: "The clip" }], "claim[0] must be a string, a { text, interpretation } object or a { text, claims } object."],
    ["an interpretation without text", [{ interpretation: ["x"] }], "claim[0] needs text: the words of the element it interprets."],
    ["claims without text", [{ claims: [1], text: "" }], "claim[0] needs text: the words of the element that reference other claims."],
    ["both", one({ interpretation: ["x"], claims: [1] }), '"spring." has both an interpretation and claims. A piece either interprets a term or references other claims, so split it into two pieces.'],
    ["no interpretation", one({ interpretation: [] }), '"spring." has no interpretation. Give it at least one part, or pass it as a plain string.'],
    ["no claims", one({ claims: [] }), '"spring." references no claims. List every claim number it names, such as [1] for "claim 1" or [1, 2, 3] for "any one of claims 1 to 3".'],
    ["no claim number", one({ claims: [1.5] }), '"spring." references 1.5, which is not a claim number.'],
    ["claim zero", one({ claims: ["0"] }), '"spring." references "0", which is not a claim number.'],
    ["its own claim", one({ claims: [2] }), '"spring." references claim 2, the claim this element belongs to. A claim cannot reference itself.'],
    ["claims the patent lacks", one({ claims: [1, 9, 4] }), '"spring." references claim 9, 4, which the charted patent does not have. Its claims are 1 to 3.'],
    ["a blank text part", one({ interpretation: ["a", "  "] }), 'The interpretation of "spring." has an empty text part.'],
    ["a paragraph without numbered paragraphs", one({ interpretation: [{ type: "paragraph", paragraph: 1 }] }), 'The interpretation of "spring." cites a paragraph, but the charted patent has no numbered description paragraphs in the corpus. Use text and literature parts.', { patent: { ...patent, description: [] } }],
    ["a paragraph not there", one({ interpretation: [{ type: "paragraph", paragraph: "[0002]" }] }), 'The interpretation of "spring." cites paragraph "[0002]", which the charted patent\'s description does not have. Its paragraphs run from 0001 to 0012.'],
    ["a quote that is no text", one({ interpretation: [{ type: "paragraph", paragraph: 12, quote: 5 }] }), 'The paragraph part of "spring." has a quote that is not a string.'],
    [
      "a straight apostrophe against a curly one",
      one({ interpretation: [{ type: "paragraph", paragraph: 1, quote: "clip's spring" }] }),
      'Paragraph 0001 does not contain the quote "clip\'s spring" given for "spring.". Quote it verbatim (curly quotes, dashes and symbols included). The paragraph reads: "The clip’s spring holds firmly."',
    ],
    ["a figure without figures", one({ interpretation: [{ type: "figure", figure: "f1" }] }), 'The interpretation of "spring." cites a figure, but the charted patent has no figures in the corpus.', { patent: { ...patent, figures: [] } }],
    ["a figure not there", one({ interpretation: [{ type: "figure", figure: "Fig. 3" }] }), 'The interpretation of "spring." cites figure "Fig. 3", which the charted patent does not have. Its figures are: f1 (Fig. 1), f2 (Fig. 2a, 2b), f3'],
    ["at most 60 figures listed", one({ interpretation: [{ type: "figure", figure: "f99" }] }), `The interpretation of "spring." cites figure "f99", which the charted patent does not have. Its figures are: ${many}`, { patent: figures(70) }],
    ["literature without title", one({ interpretation: [{ type: "literature", title: " " }] }), 'A literature part of "spring." has no title. Name the work you read.'],
    ["literature with a script address", one({ interpretation: [{ type: "literature", title: "Springs", url: "javascript:alert(1)" }] }), 'The literature part "Springs" has url "javascript:alert(1)", which is not an http(s) address.'],
    ["literature with an odd year", one({ interpretation: [{ type: "literature", title: "Springs", year: "1999a" }] }), 'The literature part "Springs" has year "1999a", which is not a whole number.'],
    ["an unknown part", one({ interpretation: [{ type: "video" }] }), 'The interpretation of "spring." has an unknown part {"type":"video"}. A part is a string, or an object whose type is paragraph, figure or literature.'],
    ["a paper without sources", one({ interpretation: [{ type: "paper", paper: "W1" }] }), 'The interpretation of "spring." has an unknown part {"type":"paper","paper":"W1"}. A part is a string, or an object whose type is paragraph, figure or literature.'],
    [
      "a source the resolver refuses",
      one({ interpretation: [{ type: "standard", standard: "etsi:1" }] }),
      'The interpretation of "spring." cites a standard that cannot be used: no such clause',
      { resolveSource: async () => ({ ok: false as const, error: "no such clause" }) },
    ],
  ])("%s", async (_, pieces, error, extra) => {
    const plain = element(text("The clip of claim 1 has a spring."));
    expect(await writePieces(plain, pieces, { ...context, ...extra })).toEqual({ ok: false, error });
  });

  it("normalises the parts it accepts", async () => {
    const plain = element(text("The clip of claim 1 has a spring."));
    const resolveSource = async (_type: string, part: Record<string, unknown>) => ({ ok: true as const, part: { ...part, label: "Smith 2020" } });
    const answer = await writePieces(
      plain,
      one({
        interpretation: [
          { type: "figure", figure: "FIGS. 2B" },
          { type: "figure", figure: "f3" },
          { type: "literature", title: " Springs ", url: "https://example.org/s", year: "1999", authors: ["A. Smith", "B. Jones"] },
          { type: "paper", paper: "W1" },
        ],
      }),
      { ...context, resolveSource },
    );
    expect(answer.ok && readPieces(answer.element)[1]).toEqual({
      text: "spring.",
      interpretation: [
        { type: "figure", figure: "f2", file: "f2.tif", num: "2a, 2b" },
        { type: "figure", figure: "f3", file: "f3.png" },
        { type: "literature", title: "Springs", url: "https://example.org/s", year: 1999, authors: "A. Smith, B. Jones" },
        { type: "paper", paper: "W1", label: "Smith 2020" },
      ],
    });
  });
});
