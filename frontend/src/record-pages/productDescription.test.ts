import { strFromU8, unzipSync } from "fflate";
import { describe, expect, it } from "vitest";
import { readChart, sourceOf } from "../workspace/dashboard/config";
import { DESCRIPTION_CHART_TEMPLATES } from "../workspace/dashboard/templates";
import { productWord } from "./productWord";

describe("the description's chart templates", () => {
  it.each(DESCRIPTION_CHART_TEMPLATES.map((t) => [t.label, t] as const))("%s reads back unchanged through the chart model", (label, t) => {
    const reading = readChart(t.config);
    expect(reading).toEqual({ ok: true, config: t.config });
    expect(t.config.title).toBe(label);
  });

  it("draw from every kind of record", () => {
    const sources = new Map(DESCRIPTION_CHART_TEMPLATES.map((t) => [t.label, sourceOf(t.config)]));
    expect([sources.get("Total products"), sources.get("Top venues"), sources.get("Standard status"), sources.get("Top inventors")]).toEqual(["products", "papers", "standards", "patents"]);
  });
});

describe("a description as Word", () => {
  const text = (t: string, marks?: { type: string }[]) => ({ type: "text", text: t, ...(marks ? { marks } : {}) });
  const para = (...content: unknown[]) => ({ type: "paragraph", content });
  const cell = (type: string, t: string) => ({ type, attrs: { colspan: 1, rowspan: 1, colwidth: null }, content: [para(text(t))] });

  it("keeps headings, emphasis, lists and tables, and names what it cannot carry", async () => {
    const bytes = await productWord("Widget", {
      type: "doc",
      content: [
        { type: "heading", attrs: { level: 2 }, content: [text("Parts")] },
        para(text("A "), text("spring", [{ type: "bold" }]), text(" clip "), { type: "citation", attrs: { kind: "patent", id: "EP1", label: "EP1234567" } }),
        { type: "bulletList", content: [{ type: "listItem", content: [para(text("steel"))] }] },
        { type: "table", content: [{ type: "tableRow", content: [cell("tableHeader", "Part"), cell("tableHeader", "Stuff")] }, { type: "tableRow", content: [cell("tableCell", "clip"), cell("tableCell", "steel")] }] },
        { type: "chart", attrs: { chart: DESCRIPTION_CHART_TEMPLATES[0].config, database: "d", title: null } },
        { type: "molecule", attrs: { smiles: "C1CC" } },
        { type: "tableOfContents" },
      ],
    });
    const body = strFromU8(unzipSync(bytes)["word/document.xml"]);
    const texts = [...body.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1]);
    expect(texts).toEqual(["Widget", "Parts", "A ", "spring", " clip ", "[EP1234567]", "steel", "Part", "Stuff", "clip", "steel", "[Chart: Coverage by product]", "[Structure: C1CC]"]);
    expect(body).toContain('<w:pStyle w:val="Heading2"/>');
    expect(body.match(/<w:tc>/g)).toHaveLength(4);
    expect(body).toMatch(/<w:b\/>[\s\S]*spring/);
  });
});
