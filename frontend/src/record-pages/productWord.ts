// A product description as a Word document: headings, paragraphs with their emphasis,
// lists, tables and code; embedded things (pictures, charts, tables of records) as a
// bracketed line naming them, since the document carries no live data.
import { Document, HeadingLevel, Packer, Paragraph, Table, TableCell, TableRow, TextRun, WidthType, type ParagraphChild } from "docx";
import { childrenOf, readDocument, type PmNode } from "../patent/mapping/types";
import { chartTitle } from "../workspace/dashboard/config";

type Block = Paragraph | Table;

const HEADINGS = [HeadingLevel.HEADING_1, HeadingLevel.HEADING_2, HeadingLevel.HEADING_3] as const;
const has = (node: PmNode, mark: string) => (node.marks ?? []).some((m) => m.type === mark);
const attr = (node: PmNode, name: string) => (typeof node.attrs?.[name] === "string" && node.attrs[name] !== "" ? (node.attrs[name] as string) : null);

function runs(nodes: readonly PmNode[]): ParagraphChild[] {
  return nodes.flatMap((node): ParagraphChild[] => {
    if (node.type === "text")
      return [new TextRun({ text: node.text ?? "", bold: has(node, "bold"), italics: has(node, "italic"), underline: has(node, "underline") ? {} : undefined, strike: has(node, "strike"), superScript: has(node, "superscript"), subScript: has(node, "subscript") })];
    if (node.type === "hardBreak") return [new TextRun({ text: "", break: 1 })];
    if (node.type === "citation") return [new TextRun({ text: `[${attr(node, "label") ?? attr(node, "id") ?? "citation"}]` })];
    return runs(childrenOf(node));
  });
}

/** What an embedded node is called in the document. */
function embedded(node: PmNode): string | null {
  switch (node.type) {
    case "image":
      return `[Image: ${attr(node, "alt") ?? attr(node, "title") ?? "image"}]`;
    case "file":
      return `[File: ${attr(node, "name") ?? "file"}]`;
    case "stlModel":
      return `[3D model: ${attr(node, "name") ?? "model"}]`;
    case "drawing":
      return `[Drawing: ${attr(node, "title") ?? "drawing"}]`;
    case "molecule":
      return `[Structure: ${attr(node, "smiles") ?? ""}]`;
    case "replay":
      return `[Replay: ${attr(node, "title") ?? "replay"}]`;
    case "chart":
      return `[Chart: ${attr(node, "title") ?? chartTitle(node.attrs?.chart && typeof node.attrs.chart === "object" ? (node.attrs.chart as { title?: unknown }) : null)}]`;
    case "patentTable":
      return `[Patent table${attr(node, "title") ? `: ${attr(node, "title")}` : ""}]`;
    case "productTable":
      return `[Product table${attr(node, "title") ? `: ${attr(node, "title")}` : ""}]`;
    default:
      return null;
  }
}

function blocks(nodes: readonly PmNode[], list?: { ordered: boolean; level: number }): Block[] {
  return nodes.flatMap((node): Block[] => {
    switch (node.type) {
      case "heading":
        return [new Paragraph({ heading: HEADINGS[Math.min(3, Math.max(1, Number(node.attrs?.level ?? 1))) - 1], children: runs(childrenOf(node)) })];
      case "paragraph":
        return [
          new Paragraph({
            children: runs(childrenOf(node)),
            ...(list ? (list.ordered ? { numbering: { reference: "ordered", level: list.level } } : { bullet: { level: list.level } }) : {}),
          }),
        ];
      case "bulletList":
      case "taskList":
      case "orderedList": {
        const inner = { ordered: node.type === "orderedList", level: list ? Math.min(list.level + 1, 8) : 0 };
        return childrenOf(node).flatMap((item) => blocks(childrenOf(item), inner));
      }
      case "blockquote":
        return blocks(childrenOf(node));
      case "codeBlock":
        return [new Paragraph({ children: [new TextRun({ text: childrenOf(node).map((t) => t.text ?? "").join(""), font: "Courier New" })] })];
      case "horizontalRule":
        return [new Paragraph({ border: { bottom: { style: "single", size: 6, color: "999999", space: 1 } }, children: [] })];
      case "tableOfContents":
        return [];
      case "table":
        return [
          new Table({
            width: { size: 100, type: WidthType.PERCENTAGE },
            rows: childrenOf(node).map(
              (row) =>
                new TableRow({
                  children: childrenOf(row).map((c) => {
                    const content = blocks(childrenOf(c));
                    return new TableCell({ columnSpan: Number(c.attrs?.colspan ?? 1), rowSpan: Number(c.attrs?.rowspan ?? 1), children: content.length > 0 ? content : [new Paragraph("")] });
                  }),
                }),
            ),
          }),
        ];
      default: {
        const name = embedded(node);
        return name === null ? blocks(childrenOf(node)) : [new Paragraph({ children: [new TextRun({ text: name, italics: true })] })];
      }
    }
  });
}

/** The description under the product's name, as the bytes of a .docx file. */
export async function productWord(title: string, doc: unknown): Promise<Uint8Array> {
  const document = new Document({
    creator: "Zentrova",
    title,
    numbering: {
      config: [
        {
          reference: "ordered",
          levels: Array.from({ length: 9 }, (_, level) => ({ level, format: "decimal" as const, text: `%${level + 1}.`, alignment: "left" as const })),
        },
      ],
    },
    sections: [{ children: [new Paragraph({ text: title, heading: HeadingLevel.TITLE }), ...blocks(childrenOf(readDocument(doc)))] }],
  });
  return new Uint8Array(await Packer.toArrayBuffer(document));
}
