// The parts of a patent document that the patent page and the claim chart
// read: title, abstract, claims with their sets and dependencies, numbered
// description paragraphs and figures. The document's records may come in
// object form or positional form (an array of the record's fields in order,
// a tagged value's type first); anything unreadable is skipped, never thrown.
import { fetchPatentDocument } from "../navigation/patentDocument";

export interface PatentClaim {
  number: number;
  id?: string;
  text: string;
  /** Lower claims this one refers to, from its claim references. */
  dependsOn: number[];
}

export interface ClaimSet {
  id?: string;
  language?: string;
  heading?: string;
  claims: PatentClaim[];
}

export interface DescriptionParagraph {
  type: "paragraph";
  id?: string;
  num?: string;
  text: string;
}

export interface DescriptionHeading {
  type: "heading";
  level?: number;
  text: string;
}

export interface PatentFigure {
  id: string;
  file: string;
  num?: string;
  representative: boolean;
}

export interface PatentText {
  number: string;
  title: string;
  abstract: string[];
  claimsLanguage?: string;
  /** The claims as published, in their language. */
  claims: PatentClaim[];
  /** The published claims first, then every other set the document carries. */
  claimSets: ClaimSet[];
  description: (DescriptionParagraph | DescriptionHeading)[];
  figures: PatentFigure[];
}

type Row = Record<string, unknown>;

// Field orders of the positional forms.
const FIELDS: Record<string, string[]> = {
  text: ["text", "marks", "underline_style", "overline_style", "script_level", "change"],
  page: ["n"],
  figref: ["ids", "content"],
  claimref: ["ids", "content"],
  patcit: ["id", "dnum", "dnum_type", "content"],
  nplcit: ["id", "url", "content"],
  image: ["id", "file"],
  formula: ["id", "num", "display", "math", "image", "source_file", "content"],
  list: ["id", "ordered", "style", "items"],
  listItem: ["id", "num", "content"],
  pre: ["content"],
  heading: ["id", "level", "content"],
  paragraph: ["id", "num", "content"],
  section: ["name", "label", "end"],
  claimText: ["depth", "content"],
  claim: ["number", "id", "content"],
  claimSet: ["id", "language", "heading", "basis", "claims"],
  figure: ["id", "file", "num", "width", "height", "kind", "format", "orientation", "page", "is_representative"],
};

const isRow = (value: unknown): value is Row => typeof value === "object" && value !== null && !Array.isArray(value);
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const str = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

/** A record in object form, or in positional form with its fields named. */
function record(value: unknown, fields: string[]): Row | null {
  if (isRow(value)) return value;
  if (!Array.isArray(value)) return null;
  return Object.fromEntries(fields.map((name, i) => [name, value[i]]).filter(([, v]) => v !== undefined));
}

/** A tagged value: {type, …fields} or [type, …fields]. */
function tagged(value: unknown): (Row & { type: string }) | null {
  if (isRow(value)) return typeof value.type === "string" ? (value as Row & { type: string }) : null;
  if (!Array.isArray(value) || typeof value[0] !== "string") return null;
  const type = value[0];
  const fields = FIELDS[type];
  if (!fields) return { type };
  return { type, ...record(value.slice(1), fields) };
}

function nodesText(nodes: unknown): string {
  let out = "";
  for (const raw of list(nodes)) {
    const node = tagged(raw);
    if (!node) continue;
    switch (node.type) {
      case "text":
        if (node.change !== "deleted") out += str(node.text) ?? "";
        break;
      case "break":
        out += "\n";
        break;
      case "list":
        out += list(node.items)
          .map((item) => nodesText(record(item, FIELDS.listItem)?.content).trim())
          .filter((line) => line !== "")
          .join("\n");
        break;
      case "page":
      case "image":
      case "chemistry":
      case "table":
        break;
      default:
        out += nodesText(node.content);
    }
  }
  return out;
}

function claimNumbersIn(nodes: unknown, ids: Map<string, number>, found: Set<number>): void {
  for (const raw of list(nodes)) {
    const node = tagged(raw);
    if (!node) continue;
    if (node.type === "claimref") {
      const named = list(node.ids).map((id) => (typeof id === "string" ? ids.get(id) : undefined)).filter((n): n is number => n !== undefined);
      for (const n of named.length > 0 ? named : numbersInText(nodesText(node.content))) found.add(n);
    } else claimNumbersIn(node.content, ids, found);
  }
}

/** "claims 1 to 3 or 5" gives 1, 2, 3 and 5. */
function numbersInText(text: string): number[] {
  const out: number[] = [];
  for (const m of text.matchAll(/(\d+)(?:\s*(?:to|-|–|—)\s*(\d+))?/g)) {
    const from = Number(m[1]);
    const to = m[2] === undefined ? from : Number(m[2]);
    if (to >= from && to - from < 1000) for (let n = from; n <= to; n++) out.push(n);
    else out.push(from);
  }
  return out;
}

