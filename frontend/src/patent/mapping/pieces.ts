// Claim pieces: how agents read and write the words of one claim element. A
// piece is a plain string, a term with its interpretation, or words that
// refer to other claims. Writing checks every piece against the charted
// patent and answers the first problem as a text the agent can act on.
import { numberedParagraphs, type PatentText } from "../document";
import { childrenOf, isRow, type PmMark, type PmNode, type Row } from "./types";

export type InterpretationPart = string | Row;
export type Piece = string | { text: string; interpretation: InterpretationPart[] } | { text: string; claims: number[] };

/** Resolves a paper or standard part to the citation it names, or says why it cannot be used. */
export type SourceResolver = (type: "paper" | "standard", part: Row) => Promise<{ ok: true; part: Row } | { ok: false; error: string }>;

export interface PieceContext {
  /** The claim the element belongs to. */
  claim: number;
  patent: PatentText;
  resolveSource?: SourceResolver;
}

export type PiecesAnswer = { ok: true; element: PmNode } | { ok: false; error: string };

const PIECE_MARKS = new Set(["interpretation", "claimReference"]);
const FIGURE_LIMIT = 60;
const q = (value: unknown) => JSON.stringify(value);

// ---------------------------------------------------------------- reading

const pieceKey = (node: PmNode): string => {
  const interpretation = node.marks?.find((m) => m.type === "interpretation");
  if (interpretation) return `i${q(interpretation.attrs?.parts ?? [])}`;
  const reference = node.marks?.find((m) => m.type === "claimReference");
  return reference ? `c${q(reference.attrs?.claims ?? [])}` : "";
};

/** The element's words as pieces: runs with the same interpretation or claims are one piece. */
export function readPieces(element: PmNode): Piece[] {
  const runs: { key: string; text: string; mark?: PmMark }[] = [];
  for (const node of childrenOf(element)) {
    if (node.type !== "text" || !node.text) continue;
    const key = pieceKey(node);
    const last = runs[runs.length - 1];
    if (last && last.key === key) last.text += node.text;
    else runs.push({ key, text: node.text, mark: node.marks?.find((m) => PIECE_MARKS.has(m.type)) });
  }
  return runs.map(({ text, mark }) => {
    if (!mark) return text;
    const list = mark.type === "interpretation" ? mark.attrs?.parts : mark.attrs?.claims;
    const items = Array.isArray(list) ? structuredClone(list) : [];
    return mark.type === "interpretation" ? { text, interpretation: items } : { text, claims: items };
  });
}

// ---------------------------------------------------------------- validation

type Checked = { text: string; mark: PmMark | null };
type Check<T> = { ok: true; value: T } | { ok: false; error: string };
const fail = (error: string): { ok: false; error: string } => ({ ok: false, error });

function claimRange(claims: number[]): string {
  const sorted = [...new Set(claims)].sort((a, b) => a - b);
  if (sorted.length === 1) return String(sorted[0]);
  const contiguous = sorted.every((n, i) => i === 0 || n === sorted[i - 1] + 1);
  return contiguous ? `${sorted[0]} to ${sorted[sorted.length - 1]}` : sorted.join(", ");
}

function checkClaims(text: string, value: unknown, context: PieceContext): Check<number[]> {
  const given = Array.isArray(value) ? value : [value];
  if (given.length === 0) return fail(`${q(text)} references no claims. List every claim number it names, such as [1] for "claim 1" or [1, 2, 3] for "any one of claims 1 to 3".`);
  const numbers: number[] = [];
  for (const item of given) {
    const n = typeof item === "string" && /^\s*\d+\s*$/.test(item) ? Number(item) : item;
    if (typeof n !== "number" || !Number.isInteger(n) || n < 1) return fail(`${q(text)} references ${q(item)}, which is not a claim number.`);
    if (n === context.claim) return fail(`${q(text)} references claim ${n}, the claim this element belongs to. A claim cannot reference itself.`);
    if (!numbers.includes(n)) numbers.push(n);
  }
  const known = context.patent.claims.map((c) => c.number);
  const missing = numbers.filter((n) => !known.includes(n));
  if (known.length > 0 && missing.length > 0)
    return fail(`${q(text)} references claim ${missing.join(", ")}, which the charted patent does not have. Its claims are ${claimRange(known)}.`);
  return { ok: true, value: numbers.sort((a, b) => a - b) };
}

