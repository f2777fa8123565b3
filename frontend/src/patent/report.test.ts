// @vitest-environment node
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import fontkit from "@pdf-lib/fontkit";
import { PDFDocument } from "pdf-lib";
import { describe, expect, it } from "vitest";
import { readZip } from "../test/readZip";
import { renderPatentReportPdf, wrapText } from "./pdf-document";
import { renderPatentReportWord, reportFileName, reportRows, type ChartReport } from "./report";

const FONT = new Uint8Array(readFileSync(createRequire(import.meta.url).resolve("dejavu-fonts-ttf/ttf/DejaVuSans.ttf")));

const para = (...content: unknown[]) => ({ type: "paragraph", content });
const text = (t: string) => ({ type: "text", text: t });
const element = (rowId: string, t: string) => ({ type: "claimElement", attrs: { rowId }, content: [text(t)] });
const cell = (rowId: string, status: string | null, ...content: unknown[]) => ({ type: "mappingElement", attrs: { rowId, status }, content: content.length ? content : [para()] });

const CHART = {
  type: "doc",
  content: [
    { type: "claimColumn", content: [element("r1", "A clip comprising"), element("r2", "a spring"), element("r3", "no cell anywhere")] },
    {
      type: "mappingColumn",
      content: [
        cell("r1", "no", para(text("See "), { type: "pdfRef", attrs: { title: "Manual", position: { pageNumber: 3 } } })),
        cell("r2", "omit", para(text("Not shown."))),
      ],
    },
    { type: "mappingColumn", content: [cell("r1", "probably-yes", para(text("Likely "), { type: "docRef", attrs: {} })), cell("r2", null)] },
  ],
};

describe("the report rows", () => {
  it("has one row per element with a cell, the best status of its cells and every finding", () => {
    expect(reportRows(CHART)).toEqual([
      { element: "A clip comprising", status: "Probably yes", finding: "See [Manual, p. 3]\nLikely [Product description]" },
      { element: "a spring", status: "Omitted", finding: "Not shown." },
    ]);
    expect(reportRows(null)).toEqual([]);
    expect(reportRows({ type: "doc", content: [{ type: "paragraph" }] })).toEqual([]);
  });

  it("names its files without path characters", () => {
    expect(reportFileName("EP1234567 / Claim 1 vs ../Widget", "pdf")).toBe("EP1234567_Claim_1_vs_.._Widget.pdf");
    expect(reportFileName("///", "docx")).toBe("claim-chart.docx");
  });
});

const REPORT: ChartReport = { title: "EP1234567 / Claim 1 vs Widget ▲", score: "Claim 1 score: 50% (Low (0-60%))", rows: reportRows(CHART) };

describe("Word", () => {
  it("writes the title, the score and a table row per element", async () => {
    const entries = readZip(await renderPatentReportWord(REPORT));
    const body = new TextDecoder().decode(entries.find((e) => e.name === "word/document.xml")!.data);
    const texts = [...body.matchAll(/<w:t[^>]*>([^<]*)<\/w:t>/g)].map((m) => m[1]);
    expect(texts).toEqual(["EP1234567 / Claim 1 vs Widget ▲", "Claim 1 score: 50% (Low (0-60%))", "Claim element", "Status", "Finding", "A clip comprising", "Probably yes", "See [Manual, p. 3]", "Likely [Product description]", "a spring", "Omitted", "Not shown."]);
    expect(body.match(/<w:tr>/g)).toHaveLength(3);
  });
});

describe("PDF", () => {
  it("renders the report in DejaVu Sans, over as many pages as it needs", async () => {
    const long: ChartReport = { ...REPORT, rows: Array.from({ length: 80 }, (_, i) => ({ element: `Element ${i} ${"word ".repeat(30)}`, status: "Yes", finding: "Ünïcödé → ✓" })) };
    const short = await PDFDocument.load(await renderPatentReportPdf(REPORT, { font: FONT }));
    expect(short.getPageCount()).toBe(1);
    expect(short.getTitle()).toBe(REPORT.title);
    const pages = (await PDFDocument.load(await renderPatentReportPdf(long, { font: FONT }))).getPageCount();
    expect(pages).toBeGreaterThan(3);
  });

  it("wraps lines within the width, cutting a word longer than a line", async () => {
    const pdf = await PDFDocument.create();
    pdf.registerFontkit(fontkit);
    const font = await pdf.embedFont(FONT, { subset: true });
    const lines = wrapText(`short words here\n${"x".repeat(200)} end`, font, 10, 100);
    for (const line of lines) expect(font.widthOfTextAtSize(line, 10)).toBeLessThanOrEqual(100);
    expect(lines.join("").replace(/\s/g, "")).toBe(`shortwordshere${"x".repeat(200)}end`);
    expect(lines[0]).toBe("short words here");
  });
});