function readClaims(raw: unknown): PatentClaim[] {
  const claims = list(raw)
    .map((c) => record(c, FIELDS.claim))
    .filter((c): c is Row => c !== null && typeof c.number === "number" && Number.isInteger(c.number) && c.number >= 1);
  const ids = new Map<string, number>();
  for (const c of claims) if (typeof c.id === "string") ids.set(c.id, c.number as number);
  const numbers = new Set(claims.map((c) => c.number as number));
  return claims.map((c) => {
    const number = c.number as number;
    const parts: string[] = [];
    const found = new Set<number>();
    for (const item of list(c.content)) {
      const part = tagged(item);
      if (part?.type !== "claimText") continue;
      const text = nodesText(part.content).trim();
      if (text !== "") parts.push(text);
      claimNumbersIn(part.content, ids, found);
    }
    const dependsOn = [...found].filter((n) => n !== number && numbers.has(n)).sort((a, b) => a - b);
    const claim: PatentClaim = { number, text: parts.join(" "), dependsOn };
    if (typeof c.id === "string") claim.id = c.id;
    return claim;
  });
}

function readBlocks(raw: unknown): (DescriptionParagraph | DescriptionHeading)[] {
  const out: (DescriptionParagraph | DescriptionHeading)[] = [];
  for (const item of list(raw)) {
    const block = tagged(item);
    if (block?.type === "paragraph") {
      const p: DescriptionParagraph = { type: "paragraph", text: nodesText(block.content).trim() };
      if (typeof block.id === "string") p.id = block.id;
      if (typeof block.num === "string" && block.num.trim() !== "") p.num = block.num.trim();
      out.push(p);
    } else if (block?.type === "heading") {
      const h: DescriptionHeading = { type: "heading", text: nodesText(block.content).trim() };
      if (typeof block.level === "number") h.level = block.level;
      out.push(h);
    }
  }
  return out;
}

function readFigures(raw: unknown): PatentFigure[] {
  const out: PatentFigure[] = [];
  for (const item of list(raw)) {
    const f = record(item, FIELDS.figure);
    if (!f || typeof f.id !== "string" || typeof f.file !== "string") continue;
    const figure: PatentFigure = { id: f.id, file: f.file, representative: f.is_representative === true };
    if (typeof f.num === "string" && f.num.trim() !== "") figure.num = f.num.trim();
    out.push(figure);
  }
  return out;
}

/** The readable parts of a patent document's JSON. */
export function readPatentText(document: unknown): PatentText {
  const doc = record(document, []) ?? {};
  const claims = readClaims(doc.claims);
  const sets: ClaimSet[] = list(doc.claim_sets)
    .map((s) => record(s, FIELDS.claimSet))
    .filter((s): s is Row => s !== null)
    .map((s) => {
      const set: ClaimSet = { claims: readClaims(s.claims) };
      if (typeof s.id === "string") set.id = s.id;
      if (typeof s.language === "string") set.language = s.language;
      if (typeof s.heading === "string") set.heading = s.heading;
      return set;
    });
  const published: ClaimSet = { claims };
  if (typeof doc.claims_language === "string") published.language = doc.claims_language;
  if (typeof doc.claims_heading === "string") published.heading = doc.claims_heading;
  const text: PatentText = {
    number: str(doc.publication_number) ?? "",
    title: (str(doc.title) ?? nodesText(doc.title_content)).trim(),
    abstract: readBlocks(doc.abstract).map((b) => b.text).filter((t) => t !== ""),
    claims: claims.length > 0 ? claims : (sets[0]?.claims ?? []),
    claimSets: claims.length > 0 ? [published, ...sets] : sets,
    description: readBlocks(doc.description),
    figures: readFigures(doc.figures),
  };
  if (typeof doc.claims_language === "string") text.claimsLanguage = doc.claims_language;
  return text;
}

/** The description paragraphs that carry a number. */
/** The cite key of a description paragraph: its number, else its node. */
export function blockKey(block: DescriptionParagraph): string | undefined {
  const number = paragraphNumber(block.num);
  return number !== undefined ? `paragraph:${number}` : block.id ? `node:${block.id}` : undefined;
}

/** A paragraph number as a cite names it: its digits without leading zeros. */
export function paragraphNumber(num: string | undefined): string | undefined {
  const digits = num?.replace(/\D/g, "") ?? "";
  return digits === "" ? undefined : String(Number(digits));
}

export const numberedParagraphs = (patent: PatentText): DescriptionParagraph[] =>
  patent.description.filter((b): b is DescriptionParagraph => b.type === "paragraph" && b.num !== undefined);

export const claimsLoadFailure = (number: string) => `Could not load ${number} from the corpus to read its claims. Try again.`;

export type PatentAnswer = { status: "found"; patent: PatentText } | { status: "missing" } | { status: "failed"; error: string };

/** A patent's document, read afresh: missing for a 404, failed (with the text to show) for anything else. */
export async function loadPatentText(base: string, number: string, fetchImpl?: typeof fetch): Promise<PatentAnswer> {
  try {
    const answer = await fetchPatentDocument(base, number, fetchImpl);
    return answer.status === "found" ? { status: "found", patent: readPatentText(answer.document) } : answer;
  } catch {
    return { status: "failed", error: claimsLoadFailure(number) };
  }
}
