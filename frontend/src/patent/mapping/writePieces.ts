// Writing claim pieces back into a claim element: the one writer every chart
// function uses, so an agent's pieces are checked the same way wherever they
// come from. The pieces must spell the element's text exactly; their marks are
// cut into the element's text at the piece boundaries, other marks kept.
import { paragraphNumber, type DescriptionParagraph, type PatentFigure } from "../document";
import { childrenOf, isRow, type PmMark, type PmNode, type Row } from "./types";

/** What the checks know of the charted patent; a missing list means the corpus has none. */
export interface PieceContext {
  /** The claim the element belongs to. */
  claim: number;
  /** The charted patent's claim numbers. */
  claims: readonly number[];
  paragraphs: readonly DescriptionParagraph[];
  figures: readonly PatentFigure[];
  /** Resolves a paper or standard part; absent where sources cannot be resolved. */
  source?: (type: "paper" | "standard", part: Row) => Row;
}

type Checked = { text: string; mark?: PmMark };

const q = (value: unknown) => JSON.stringify(value);
const fail = (message: string): never => {
  throw new Error(message);
};
const PIECE_MARKS = new Set(["interpretation", "claimReference"]);
const SHAPES = "claim must be an array of strings, { text, interpretation } objects and { text, claims } objects.";

/** The element's text as its pieces read it: its text nodes joined. */
export const elementText = (element: PmNode): string =>
  childrenOf(element)
    .map((n) => (n.type === "text" ? (n.text ?? "") : ""))
    .join("");

function claimRange(claims: readonly number[]): string {
  const sorted = [...new Set(claims)].sort((a, b) => a - b);
  if (sorted.length === 0) return "none";
  const contiguous = sorted.every((n, i) => i === 0 || n === sorted[i - 1]! + 1);
  return contiguous && sorted.length > 1 ? `${sorted[0]} to ${sorted[sorted.length - 1]}` : sorted.join(", ");
}

function checkClaims(text: string, value: unknown, ctx: PieceContext): number[] {
  const list = Array.isArray(value) ? value : [];
  if (list.length === 0)
    fail(`${q(text)} references no claims. List every claim number it names, such as [1] for "claim 1" or [1, 2, 3] for "any one of claims 1 to 3".`);
  const numbers: number[] = [];
  for (const item of list) {
    const n = typeof item === "string" && /^\d+$/.test(item.trim()) ? Number(item.trim()) : item;
    if (typeof n !== "number" || !Number.isInteger(n) || n < 1) fail(`${q(text)} references ${q(item)}, which is not a claim number.`);
    if (n === ctx.claim) fail(`${q(text)} references claim ${n}, the claim this element belongs to. A claim cannot reference itself.`);
    numbers.push(n as number);
  }
  const known = new Set(ctx.claims);
  const missing = [...new Set(numbers.filter((n) => !known.has(n)))];
  if (missing.length > 0) fail(`${q(text)} references claim ${missing.join(", ")}, which the charted patent does not have. Its claims are ${claimRange(ctx.claims)}.`);
  return [...new Set(numbers)].sort((a, b) => a - b);
}

const escapeRegex = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function checkParagraph(text: string, part: Row, ctx: PieceContext): Row {
  const prefix = `The interpretation of ${q(text)}`;
  const numbered = ctx.paragraphs.filter((p) => paragraphNumber(p.num) !== undefined);
  if (numbered.length === 0) fail(`${prefix} cites a paragraph, but the charted patent has no numbered description paragraphs in the corpus. Use text and literature parts.`);
  const wanted = paragraphNumber(String(part.paragraph ?? ""));
  const found = wanted === undefined ? undefined : numbered.find((p) => paragraphNumber(p.num) === wanted);
  if (!found)
    fail(`${prefix} cites paragraph ${q(part.paragraph)}, which the charted patent's description does not have. Its paragraphs run from ${numbered[0]!.num} to ${numbered[numbered.length - 1]!.num}.`);
  const out: Row = { type: "paragraph", paragraph: found!.num };
  if (part.quote !== undefined) {
    if (typeof part.quote !== "string") fail(`The paragraph part of ${q(text)} has a quote that is not a string.`);
    const words = (part.quote as string).trim().split(/\s+/).filter(Boolean);
    const pattern = new RegExp(words.map(escapeRegex).join("\\s+"), "u");
    if (words.length > 0 && !pattern.test(found!.text))
      fail(
        `Paragraph ${found!.num} does not contain the quote ${q(part.quote)} given for ${q(text)}. Quote it verbatim (curly quotes, dashes and symbols included). The paragraph reads: ${q(found!.text)}`,
      );
    out.quote = part.quote;
  }
  return out;
}

const FIGURE_WORD = /^(figures|figure|figs|fig)\.?\s*/i;

function checkFigure(text: string, part: Row, ctx: PieceContext): Row {
  const prefix = `The interpretation of ${q(text)}`;
  if (ctx.figures.length === 0) fail(`${prefix} cites a figure, but the charted patent has no figures in the corpus.`);
  const asked = String(part.figure ?? "").trim();
  const byNumber = asked.replace(FIGURE_WORD, "").trim().toLowerCase();
  const found =
    ctx.figures.find((f) => f.id === asked) ??
    ctx.figures.find((f) => (f.num ?? "").split(",").some((n) => n.trim().toLowerCase() === byNumber && byNumber !== ""));
  if (!found) {
    const list = ctx.figures.slice(0, 60).map((f) => (f.num ? `${f.id} (Fig. ${f.num})` : f.id));
    fail(`${prefix} cites figure ${q(part.figure)}, which the charted patent does not have. Its figures are: ${list.join(", ")}`);
  }
  return { type: "figure", figure: found!.id, file: found!.file, ...(found!.num ? { num: found!.num } : {}) };
}

