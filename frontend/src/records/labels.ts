import { isStandardId, type RecordKind } from "./kinds";

type Row = Record<string, unknown>;

const TITLE_LIMIT = 80;

/** An author as a paper lists it: a name, or a row with "name" or "display_name". */
export function authorName(author: unknown): string {
  if (typeof author === "string") return author;
  if (author && typeof author === "object") {
    const row = author as Row;
    for (const field of ["name", "display_name"]) if (typeof row[field] === "string") return row[field] as string;
  }
  return "";
}

const lastWord = (name: string) => name.trim().split(/\s+/).pop() ?? "";

/** "Smith and Jones 2021", "Smith et al. 2021", else the title (cut to 80), else the id. */
export function paperLabel(paper: { id?: unknown; title?: unknown; authors?: unknown; publication_year?: unknown }): string {
  const surnames = (Array.isArray(paper.authors) ? paper.authors : []).map(authorName).map(lastWord).filter((s) => s !== "");
  if (surnames.length > 0) {
    const who = surnames.length > 2 ? `${surnames[0]} et al.` : surnames.join(" and ");
    const year = paper.publication_year;
    return typeof year === "number" && Number.isFinite(year) ? `${who} ${year}` : who;
  }
  const title = typeof paper.title === "string" ? paper.title.replace(/\s+/g, " ").trim() : "";
  if (title !== "") {
    const chars = [...title];
    return chars.length > TITLE_LIMIT ? `${chars.slice(0, TITLE_LIMIT).join("")}…` : title;
  }
  return typeof paper.id === "string" ? paper.id : "";
}

function splitStandardId(id: string): { source: string; key: string } | null {
  const colon = id.indexOf(":");
  return colon > 0 ? { source: id.slice(0, colon), key: id.slice(colon + 1) } : null;
}

/** The designation of a standard, or one made from its id: "ETSI 79236" for an all-digit key. */
export function standardDesignation(id: string, designation?: unknown): string {
  if (typeof designation === "string" && designation.trim() !== "") return designation;
  const parts = splitStandardId(id);
  if (!parts) return id;
  return /^[0-9]+$/.test(parts.key) ? `${parts.source.toUpperCase()} ${parts.key}` : parts.key;
}

/** "V1.2.3" for a numbered version, "Edition 3" without one, else "". */
export function standardVersion(standard: { spec_version?: unknown; edition?: unknown }): string {
  const version = standard.spec_version;
  if (typeof version === "string" && version !== "") return /^[0-9]+(\.[0-9]+)*$/.test(version) ? `V${version}` : version;
  const edition = standard.edition;
  if ((typeof edition === "number" && Number.isFinite(edition)) || (typeof edition === "string" && edition !== "")) return `Edition ${edition}`;
  return "";
}

export function standardLabel(standard: { standard_id?: unknown; designation?: unknown; spec_version?: unknown; edition?: unknown }): string {
  const base = standardDesignation(typeof standard.standard_id === "string" ? standard.standard_id : "", standard.designation);
  const version = standardVersion(standard);
  return version === "" ? base : `${base} ${version}`;
}

/** What a record reads as when nothing better is known. */
export function fallbackLabel(kind: RecordKind, id: string): string {
  if (kind === "product") return "Untitled product";
  if (kind === "standard") return standardDesignation(id);
  return id;
}

/** "/standard/ietf/RFC_9114"; null for an id whose key would not come back from its path. */
export function standardPath(id: string): string | null {
  if (!isStandardId(id)) return null;
  const parts = splitStandardId(id);
  if (!parts || parts.key.includes("_") || parts.key.includes("/") || parts.key.includes("..")) return null;
  return `/standard/${parts.source}/${parts.key.replace(/ /g, "_")}`;
}

/** The id a standard path names, or null when it is not one a standard id would give. */
export function standardIdFromPath(source: string, key: string): string | null {
  const id = `${source}:${key.replace(/_/g, " ")}`;
  return standardPath(id) === `/standard/${source}/${key}` ? id : null;
}

export const STANDARD_ORGANIZATIONS = ["ETSI", "IETF", "ISO", "ITU-T", "W3C"] as const;
export const STANDARD_STATUSES = ["published", "withdrawn", "draft"] as const;

function classificationParent(code: string): string | null {
  if (code.length <= 1) return null;
  if (code.length === 3) return code.slice(0, 1);
  if (code.length === 4) return code.slice(0, 3);
  const slash = code.indexOf("/");
  const parent = slash < 0 || code.endsWith("/00") ? code.slice(0, 4) : `${code.slice(0, slash)}/00`;
  return parent === code ? null : parent;
}

/** From the section down to the code: "H04L 9/32" gives H, H04, H04L, H04L9/00, H04L9/32. */
export function classificationChain(code: string): string[] {
  const chain: string[] = [];
  for (let current: string | null = code.replace(/\s+/g, ""); current && chain.length < 8; current = classificationParent(current)) chain.unshift(current);
  return chain;
}

/** A claim-chart target: one id, or several joined by "+" (duplicates gone, sorted). */
export function normaliseTarget(target: string): string {
  return [...new Set(target.split("+").map((s) => s.trim()).filter((s) => s !== ""))].sort().join("+");
}

export function targetLabel(target: string, kindOf: (id: string) => RecordKind): string {
  return normaliseTarget(target)
    .split("+")
    .map((id) => fallbackLabel(kindOf(id), id))
    .join(" + ");
}