const digitsOf = (value: unknown) => String(value ?? "").replace(/\D+/g, "");
const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** Whether the paragraph holds the quote, any run of blanks in the quote matching any run of white space. */
export function containsQuote(paragraph: string, quote: string): boolean {
  const words = quote.trim().split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return true;
  return new RegExp(words.map(escapeRegExp).join("\\s+"), "u").test(paragraph);
}

function paragraphPart(text: string, part: Row, patent: PatentText): Check<Row> {
  const prefix = `The interpretation of ${q(text)}`;
  const paragraphs = numberedParagraphs(patent);
  if (paragraphs.length === 0) return fail(`${prefix} cites a paragraph, but the charted patent has no numbered description paragraphs in the corpus. Use text and literature parts.`);
  const wanted = digitsOf(part.paragraph);
  const found = wanted === "" ? undefined : paragraphs.find((p) => digitsOf(p.num) !== "" && Number(digitsOf(p.num)) === Number(wanted));
  if (!found)
    return fail(`${prefix} cites paragraph ${q(part.paragraph)}, which the charted patent's description does not have. Its paragraphs run from ${paragraphs[0].num} to ${paragraphs[paragraphs.length - 1].num}.`);
  const out: Row = { type: "paragraph", paragraph: found.num };
  if (part.quote !== undefined && part.quote !== null) {
    if (typeof part.quote !== "string") return fail(`The paragraph part of ${q(text)} has a quote that is not a string.`);
    if (!containsQuote(found.text, part.quote))
      return fail(
        `Paragraph ${found.num} does not contain the quote ${q(part.quote)} given for ${q(text)}. Quote it verbatim (curly quotes, dashes and symbols included). The paragraph reads: ${q(found.text)}`,
      );
    if (part.quote.trim() !== "") out.quote = part.quote;
  }
  return { ok: true, value: out };
}

function figurePart(text: string, part: Row, patent: PatentText): Check<Row> {
  const prefix = `The interpretation of ${q(text)}`;
  const figures = patent.figures;
  if (figures.length === 0) return fail(`${prefix} cites a figure, but the charted patent has no figures in the corpus.`);
  const given = typeof part.figure === "number" ? String(part.figure) : typeof part.figure === "string" ? part.figure.trim() : "";
  const number = given.replace(/^(?:figures|figure|figs|fig)\.?\s*/i, "").trim().toLowerCase();
  const found =
    figures.find((f) => f.id === given) ??
    (number === "" ? undefined : figures.find((f) => (f.num ?? "").split(",").some((n) => n.trim().toLowerCase() === number)));
  if (!found) {
    const listed = figures.slice(0, FIGURE_LIMIT).map((f) => (f.num ? `${f.id} (Fig. ${f.num})` : f.id));
    return fail(`${prefix} cites figure ${q(part.figure)}, which the charted patent does not have. Its figures are: ${listed.join(", ")}`);
  }
  const out: Row = { type: "figure", figure: found.id, file: found.file };
  if (found.num) out.num = found.num;
  return { ok: true, value: out };
}

