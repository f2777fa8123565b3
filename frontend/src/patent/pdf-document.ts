// The claim-chart report as PDF. This module is its own chunk: pdf-lib, fontkit and the font
// load only when someone downloads a PDF.
import fontkit from "@pdf-lib/fontkit";
import { PDFDocument, rgb, type PDFFont, type PDFPage } from "pdf-lib";
import fontUrl from "dejavu-fonts-ttf/ttf/DejaVuSans.ttf?url";
import type { ChartReport } from "./report";

const PAGE: [number, number] = [595.28, 841.89];
const MARGIN = 48;
const BODY = 10;
const LINE = 1.35;

async function loadFont(): Promise<Uint8Array> {
  const response = await fetch(fontUrl);
  if (!response.ok) throw new Error(`the report font answered ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

/** Lines of at most `width` points; a word wider than a line is cut by characters. */
export function wrapText(text: string, font: PDFFont, size: number, width: number): string[] {
  const lines: string[] = [];
  for (const paragraph of text.split("\n")) {
    let line = "";
    for (const word of paragraph.split(/\s+/).filter((w) => w !== "")) {
      const candidate = line === "" ? word : `${line} ${word}`;
      if (font.widthOfTextAtSize(candidate, size) <= width) {
        line = candidate;
        continue;
      }
      if (line !== "") lines.push(line);
      line = "";
      let rest = word;
      while (font.widthOfTextAtSize(rest, size) > width && rest.length > 1) {
        let cut = rest.length - 1;
        while (cut > 1 && font.widthOfTextAtSize(rest.slice(0, cut), size) > width) cut--;
        lines.push(rest.slice(0, cut));
        rest = rest.slice(cut);
      }
      line = rest;
    }
    lines.push(line);
  }
  return lines;
}

/** Renders the report; the font is DejaVu Sans (so any script the chart holds prints), loaded unless given. */
export async function renderPatentReportPdf(report: ChartReport, options: { font?: Uint8Array } = {}): Promise<Uint8Array> {
  const pdf = await PDFDocument.create();
  pdf.registerFontkit(fontkit);
  pdf.setTitle(report.title);
  pdf.setCreator("Zentrova");
  const font = await pdf.embedFont(options.font ?? (await loadFont()), { subset: true });
  const width = PAGE[0] - 2 * MARGIN;
  let page: PDFPage = pdf.addPage(PAGE);
  let y = PAGE[1] - MARGIN;

  const write = (text: string, size: number, indent = 0, colour = rgb(0, 0, 0)) => {
    for (const line of wrapText(text, font, size, width - indent)) {
      if (y - size * LINE < MARGIN) {
        page = pdf.addPage(PAGE);
        y = PAGE[1] - MARGIN;
      }
      y -= size * LINE;
      page.drawText(line, { x: MARGIN + indent, y, size, font, color: colour });
    }
  };

  write(report.title, 16);
  if (report.score) write(report.score, BODY + 1, 0, rgb(0.25, 0.25, 0.25));
  y -= BODY;
  report.rows.forEach((row, i) => {
    write(`${i + 1}. ${row.element}`, BODY);
    if (row.status !== "") write(`Status: ${row.status}`, BODY, 14, rgb(0.2, 0.3, 0.55));
    if (row.finding !== "") write(row.finding, BODY, 14, rgb(0.2, 0.2, 0.2));
    y -= BODY / 2;
  });
  return pdf.save();
}
