// A claim chart as a report: one row per claim element with its finding, written as Word
// here and as PDF by the "pdf-document" chunk, which is loaded only when asked for.
import { AlignmentType, Document, HeadingLevel, Packer, Paragraph, Table, TableCell, TableRow, TextRun, WidthType } from "docx";
import { citationLabel } from "./mapping/labels";
import { chartRows } from "./mapping/rows";
import { childrenOf, readDocument, type PmNode } from "./mapping/types";

export interface ReportRow {
  element: string;
  status: string;
  finding: string;
}

export interface ChartReport {
  title: string;
  /** "Claim 1 score: 50% (Low (0-60%))", or none while the claim has no score. */
  score?: string;
  rows: ReportRow[];
}

export const STATUS_TEXT: Record<string, string> = { yes: "Yes", "probably-yes": "Probably yes", "probably-no": "Probably no", no: "No", omit: "Omitted" };

const CITATION_NODES = new Set(["pdfRef", "imageRef", "screenshotRef", "docRef"]);

/** The reading text of inline content, a citation node as its label in brackets. */
export function inlineText(nodes: readonly PmNode[]): string {
  const out: string[] = [];
  for (const node of nodes) {
    if (node.type === "text") out.push(node.text ?? "");
    else if (node.type === "hardBreak") out.push("\n");
    else if (CITATION_NODES.has(node.type)) out.push(`[${citationLabel(node.type, node.attrs ?? {})}]`);
    else if (node.type === "patentImage") out.push(`[${typeof node.attrs?.file === "string" ? node.attrs.file : "figure"}]`);
    else out.push(inlineText(childrenOf(node)));
  }
  return out.join("");
}

const cellText = (content: readonly PmNode[]) => content.map((p) => inlineText(childrenOf(p))).filter((t) => t.trim() !== "");

/** The rows of a chart document in claim order: each element's text, the row's status and every finding. */
export function reportRows(doc: unknown): ReportRow[] {
  return chartRows(readDocument(doc)).map((row) => ({
    element: inlineText(childrenOf(row.element)).trim(),
    status: row.status ? STATUS_TEXT[row.status] : "",
    finding: row.cells.flatMap((c) => cellText(c.content)).join("\n"),
  }));
}

/** A file name of a title: letters, digits, dots, dashes and underscores only. */
export const reportFileName = (title: string, extension: "docx" | "pdf", fallback = "claim-chart") => `${title.replace(/[^A-Za-z0-9._-]+/g, "_").replace(/^_+|_+$/g, "") || fallback}.${extension}`;

const cell = (text: string, bold = false) =>
  new TableCell({ children: text.split("\n").map((line) => new Paragraph({ children: [new TextRun({ text: line, bold })] })), width: { size: 33, type: WidthType.PERCENTAGE } });

/** The report as a Word document. */
export async function renderPatentReportWord(report: ChartReport): Promise<Uint8Array> {
  const table = new Table({
    width: { size: 100, type: WidthType.PERCENTAGE },
    rows: [
      new TableRow({ tableHeader: true, children: [cell("Claim element", true), cell("Status", true), cell("Finding", true)] }),
      ...report.rows.map((row) => new TableRow({ children: [cell(row.element), cell(row.status), cell(row.finding)] })),
    ],
  });
  const document = new Document({
    creator: "Zentrova",
    title: report.title,
    sections: [
      {
        children: [
          new Paragraph({ text: report.title, heading: HeadingLevel.HEADING_1 }),
          ...(report.score ? [new Paragraph({ text: report.score, alignment: AlignmentType.LEFT })] : []),
          table,
        ],
      },
    ],
  });
  return new Uint8Array(await Packer.toArrayBuffer(document));
}
