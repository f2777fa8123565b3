// The tagged text form of a chart cell: what agents read and write. It knows
// a fixed set of tags; anything else it meets is kept as literal text, so a
// cell can never carry markup of its own.
import { canonicalPublicationNumber, hasKindShape } from "../../records";
import { citationLabel } from "./labels";
import { childrenOf, isRow, type PmMark, type PmNode, type Row } from "./types";

/** File regions and sources already cited, which cite tags are matched against. */
export interface KnownCitations {
  /** pdfRef, imageRef and screenshotRef nodes. */
  regions?: PmNode[];
  /** Paper and standard citations: {type "paper" | "standard", the mark's attributes, label}. */
  sources?: Row[];
}

const FORMAT_TAGS: Record<string, string> = { bold: "b", italic: "i", underline: "u", superscript: "sup", subscript: "sub" };
const TAG_FORMATS: Record<string, string> = { b: "bold", i: "italic", u: "underline", sup: "superscript", sub: "subscript" };
// One fixed order, so that the same marks always nest the same way.
const FORMAT_ORDER = ["bold", "italic", "underline", "superscript", "subscript", "figref"];
const CITE_MARKS = new Set(["patentRef", "claimRef", "descriptionRef", "figureRef", "paperRef", "standardRef"]);
const FILE_NODES: Record<string, string | null> = { pdfRef: null, imageRef: "image", screenshotRef: "screenshot" };
const MEDIA_NODES: Record<string, string> = { image: "imageRef", screenshot: "screenshotRef" };
const BOX = ["x1", "y1", "x2", "y2", "width", "height"] as const;

// ---------------------------------------------------------------- writing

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

// ---------------------------------------------------------------- reading