function isHttpUrl(value: string): boolean {
  try {
    const url = new URL(value);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

function literaturePart(text: string, part: Row): Check<Row> {
  const title = typeof part.title === "string" ? part.title.trim() : "";
  if (title === "") return fail(`A literature part of ${q(text)} has no title. Name the work you read.`);
  const prefix = `The literature part ${q(title)}`;
  const out: Row = { type: "literature", title };
  if (part.url !== undefined && part.url !== null && part.url !== "") {
    if (typeof part.url !== "string" || !isHttpUrl(part.url.trim())) return fail(`${prefix} has url ${q(part.url)}, which is not an http(s) address.`);
    out.url = part.url.trim();
  }
  if (part.year !== undefined && part.year !== null && part.year !== "") {
    const year = typeof part.year === "string" && /^\s*\d+\s*$/.test(part.year) ? Number(part.year) : part.year;
    if (typeof year !== "number" || !Number.isInteger(year)) return fail(`${prefix} has year ${q(part.year)}, which is not a whole number.`);
    out.year = year;
  }
  if (Array.isArray(part.authors)) out.authors = part.authors.filter((a) => typeof a === "string").join(", ");
  else if (typeof part.authors === "string" && part.authors.trim() !== "") out.authors = part.authors.trim();
  for (const key of ["source", "quote"]) if (typeof part[key] === "string" && (part[key] as string).trim() !== "") out[key] = part[key];
  return { ok: true, value: out };
}

async function checkPart(text: string, part: unknown, context: PieceContext): Promise<Check<InterpretationPart>> {
  const prefix = `The interpretation of ${q(text)}`;
  if (typeof part === "string") return part.trim() === "" ? fail(`${prefix} has an empty text part.`) : { ok: true, value: part };
  const type = isRow(part) ? part.type : undefined;
  if (isRow(part) && type === "paragraph") return paragraphPart(text, part, context.patent);
  if (isRow(part) && type === "figure") return figurePart(text, part, context.patent);
  if (isRow(part) && type === "literature") return literaturePart(text, part);
  if (isRow(part) && (type === "paper" || type === "standard") && context.resolveSource) {
    const resolved = await context.resolveSource(type, part);
    return resolved.ok ? { ok: true, value: resolved.part } : fail(`${prefix} cites a ${type} that cannot be used: ${resolved.error}`);
  }
  const kinds = context.resolveSource ? "paragraph, figure, literature, paper or standard" : "paragraph, figure or literature";
  return fail(`${prefix} has an unknown part ${q(part)}. A part is a string, or an object whose type is ${kinds}.`);
}

function interpretationList(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  if (typeof value === "string") return value.trim() === "" ? [] : [value];
  return isRow(value) ? [value] : [];
}

// ---------------------------------------------------------------- writing

const elementText = (element: PmNode) => childrenOf(element).map((n) => (n.type === "text" ? (n.text ?? "") : "")).join("");

/** Cuts the pieces' marks into the element's text nodes at the piece boundaries, keeping every other mark. */
function applyPieces(element: PmNode, pieces: Checked[]): PmNode {
  const bounds: { end: number; mark: PmMark | null }[] = [];
  let end = 0;
  for (const piece of pieces) {
    end += piece.text.length;
    bounds.push({ end, mark: piece.mark });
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
    let at = 0;
    while (at < text.length) {
      const bound = bounds.find((b) => b.end > offset + at)!;
      const cut = Math.min(text.length, bound.end - offset);
      const marks = bound.mark ? [...kept, bound.mark] : kept;
      const piece: PmNode = { ...node, text: text.slice(at, cut) };
      if (marks.length > 0) piece.marks = marks;
      else delete piece.marks;
      content.push(piece);
      at = cut;
    }
    offset += text.length;
  }
  return { ...element, content };
}

/**
 * Writes pieces into a claim element. The pieces must join to the element's
 * text exactly; the first problem found is answered as the error.
 */
export async function writePieces(element: PmNode, pieces: unknown, context: PieceContext): Promise<PiecesAnswer> {
  if (!Array.isArray(pieces)) return fail("claim must be an array of strings, { text, interpretation } objects and { text, claims } objects.");
  const shaped: { text: string; item: Row | null }[] = [];
  for (const [i, item] of pieces.entries()) {
    if (typeof item === "string") {
      shaped.push({ text: item, item: null });
      continue;
    }
    if (!isRow(item) || !("interpretation" in item || "claims" in item))
      return fail(`claim[${i}] must be a string, a { text, interpretation } object or a { text, claims } object.`);
    if (typeof item.text !== "string" || item.text === "")
      return fail(`claim[${i}] needs text: the words of the element ${"interpretation" in item ? "it interprets." : "that reference other claims."}`);
    shaped.push({ text: item.text, item });
  }
  const joined = shaped.map((s) => s.text).join("");
  const reads = elementText(element);
  if (joined !== reads)
    return fail(
      `claim joins to ${q(joined)}, but the element reads ${q(reads)}. Keep the element's text exactly as it reads: split that text in code around the terms you interpret and the words that reference other claims, and never retype or reword it.`,
    );

  const checked: Checked[] = [];
  for (const { text, item } of shaped) {
    if (!item) {
      checked.push({ text, mark: null });
      continue;
    }
    if ("interpretation" in item && "claims" in item)
      return fail(`${q(text)} has both an interpretation and claims. A piece either interprets a term or references other claims, so split it into two pieces.`);
    if ("claims" in item) {
      const claims = checkClaims(text, item.claims, context);
      if (!claims.ok) return claims;
      checked.push({ text, mark: { type: "claimReference", attrs: { claims: claims.value } } });
      continue;
    }
    const list = interpretationList(item.interpretation);
    if (list.length === 0) return fail(`${q(text)} has no interpretation. Give it at least one part, or pass it as a plain string.`);
    const parts: InterpretationPart[] = [];
    for (const part of list) {
      const result = await checkPart(text, part, context);
      if (!result.ok) return result;
      parts.push(result.value);
    }
    checked.push({ text, mark: { type: "interpretation", attrs: { parts } } });
  }
  return { ok: true, element: applyPieces(element, checked.filter((c) => c.text !== "")) };
}
