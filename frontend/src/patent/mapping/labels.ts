import { standardDesignation } from "../../records";
import { isRow, type Row } from "./types";

/** The stored name of a file by its key, when the database knows one. */
export type FileName = (key: string) => string | undefined;

const text = (value: unknown): string => (typeof value === "string" ? value.trim() : typeof value === "number" && Number.isFinite(value) ? String(value) : "");

/** The page a file citation points at: its position's page number, or a page given outright. */
export function citationPage(attrs: Row): number | null {
  const position = isRow(attrs.position) ? attrs.position : null;
  const page = position?.pageNumber ?? attrs.page;
  const n = typeof page === "string" && /^\d+$/.test(page.trim()) ? Number(page) : page;
  return typeof n === "number" && Number.isFinite(n) ? n : null;
}

function fileLabel(attrs: Row, fileName?: FileName): string {
  const key = text(attrs.key);
  const name = text(attrs.title) || (key ? (fileName?.(key) ?? "").trim() : "") || "Unknown file";
  const page = citationPage(attrs);
  return page === null ? name : `${name}, p. ${page}`;
}

// A dotted version reads as "V1.2.3", as the standard's own label writes it.
const version = (value: string) => (/^[0-9]+(\.[0-9]+)*$/.test(value) ? `V${value}` : value);

function standardCitation(attrs: Row): string {
  // A label already names the version; a bare designation gets it added.
  const label = text(attrs.label);
  let out = label || standardDesignation(text(attrs.standard), attrs.designation);
  const v = text(attrs.version);
  if (!label && v) out += ` ${version(v)}`;
  const clause = text(attrs.clause);
  if (clause) out += ` §${clause}`;
  const from = text(attrs.pageFrom);
  const to = text(attrs.pageTo);
  if (from && to && from !== to) out += `, pp. ${from}-${to}`;
  else if (from || to) out += `, p. ${from || to}`;
  return out;
}

/**
 * What a citation reads as in charts and exports. `kind` is the node or mark
 * type of the citation (pdfRef, claimRef, …) or the type of an interpretation
 * part ("paper", "standard").
 */
export function citationLabel(kind: string, attrs: Row = {}, fileName?: FileName): string {
  switch (kind) {
    case "pdfRef":
    case "imageRef":
    case "screenshotRef":
      return fileLabel(attrs, fileName);
    case "docRef":
      return "Product description";
    case "paper":
    case "paperRef":
      return text(attrs.label) || text(attrs.paper);
    case "standard":
    case "standardRef":
      return standardCitation(attrs);
    case "claimRef": {
      const claim = text(attrs.claim);
      return text(attrs.label) || (claim ? `${text(attrs.patent)} claim ${claim}` : text(attrs.patent));
    }
    default:
      return text(attrs.label) || text(attrs.patent);
  }
}
