// Reading the tagged text form of a chart cell back into its nodes: what an
// agent writes after reading cells with toTaggedText. Anything that is not a
// known tag stays text, so a cell never gains structure its writer did not mean.
import type { PmMark, PmNode, Row } from "./types";

const FORMAT: Record<string, string> = { b: "bold", i: "italic", u: "underline", sup: "superscript", sub: "subscript" };
const MEDIA: Record<string, string> = { image: "imageRef", screenshot: "screenshotRef" };
const TOKEN = /<!--[\s\S]*?-->|<(\/?)(b|i|u|sup|sub|figref)\b([^>]*)>|<br\s*\/?>|<(img|cite)\b([^>]*?)\/?>/gi;
const ATTR = /(\w+)="([^"]*)"/g;

function decode(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|lt|gt|amp|quot|apos);/gi, (whole, entity: string) => {
    const e = entity.toLowerCase();
    if (e === "lt") return "<";
    if (e === "gt") return ">";
    if (e === "amp") return "&";
    if (e === "quot") return '"';
    if (e === "apos") return "'";
    const code = e.startsWith("#x") ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
    return Number.isFinite(code) && code >= 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

function attributes(source: string): Row {
  const out: Row = {};
  for (const m of source.matchAll(ATTR)) out[m[1]!] = decode(m[2]!);
  return out;
}

const paperId = (id: string) => id.replace(/^w(?=\d)/, "W");
const clauseOf = (clause: string) => clause.replace(/^§\s*/, "").replace(/\.$/, "");

/** The node or marked text a `cite` tag stands for. */
function cite(a: Row): PmNode | null {
  const text = (label: string, mark: PmMark): PmNode => ({ type: "text", text: label, marks: [mark] });
  if (typeof a.key === "string") {
    const node = MEDIA[String(a.media)] ?? "pdfRef";
    const page = a.page !== undefined ? Number(a.page) : undefined;
    const box = typeof a.box === "string" ? a.box.split(",").map(Number) : [];
    const position: Row = {};
    if (page !== undefined && Number.isFinite(page)) position.pageNumber = page;
    if (box.length === 6 && box.every(Number.isFinite)) {
      const [x1, y1, x2, y2, width, height] = box;
      position.boundingRect = { x1, y1, x2, y2, width, height };
      position.rects = [];
    }
    const attrs: Row = { key: a.key, ...(a.title !== undefined ? { title: a.title } : {}) };
    if (Object.keys(position).length > 0) attrs.position = position;
    if (a.paragraph !== undefined) attrs.paragraph = a.paragraph;
    if (a.quote !== undefined) attrs.highlight = { text: a.quote };
    return { type: node, attrs };
  }
  if (typeof a.paper === "string") {
    const paper = paperId(a.paper);
    return text(paper, { type: "paperRef", attrs: { paper, ...(a.quote !== undefined ? { quote: a.quote } : {}) } });
  }
  if (typeof a.standard === "string") {
    const clause = typeof a.clause === "string" ? clauseOf(a.clause) : undefined;
    const attrs: Row = { standard: a.standard, ...(clause ? { clause } : {}), ...(clause && a.heading !== undefined ? { heading: a.heading } : {}), ...(a.quote !== undefined ? { quote: a.quote } : {}) };
    return text(clause ? `${a.standard} §${clause}` : a.standard, { type: "standardRef", attrs });
  }
  if (typeof a.patent !== "string") return null;
  const patent = a.patent;
  if (a.claim !== undefined) {
    const claim = Math.trunc(Number(a.claim));
    return text(`${patent} claim ${claim}`, { type: "claimRef", attrs: { patent, claim, text: a.text ?? "" } });
  }
  if (a.paragraph !== undefined) return text(`${patent} [${a.paragraph}]`, { type: "descriptionRef", attrs: { patent, paragraph: a.paragraph, text: a.text ?? "" } });
  if (a.figure !== undefined) return text(`${patent} Fig. ${a.num ?? a.figure}`, { type: "figureRef", attrs: { patent, figureId: a.figure, file: a.file ?? "", num: a.num ?? "" } });
  return text(patent, { type: "patentRef", attrs: { patent } });
}

function inline(source: string): PmNode[] {
  const out: PmNode[] = [];
  const open: PmMark[] = [];
  const withMarks = (node: PmNode): PmNode => {
    const marks = [...open, ...(node.marks ?? [])];
    return marks.length > 0 ? { ...node, marks } : node;
  };
  const pushText = (raw: string) => {
    const text = decode(raw);
    if (text !== "") out.push(withMarks({ type: "text", text }));
  };
  let last = 0;
  for (const m of source.matchAll(TOKEN)) {
    pushText(source.slice(last, m.index));
    last = m.index! + m[0].length;
    const whole = m[0];
    if (whole.startsWith("<!--")) continue;
    if (m[2]) {
      const tag = m[2].toLowerCase();
      const type = FORMAT[tag] ?? "figref";
      if (m[1]) {
        const at = open.map((mk) => mk.type).lastIndexOf(type);
        if (at >= 0) open.splice(at, 1);
      } else open.push(type === "figref" ? { type, attrs: { idref: attributes(m[3] ?? "").idref ?? "" } } : { type });
    } else if (/^<br/i.test(whole)) out.push({ type: "hardBreak" });
    else if (m[4]?.toLowerCase() === "img") {
      const a = attributes(m[5] ?? "");
      out.push({ type: "patentImage", attrs: { file: a.file ?? "", ...(a.patent !== undefined ? { patent: a.patent } : {}) } });
    } else {
      const node = cite(attributes(m[5] ?? ""));
      if (node) out.push(node.type === "text" ? withMarks(node) : node);
    }
  }
  pushText(source.slice(last));
  return out;
}

/** A cell's tagged text as paragraphs: a blank line separates two. */
export function fromTaggedText(text: string): PmNode[] {
  return text
    .replace(/\r\n?/g, "\n")
    .split(/\n[ \t]*\n/)
    .map((block) => block.replace(/^\n+|\n+$/g, ""))
    .filter((block) => block.trim() !== "")
    .map((block) => {
      const content = inline(block);
      return content.length > 0 ? { type: "paragraph", content } : { type: "paragraph" };
    });
}