function checkLiterature(text: string, part: Row): Row {
  const title = typeof part.title === "string" ? part.title.trim() : "";
  if (title === "") fail(`A literature part of ${q(text)} has no title. Name the work you read.`);
  const out: Row = { ...part, type: "literature", title };
  if (part.url !== undefined && (typeof part.url !== "string" || !/^https?:\/\/\S+$/i.test(part.url)))
    fail(`The literature part ${q(title)} has url ${q(part.url)}, which is not an http(s) address.`);
  if (part.year !== undefined) {
    const year = typeof part.year === "string" && /^\d+$/.test(part.year.trim()) ? Number(part.year.trim()) : part.year;
    if (typeof year !== "number" || !Number.isInteger(year)) fail(`The literature part ${q(title)} has year ${q(part.year)}, which is not a whole number.`);
    out.year = year;
  }
  if (Array.isArray(part.authors)) out.authors = part.authors.map(String).join(", ");
  return out;
}

function checkPart(text: string, part: unknown, ctx: PieceContext): string | Row {
  const prefix = `The interpretation of ${q(text)}`;
  if (typeof part === "string") {
    if (part.trim() === "") fail(`${prefix} has an empty text part.`);
    return part;
  }
  const type = isRow(part) ? part.type : undefined;
  if (type === "paragraph") return checkParagraph(text, part as Row, ctx);
  if (type === "figure") return checkFigure(text, part as Row, ctx);
  if (type === "literature") return checkLiterature(text, part as Row);
  if ((type === "paper" || type === "standard") && ctx.source) {
    try {
      return { ...ctx.source(type, part as Row), type };
    } catch (error) {
      return fail(`${prefix} cites a ${type} that cannot be used: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  const kinds = ctx.source ? "paragraph, figure, literature, paper or standard" : "paragraph, figure or literature";
  return fail(`${prefix} has an unknown part ${q(part)}. A part is a string, or an object whose type is ${kinds}.`);
}

/** Checks the pieces' shapes and what they name; answers each piece's text and the mark it puts on it. */
export function checkPieces(pieces: unknown, ctx: PieceContext): Checked[] {
  if (!Array.isArray(pieces)) fail(SHAPES);
  const shaped = (pieces as unknown[]).map((item, i): Row | string => {
    if (typeof item === "string") return item;
    if (!isRow(item) || (!("interpretation" in item) && !("claims" in item)))
      fail(`claim[${i}] must be a string, a { text, interpretation } object or a { text, claims } object.`);
    const row = item as Row;
    if (typeof row.text !== "string" || row.text === "")
      fail(`claim[${i}] needs text: the words of the element ${"interpretation" in row ? "it interprets." : "that reference other claims."}`);
    return row;
  });
  return shaped.map((item): Checked => {
    if (typeof item === "string") return { text: item };
    const text = item.text as string;
    if ("interpretation" in item && "claims" in item)
      fail(`${q(text)} has both an interpretation and claims. A piece either interprets a term or references other claims, so split it into two pieces.`);
    if ("claims" in item) return { text, mark: { type: "claimReference", attrs: { claims: checkClaims(text, item.claims, ctx) } } };
    const parts = Array.isArray(item.interpretation) ? item.interpretation : [];
    if (parts.length === 0) fail(`${q(text)} has no interpretation. Give it at least one part, or pass it as a plain string.`);
    return { text, mark: { type: "interpretation", attrs: { parts: parts.map((p) => checkPart(text, p, ctx)) } } };
  });
}

/** The joined pieces against the element's own words. */
export function joinedRefusal(joined: string, reads: string): string | null {
  return joined === reads
    ? null
    : `claim joins to ${q(joined)}, but the element reads ${q(reads)}. Keep the element's text exactly as it reads: split that text in code around the terms you interpret and the words that reference other claims, and never retype or reword it.`;
}

/** The element with the pieces' marks cut into its text; throws the checks' texts. */
export function writePieces(element: PmNode, pieces: unknown, ctx: PieceContext): PmNode {
  const checked = checkPieces(pieces, ctx);
  const refusal = joinedRefusal(checked.map((p) => p.text).join(""), elementText(element));
  if (refusal) fail(refusal);
  // Piece boundaries as offsets into the element's text.
  const bounds: { start: number; end: number; mark?: PmMark }[] = [];
  let at = 0;
  for (const piece of checked) {
    bounds.push({ start: at, end: at + piece.text.length, mark: piece.mark });
    at += piece.text.length;
  }
  const content: PmNode[] = [];
  let offset = 0;
  for (const node of childrenOf(element)) {
    if (node.type !== "text") {
      content.push(node);
      continue;
    }
    const text = node.text ?? "";
    const kept = (node.marks ?? []).filter((m) => !PIECE_MARKS.has(m.type));
    for (const b of bounds) {
      const from = Math.max(b.start, offset);
      const to = Math.min(b.end, offset + text.length);
      if (from >= to) continue;
      const marks = b.mark ? [...kept, b.mark] : kept;
      content.push({ type: "text", text: text.slice(from - offset, to - offset), ...(marks.length ? { marks } : {}) });
    }
    offset += text.length;
  }
  return { ...element, content };
}

/** A new element spelled by the pieces (their texts joined), with their marks. */
export function elementFromPieces(rowId: string, pieces: unknown, ctx: PieceContext): PmNode {
  const checked = checkPieces(pieces, ctx);
  const content = checked.filter((p) => p.text !== "").map((p): PmNode => ({ type: "text", text: p.text, ...(p.mark ? { marks: [p.mark] } : {}) }));
  return { type: "claimElement", attrs: { rowId }, content };
}
