// The preview table of a search: which corpus columns it shows per kind, under its own
// headings, and which of its rows are picked for the import.
import type { CloudClient } from "../cloud/client";
import { KINDS, type GlobalKind } from "../records";
import { selectAll, sentFilters, type Selection } from "./importing";
import type { SearchQuery } from "./query";

type Row = Record<string, unknown>;

export interface PreviewColumn {
  /** The corpus column the cell reads. */
  id: string;
  label: string;
}

const c = (id: string, label: string): PreviewColumn => ({ id, label });

// Products are gathered from the web, not previewed.
export const PREVIEW_COLUMNS: Readonly<Record<GlobalKind, readonly PreviewColumn[]>> = {
  patent: [
    c("title", "Title"), c("status", "Status"), c("family", "Family"), c("earliest_priority_date", "Priority Date"), c("application_date", "Filing Date"),
    c("publication_date", "Publication Date"), c("country", "Country"), c("abstract", "Abstract"), c("claims", "Claims"), c("inventors", "Inventors"),
    c("assignees", "Assignees"), c("applicants", "Applicants"), c("cpc", "Classifications"), c("external_links", "External Links"),
  ],
  paper: [c("title", "Title"), c("authors", "Authors"), c("venue", "Venue"), c("publication_year", "Year"), c("cited_by_count", "Cited by")],
  standard: [c("designation", "Designation"), c("title", "Title"), c("organization", "Organization"), c("status", "Status"), c("publication_date", "Published")],
};

/** The cloud function that previews a kind's matches. */
export const PREVIEW_FUNCTION: Readonly<Record<GlobalKind, string>> = {
  patent: "filters:getPreview",
  paper: "filters:getPaperPreview",
  standard: "filters:getStandardPreview",
};

/** How many rows the screen's preview asks for at a time. */
export const PREVIEW_PAGE = 50;

/** The arguments of a preview page of the query. */
export function previewArgs(query: SearchQuery, offset: number, limit: number) {
  return { filters: sentFilters(query), sorting: query.sorting, ...(query.deduplication !== undefined ? { deduplication: query.deduplication } : {}), offset, limit };
}

/** The rows a preview answered, each with the kind's id; anything else is left out. */
export function previewRows(kind: GlobalKind, answer: unknown): { id: string; row: Row }[] {
  const identity = KINDS[kind].identity;
  const rows = Array.isArray(answer) ? answer : [];
  return rows.flatMap((row) => {
    if (!row || typeof row !== "object") return [];
    const id = (row as Row)[identity];
    return typeof id === "string" && id !== "" ? [{ id, row: row as Row }] : [];
  });
}

/** One preview page's record ids, asked of the cloud: what a local import pages through. */
export async function cloudPreviewIds(cloud: CloudClient, request: { object: GlobalKind; filters: unknown[]; sorting: unknown; offset: number; limit: number }): Promise<string[]> {
  const { object, filters, sorting, offset, limit } = request;
  const answer = await cloud.query(PREVIEW_FUNCTION[object], { filters, sorting, offset, limit });
  return previewRows(object, answer).map((r) => r.id);
}

export function isPicked(selection: Selection, id: string): boolean {
  return selection.mode === "exclude" ? !selection.records.has(id) : selection.records.has(id);
}

/** "Select row": flips one row either way. */
export function togglePicked(selection: Selection, id: string): Selection {
  const records = new Set(selection.records);
  if (records.has(id)) records.delete(id);
  else records.add(id);
  return { mode: selection.mode, records };
}

/** "Select all": picks every record unless every record already is, then none. */
export function toggleAll(selection: Selection): Selection {
  const everything = selection.mode === "exclude" && selection.records.size === 0;
  return everything ? { mode: "include", records: new Set() } : selectAll();
}