const ENTITY = /&(#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7}|lt|gt|amp|quot|apos);/g;
const NAMED: Record<string, string> = { lt: "<", gt: ">", amp: "&", quot: '"', apos: "'" };

export function decodeEntities(value: string): string {
  return value.replace(ENTITY, (whole, name: string) => {
    if (name[0] !== "#") return NAMED[name];
    const code = name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
    // A code point that is no character stays as it was written.
    return code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? whole : String.fromCodePoint(code);
  });
}

const TAG = /<(\/?)([A-Za-z][A-Za-z0-9]*)((?:\s+[A-Za-z_][\w:-]*\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(\/?)>/y;
const ATTR = /([A-Za-z_][\w:-]*)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;

function parseAttrs(source: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const m of source.matchAll(ATTR)) out[m[1].toLowerCase()] = decodeEntities(m[2] ?? m[3] ?? "");
  return out;
}

const patentNumber = (value: string | undefined): string | null => {
  if (value === undefined) return null;
  const number = canonicalPublicationNumber(value);
  return hasKindShape("patent", number) ? number : null;
};
const paperId = (value: string) => value.trim().replace(/^w(?=[0-9])/, "W");
const clauseOf = (value: string) => value.trim().replace(/^§\s*/, "").replace(/\.$/, "");
const finite = (value: string | undefined) => {
  if (value === undefined || value.trim() === "") return undefined;
  const n = Number(value);
  return Number.isFinite(n) ? n : undefined;
};
const defined = (row: Row): Row => Object.fromEntries(Object.entries(row).filter(([, v]) => v !== undefined && v !== ""));
const plainFile = (file: string | undefined) => file !== undefined && /^[A-Za-z0-9][A-Za-z0-9._-]*$/.test(file) && !file.includes("..");

type Piece = { node: PmNode } | { mark: PmMark; label: string };

function fileRegion(a: Record<string, string>, known: KnownCitations): PmNode {
  const page = finite(a.page);
  const paragraph = a.paragraph;
  const quote = a.quote;
  const match = (known.regions ?? []).find((region) => {
    const r = region.attrs ?? {};
    const position = isRow(r.position) ? r.position : {};
    return (
      r.key === a.key &&
      (paragraph === undefined || String(r.paragraph ?? "") === paragraph) &&
      (quote === undefined || highlightText(r.highlight) === quote) &&
      (page === undefined || position.pageNumber === page)
    );
  });
  if (match) return structuredClone(match);
  const type = MEDIA_NODES[a.media ?? ""] ?? "pdfRef";
  const position: Row = {};
  if (page !== undefined) position.pageNumber = page;
  const box = (a.box ?? "").split(",").map((n) => finite(n));
  if (paragraph === undefined && box.length === 6 && box.every((n) => n !== undefined))
    position.boundingRect = Object.fromEntries(BOX.map((k, i) => [k, box[i]]));
  if (Object.keys(position).length > 0) position.rects = [];
  return {
    type,
    attrs: defined({
      key: a.key,
      title: a.title,
      position: Object.keys(position).length > 0 ? position : undefined,
      paragraph,
      highlight: paragraph !== undefined ? quote : undefined,
    }),
  };
}

function source(type: "paper" | "standard", attrs: Row, known: KnownCitations): Piece {
  const key = type === "paper" ? attrs.paper : attrs.standard;
  const found = (known.sources ?? []).find((s) => s.type === type && s[type] === key);
  const { type: _type, label, ...rest } = found ?? {};
  const merged = { ...rest, ...attrs };
  const text = typeof label === "string" && label !== "" ? label : citationLabel(type, merged);
  return { mark: { type: type === "paper" ? "paperRef" : "standardRef", attrs: merged }, label: text };
}

/** What a cite tag stands for, or null when the tag names nothing this form knows. */
function cite(a: Record<string, string>, known: KnownCitations): Piece | null {
  if (a.key !== undefined && a.key !== "") return { node: fileRegion(a, known) };
  if (a.patent !== undefined) {
    const patent = patentNumber(a.patent);
    if (patent === null) return null;
    let mark: PmMark;
    if (a.claim !== undefined) {
      const claim = finite(a.claim);
      if (claim === undefined || !Number.isInteger(claim)) return null;
      mark = { type: "claimRef", attrs: defined({ patent, claim, text: a.text }) };
    } else if (a.paragraph !== undefined) mark = { type: "descriptionRef", attrs: defined({ patent, paragraph: a.paragraph.trim(), text: a.text }) };
    else if (a.figure !== undefined) mark = { type: "figureRef", attrs: defined({ patent, figureId: a.figure.trim(), file: a.file, num: a.num }) };
    else mark = { type: "patentRef", attrs: { patent } };
    return { mark, label: citationLabel(mark.type, mark.attrs) };
  }
  if (a.paper !== undefined && a.paper.trim() !== "") return source("paper", defined({ paper: paperId(a.paper), quote: a.quote }), known);
  if (a.standard !== undefined && a.standard.trim() !== "") {
    const clause = a.clause !== undefined ? clauseOf(a.clause) : undefined;
    return source("standard", defined({ standard: a.standard.trim(), clause, heading: clause ? a.heading : undefined, quote: a.quote }), known);
  }
  return null;
}

const sameMarks = (a: PmMark[] = [], b: PmMark[] = []) => a.length === b.length && a.every((m, i) => sameMark(m, b[i]));

/**
 * Tagged text back to paragraphs. Comments are dropped and entities decoded;
 * a tag this form does not know, or a known one with unusable attributes,
 * stays in the text as it was written.
 */
export function fromTaggedText(source: string, known: KnownCitations = {}): PmNode[] {
  const paragraphs: PmNode[] = [];
  let inline: PmNode[] = [];
  let buffer = "";
  let marks: PmMark[] = [];
  const sorted = (list: PmMark[]) => [...list].sort((a, b) => rank(a) - rank(b));
  const pushText = (text: string, extra: PmMark[] = []) => {
    if (text === "") return;
    const all = sorted([...marks, ...extra]);
    const last = inline[inline.length - 1];
    if (extra.length === 0 && last?.type === "text" && sameMarks(last.marks, all.length > 0 ? all : undefined) && !(last.marks ?? []).some((m) => CITE_MARKS.has(m.type)))
      last.text += text;
    else inline.push(all.length > 0 ? { type: "text", text, marks: all } : { type: "text", text });
  };
  const flushText = () => {
    pushText(decodeEntities(buffer));
    buffer = "";
  };
  const endParagraph = () => {
    flushText();
    if (inline.length > 0) paragraphs.push({ type: "paragraph", content: inline });
    inline = [];
  };

  let i = 0;
  while (i < source.length) {
    const ch = source[i];
    if (ch === "\n" || ch === "\r") {
      endParagraph();
      i++;
      continue;
    }
    if (ch !== "<") {
      buffer += ch;
      i++;
      continue;
    }
    if (source.startsWith("<!--", i)) {
      const end = source.indexOf("-->", i + 4);
      i = end < 0 ? source.length : end + 3;
      continue;
    }
    TAG.lastIndex = i;
    const m = TAG.exec(source);
    const handled = m ? tag(m[1] === "/", m[2].toLowerCase(), parseAttrs(m[3]), m[4] === "/") : false;
    if (m && handled) i += m[0].length;
    else {
      buffer += "<";
      i++;
    }
  }
  endParagraph();
  // A cell holds at least one paragraph, even when nothing was written.
  return paragraphs.length > 0 ? paragraphs : [{ type: "paragraph" }];

  // Answers whether the tag was taken; a tag that is not stays as text.
  function tag(closing: boolean, name: string, a: Record<string, string>, selfClosing: boolean): boolean {
    const format = TAG_FORMATS[name] ?? (name === "figref" ? "figref" : null);
    if (format) {
      if (closing) {
        const at = marks.map((mk) => mk.type).lastIndexOf(format);
        if (at < 0) return false;
        flushText();
        marks = marks.filter((_, index) => index !== at);
        return true;
      }
      if (selfClosing) return true;
      flushText();
      marks = [...marks, format === "figref" ? { type: "figref", attrs: { idref: a.idref ?? "" } } : { type: format }];
      return true;
    }
    if (name === "br") {
      if (!closing) {
        flushText();
        inline.push({ type: "hardBreak" });
      }
      return true;
    }
    if (name === "img") {
      if (closing) return true;
      const patent = a.patent === undefined ? undefined : patentNumber(a.patent);
      if (!plainFile(a.file) || patent === null) return false;
      flushText();
      inline.push({ type: "patentImage", attrs: patent === undefined ? { file: a.file } : { file: a.file, patent } });
      return true;
    }
    if (name === "cite") {
      if (closing) return true;
      const piece = cite(a, known);
      if (!piece) return false;
      flushText();
      if ("node" in piece) inline.push(piece.node);
      else pushText(piece.label || "citation", [piece.mark]);
      return true;
    }
    return false;
  }
}

function rank(mark: PmMark): number {
  const at = FORMAT_ORDER.indexOf(mark.type);
  return at < 0 ? FORMAT_ORDER.length : at;
}
