// A claim chart as a report: one row per claim element with its finding, written as Word
// here and as PDF by the "pdf-document" chunk, which is loaded only when asked for.
import { AlignmentType, Document, HeadingLevel, Packer, Paragraph, Table, TableCell, TableRow, TextRun, WidthType } from "docx";

type Json = { type?: string; attrs?: Record<string, unknown>; content?: Json[]; text?: string };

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

const STATUS_ORDER = ["yes", "probably-yes", "omit", "probably-no", "no"];
export const STATUS_TEXT: Record<string, string> = { yes: "Yes", "probably-yes": "Probably yes", "probably-no": "Probably no", no: "No", omit: "Omitted" };

const children = (node: Json | undefined): Json[] => (Array.isArray(node?.content) ? node!.content.filter((n) => n && typeof n === "object") : []);
const str = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v.trim() : undefined);

/** The reading text of inline content, a citation node as its label in brackets. */
export function inlineText(nodes: Json[]): string {
  const out: string[] = [];
  for (const node of nodes) {
    if (node.type === "text") out.push(node.text ?? "");
    else if (node.type === "hardBreak") out.push("\n");
    else if (node.type === "pdfRef" || node.type === "imageRef" || node.type === "screenshotRef") {
      const page = (node.attrs?.position as { pageNumber?: unknown } | undefined)?.pageNumber;
      out.push(`[${str(node.attrs?.title) ?? "Unknown file"}${typeof page === "number" ? `, p. ${page}` : ""}]`);
    } else if (node.type === "docRef") out.push(`[${str(node.attrs?.label) ?? "Product description"}]`);
    else if (node.type === "patentImage") out.push(`[${str(node.attrs?.file) ?? "figure"}]`);
    else if (node.type === "citation") out.push(`[${str(node.attrs?.label) ?? str(node.attrs?.id) ?? ""}]`);
    else out.push(inlineText(children(node)));
  }
  return out.join("");
}

const blockText = (node: Json) => children(node).map((p) => inlineText(children(p))).filter((t) => t.trim() !== "").join("\n");

/** The rows of a chart document in claim order: each element's text, merged status and findings. */
export function reportRows(doc: unknown): ReportRow[] {
  const top = children(doc as Json);
  const cells = new Map<string, { statuses: string[]; findings: string[] }>();
  for (const column of top.filter((n) => n.type === "mappingColumn"))
    for (const cell of children(column).filter((n) => n.type === "mappingElement")) {
      const rowId = str(cell.attrs?.rowId);
      if (!rowId) continue;
      const entry = cells.get(rowId) ?? { statuses: [], findings: [] };
      if (typeof cell.attrs?.status === "string") entry.statuses.push(cell.attrs.status);
      const finding = blockText(cell);
      if (finding !== "") entry.findings.push(finding);
      cells.set(rowId, entry);
    }
  const rows: ReportRow[] = [];
  for (const column of top.filter((n) => n.type === "claimColumn"))
    for (const element of children(column).filter((n) => n.type === "claimElement")) {
      const cell = cells.get(str(element.attrs?.rowId) ?? "");
      if (!cell) continue;
      const status = STATUS_ORDER.find((s) => cell.statuses.includes(s));
      rows.push({ element: inlineText(children(element)).trim(), status: status ? STATUS_TEXT[status] : "", finding: cell.findings.join("\n") });
    }
  return rows;
}

/** A file name of the report: letters, digits, dots, dashes and underscores only. */
export const reportFileName = (title: string, extension: "docx" | "pdf") => `${title.replace(/[^A-Za-z0-9._-]+/g, "_").replace(/^_+|_+$/g, "") || "claim-chart"}.${extension}`;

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
