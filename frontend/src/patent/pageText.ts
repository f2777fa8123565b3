// What the patent page shows of a patent document, read leniently: a field of the wrong
// shape is left out rather than failing the page.

type Row = Record<string, unknown>;

export interface PageClaim {
  number: number;
  text: string;
}

export interface PageClaimSet {
  heading: string;
  language?: string;
  claims: PageClaim[];
}

export interface PageBlock {
  kind: "heading" | "paragraph";
  /** The paragraph's number ("12"), without leading zeros. */
  number?: string;
  id?: string;
  text: string;
}

export interface PageFigure {
  id: string;
  file: string;
  number?: string;
}

export interface PatentPageText {
  title: string;
  abstract: string[];
  claims: PageClaimSet[];
  description: PageBlock[];
  figures: PageFigure[];
}

const isRow = (v: unknown): v is Row => typeof v === "object" && v !== null && !Array.isArray(v);
const rows = (v: unknown): Row[] => (Array.isArray(v) ? v.filter(isRow) : []);
const str = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

/** The running text of a list of nodes: text runs, breaks as blanks, nested content in order. */
export function nodeText(nodes: unknown): string {
  const out: string[] = [];
  const walk = (list: unknown) => {
    for (const node of rows(list)) {
      if (node.type === "text" && typeof node.text === "string") out.push(node.text);
      else if (node.type === "break") out.push(" ");
      else if (node.type === "page") continue;
      if (Array.isArray(node.content)) walk(node.content);
      if (Array.isArray(node.items)) for (const item of rows(node.items)) walk(item.content);
    }
  };
  walk(nodes);
  return out.join("").replace(/\s+/g, " ").trim();
}

function claimsOf(list: unknown): PageClaim[] {
  return rows(list)
    .filter((c) => typeof c.number === "number" && Number.isInteger(c.number))
    .map((c) => ({ number: c.number as number, text: rows(c.content).filter((p) => p.type === "claimText").map((p) => nodeText(p.content)).filter((t) => t !== "").join(" ") }));
}

const number = (num: unknown): string | undefined => {
  const digits = typeof num === "string" ? num.replace(/\D/g, "") : typeof num === "number" ? String(num) : "";
  return digits === "" ? undefined : String(Number(digits));
};

export function readPageText(document: Row): PatentPageText {
  const claims: PageClaimSet[] = [];
  const main = claimsOf(document.claims);
  if (main.length > 0) claims.push({ heading: str(document.claims_heading) ?? "Claims", language: str(document.claims_language), claims: main });
  for (const set of rows(document.claim_sets)) {
    const list = claimsOf(set.claims);
    if (list.length > 0) claims.push({ heading: str(set.heading) ?? "Claims", language: str(set.language), claims: list });
  }
  const description: PageBlock[] = [];
  for (const block of rows(document.description)) {
    if (block.type !== "heading" && block.type !== "paragraph") continue;
    const text = nodeText(block.content);
    if (text === "") continue;
    description.push({ kind: block.type, number: block.type === "paragraph" ? number(block.num) : undefined, id: str(block.id), text });
  }
  return {
    title: str(document.title) ?? nodeText(document.title_content),
    abstract: rows(document.abstract).filter((b) => b.type === "paragraph").map((b) => nodeText(b.content)).filter((t) => t !== ""),
    claims,
    description,
    figures: rows(document.figures)
      .filter((f) => str(f.id) && str(f.file))
      .map((f) => ({ id: f.id as string, file: f.file as string, number: str(f.num) })),
  };
}
