// The tagged text form of a chart cell: how agents read it. Every word of the
// cell is escaped, so nothing a cell holds can read as a tag of its own.
import { childrenOf, isRow, type PmMark, type PmNode } from "./types";

const FORMAT_TAGS: Record<string, string> = { bold: "b", italic: "i", underline: "u", superscript: "sup", subscript: "sub" };
// One fixed order, so that the same marks always nest the same way.
const FORMAT_ORDER = ["bold", "italic", "underline", "superscript", "subscript", "figref"];
const CITE_MARKS = new Set(["patentRef", "claimRef", "descriptionRef", "figureRef", "paperRef", "standardRef"]);
const FILE_NODES: Record<string, string | null> = { pdfRef: null, imageRef: "image", screenshotRef: "screenshot" };
const BOX = ["x1", "y1", "x2", "y2", "width", "height"] as const;

const escapeText = (value: string) => value.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

function attrText(value: unknown): string {
  const raw = typeof value === "string" ? value : typeof value === "number" && Number.isFinite(value) ? String(value) : "";
  return escapeText(raw.replace(/\s+/g, " ")).replace(/"/g, "&quot;");
}

const present = (value: unknown) => (typeof value === "string" ? value !== "" : typeof value === "number" && Number.isFinite(value));

/** ` name="value"` for each pair with a value; missing ones are left out. */
function attrs(pairs: [string, unknown][]): string {
  return pairs.filter(([, value]) => present(value)).map(([name, value]) => ` ${name}="${attrText(value)}"`).join("");
}

const highlightText = (highlight: unknown): string =>
  typeof highlight === "string" ? highlight : isRow(highlight) && typeof highlight.text === "string" ? highlight.text : "";

function fileCite(node: PmNode): string {
  const a = node.attrs ?? {};
  const position = isRow(a.position) ? a.position : {};
  const rect = isRow(position.boundingRect) ? position.boundingRect : {};
  let out = `<cite${attrs([["key", a.key], ["page", position.pageNumber], ["title", a.title], ["media", FILE_NODES[node.type]]])}`;
  if (present(a.paragraph)) out += attrs([["paragraph", a.paragraph], ["quote", highlightText(a.highlight)]]);
  else {
    const box = BOX.map((k) => rect[k]);
    if (box.every((n) => typeof n === "number" && Number.isFinite(n))) out += ` box="${box.join(",")}"`;
  }
  return `${out}/>`;
}

const integer = (value: unknown) => {
  const n = typeof value === "string" ? Number(value.trim()) : value;
  return typeof n === "number" && Number.isFinite(n) ? Math.trunc(n) : undefined;
};

function markCite(mark: PmMark): string {
  const a = mark.attrs ?? {};
  switch (mark.type) {
    case "descriptionRef":
      return `<cite${attrs([["patent", a.patent], ["paragraph", a.paragraph], ["text", a.text]])}/>`;
    case "claimRef":
      return `<cite${attrs([["patent", a.patent], ["claim", integer(a.claim)], ["text", a.text]])}/>`;
    case "figureRef":
      return `<cite${attrs([["patent", a.patent], ["figure", a.figureId], ["file", a.file], ["num", a.num]])}/>`;
    case "paperRef":
      return `<cite${attrs([["paper", a.paper], ["quote", a.quote]])}/>`;
    case "standardRef":
      return `<cite${attrs([["standard", a.standard], ["clause", a.clause], ["heading", present(a.clause) ? a.heading : undefined], ["quote", a.quote]])}/>`;
    default:
      return `<cite${attrs([["patent", a.patent]])}/>`;
  }
}

const sameMark = (a: PmMark, b: PmMark) => a.type === b.type && JSON.stringify(a.attrs ?? {}) === JSON.stringify(b.attrs ?? {});
const formatMarks = (node: PmNode) =>
  (node.marks ?? []).filter((m) => FORMAT_ORDER.includes(m.type)).sort((a, b) => FORMAT_ORDER.indexOf(a.type) - FORMAT_ORDER.indexOf(b.type));
const openTag = (mark: PmMark) => (mark.type === "figref" ? `<figref${attrs([["idref", mark.attrs?.idref]])}>` : `<${FORMAT_TAGS[mark.type]}>`);
const closeTag = (mark: PmMark) => `</${mark.type === "figref" ? "figref" : FORMAT_TAGS[mark.type]}>`;

function inlineText(nodes: PmNode[]): string {
  let out = "";
  const open: PmMark[] = [];
  const setMarks = (wanted: PmMark[]) => {
    let keep = 0;
    while (keep < open.length && keep < wanted.length && sameMark(open[keep], wanted[keep])) keep++;
    while (open.length > keep) out += closeTag(open.pop()!);
    for (const mark of wanted.slice(keep)) {
      out += openTag(mark);
      open.push(mark);
    }
  };
  for (const node of nodes) {
    // A break or an image takes only the marks it carries itself.
    setMarks(formatMarks(node));
    if (node.type === "text") {
      const marks = node.marks ?? [];
      const cite = marks.find((m) => CITE_MARKS.has(m.type));
      const mapping = marks.find((m) => m.type === "mappingRef");
      if (cite) out += markCite(cite);
      else if (mapping) out += `[${escapeText(typeof mapping.attrs?.label === "string" && mapping.attrs.label !== "" ? mapping.attrs.label : (node.text ?? ""))}]`;
      else out += escapeText(node.text ?? "");
    } else if (node.type === "hardBreak") out += "<br/>";
    else if (node.type === "patentImage") out += `<img${attrs([["file", node.attrs?.file], ["patent", node.attrs?.patent]])}/>`;
    else if (node.type in FILE_NODES) out += fileCite(node);
    else if (node.type === "docRef") {
      const label = node.attrs?.label;
      out += `[${escapeText(typeof label === "string" && label !== "" ? label : "Product description")}]`;
    }
  }
  setMarks([]);
  return out;
}

const INLINE = new Set(["text", "hardBreak", "patentImage", "docRef", ...Object.keys(FILE_NODES)]);

/** A cell's content (paragraphs, or inline nodes) as tagged text; paragraphs are separated by a blank line. */
export function toTaggedText(nodes: readonly PmNode[]): string {
  const blocks: string[] = [];
  let run: PmNode[] = [];
  const flush = () => {
    if (run.length > 0) blocks.push(inlineText(run));
    run = [];
  };
  const walk = (list: readonly PmNode[]) => {
    for (const node of list) {
      if (INLINE.has(node.type)) run.push(node);
      else if (node.type === "paragraph") {
        flush();
        blocks.push(inlineText(childrenOf(node)));
      } else {
        flush();
        walk(childrenOf(node));
      }
    }
  };
  walk(nodes);
  flush();
  return blocks.join("\n\n");
}
