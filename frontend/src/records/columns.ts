import { detectKind, hasKindShape, KINDS, type GlobalKind, type RecordKind } from "./kinds";
import { normaliseTarget } from "./labels";

export type ValueType = "text" | "list" | "date" | "json" | "number" | "boolean";
export interface CorpusColumn {
  id: string;
  type: ValueType;
  label: string;
}

const col = (id: string, label: string, type: ValueType = "text"): CorpusColumn => ({ id, type, label });

export const CORPUS_COLUMNS: Readonly<Record<GlobalKind, readonly CorpusColumn[]>> = {
  patent: [
    col("abstract", "Abstract"), col("applicants", "Applicants", "list"), col("application_date", "Filing Date", "date"),
    col("application_number", "Application Number"), col("assignees", "Assignees", "list"), col("citations", "Citations", "list"),
    col("claims", "Claims", "json"), col("cpc", "Classifications", "list"), col("designated_states", "Designated States", "json"),
    col("earliest_priority_date", "Priority Date", "date"), col("extension_states", "Extension States", "json"), col("family", "Family", "list"),
    col("figures", "Figures", "json"), col("grant_date", "Grant Date", "date"), col("inventors", "Inventors", "list"),
    col("language", "Language"), col("legal_events", "Legal Events", "list"), col("publication_date", "Publication Date", "date"),
    col("status", "Status"), col("title", "Title"), col("validation_states", "Validation States", "json"),
  ],
  paper: [
    col("title", "Title"), col("abstract", "Abstract"), col("authors", "Authors", "list"), col("venue", "Published In"),
    col("publication_date", "Publication Date", "date"), col("publication_year", "Year", "number"), col("cited_by_count", "Cited By", "number"),
    col("oa_status", "Open Access"), col("is_oa", "Free To Read", "boolean"), col("institutions", "Institutions", "list"),
    col("countries", "Countries", "list"), col("type", "Type"), col("language", "Language"), col("license", "License"),
    col("fwci", "FWCI", "number"), col("citation_percentile", "Citation Percentile", "number"), col("doi", "DOI"),
    col("topics", "Topics", "list"), col("keywords", "Keywords", "list"), col("funders", "Funders", "list"),
    col("is_retracted", "Retracted", "boolean"), col("referenced_works_count", "References", "number"),
  ],
  standard: [
    col("designation", "Designation"), col("title", "Title"), col("abstract", "Abstract"), col("organization", "Organization"),
    col("committee", "Committee"), col("status", "Status"), col("status_native", "Stage"), col("publication_date", "Publication Date", "date"),
    col("spec_version", "Version"), col("edition", "Edition", "number"), col("type", "Type"), col("series", "Series"), col("release", "Release"),
    col("is_latest_in_release", "Latest", "boolean"), col("work_item", "Work Item"), col("language", "Language"),
    col("effective_date", "Effective Date", "date"), col("withdrawn_date", "Withdrawn Date", "date"), col("authors", "Editors", "list"),
    col("page_count", "Pages", "number"), col("doi", "DOI"), col("has_full_text", "Full Text", "boolean"), col("patents", "Declared Patents", "list"),
  ],
};

/** The columns patent tables know beside the corpus. */
export const PATENT_TABLE_COLUMNS: readonly CorpusColumn[] = [col("country", "Country"), col("pdf", "PDF"), col("external_links", "External Links")];
export const PRODUCT_FIELDS: readonly CorpusColumn[] = [
  col("websites", "Websites", "list"), col("files", "Files", "list"), col("videos", "Videos", "list"), col("images", "Images", "list"), col("screenshots", "Screenshots", "list"),
];
const MEDIA_FIELDS = new Set(["files", "videos", "images", "screenshots"]);

export const FILTER_TYPES = ["text", "option", "multiOption", "date", "number"] as const;
export type FilterType = (typeof FILTER_TYPES)[number];

export const OPERATORS: Readonly<Record<FilterType, readonly string[]>> = {
  text: ["contains", "does not contain", "starts with", "does not start with", "ends with", "does not end with", "is", "is not", "is any of"],
  option: ["is", "is any of", "is not", "is none of"],
  multiOption: ["include", "include any of", "exclude", "exclude if any of", "include all of", "exclude if all"],
  date: ["is", "is not", "is before", "is after", "is on or after", "is on or before", "is between", "is not between"],
  number: ["is", "is not", "is greater than", "is greater than or equal to", "is less than", "is less than or equal to", "is between", "is not between"],
};

/** What a table needs to know about its database to read a column id. */
export interface ColumnContext {
  /** Custom attributes of the database: id and type. */
  attributes: readonly { _id: string; type: string }[];
  isKnownProduct?: (id: string) => boolean;
}

export type ColumnClass =
  | { kind: "mapping" }
  | { kind: "identity" }
  | { kind: "field"; column: CorpusColumn }
  | { kind: "attribute"; type: string }
  | { kind: "claim"; patent: string; claim: number; combined: boolean }
  | { kind: "chart"; target: string };

const CLAIM_COLUMN = /^([A-Z]{2}[A-Z0-9]{1,20})-claim-([1-9][0-9]{0,3})(-combined)?$/;

function fieldsOf(kind: RecordKind): readonly CorpusColumn[] {
  if (kind === "product") return PRODUCT_FIELDS;
  if (kind === "patent") return [...PATENT_TABLE_COLUMNS, ...CORPUS_COLUMNS.patent];
  return CORPUS_COLUMNS[kind];
}

/** What `id` names on a table of `kind`, or null when it is not a column there. */
export function classifyColumn(kind: RecordKind, id: string, context: ColumnContext): ColumnClass | null {
  if (id === "mapping") return { kind: "mapping" };
  if (id === KINDS[kind].identity) return { kind: "identity" };
  const field = fieldsOf(kind).find((c) => c.id === id);
  if (field) return { kind: "field", column: field };
  const attribute = context.attributes.find((a) => a._id === id);
  if (attribute) return { kind: "attribute", type: attribute.type };
  const claim = CLAIM_COLUMN.exec(id);
  if (claim) {
    if (claim[3] && kind !== "patent") return null;
    return { kind: "claim", patent: claim[1], claim: Number(claim[2]), combined: claim[3] !== undefined };
  }
  if (hasKindShape("patent", id)) return { kind: "chart", target: id };
  if (kind === "patent") {
    const parts = normaliseTarget(id).split("+");
    const known = (part: string) => {
      const found = detectKind(part, context.isKnownProduct ?? (() => false));
      return found !== null && found !== "patent";
    };
    if (id !== "" && parts.every(known)) return { kind: "chart", target: normaliseTarget(id) };
  }
  return null;
}

const ATTRIBUTE_FILTERS: Record<string, FilterType> = {
  number: "number", currency: "number", date: "date", checkbox: "option", select: "option", user: "option", multi_select: "multiOption", multi_user: "multiOption",
};
const PATENT_FILTERS: Record<string, FilterType> = {
  status: "option", country: "option", family: "multiOption", applicants: "multiOption", assignees: "multiOption", inventors: "multiOption", cpc: "multiOption",
  publication_number: "text", title: "text", abstract: "text", claims: "text",
  application_date: "date", earliest_priority_date: "date", grant_date: "date", publication_date: "date",
};
const VALUE_FILTERS: Partial<Record<ValueType, FilterType>> = { text: "text", date: "date", list: "multiOption", number: "number", boolean: "option" };

/** The filter type of a column on a table of `kind`; null when it can not be filtered or is not a column. */
export function filterTypeOf(kind: RecordKind, id: string, context: ColumnContext): FilterType | null {
  const found = classifyColumn(kind, id, context);
  if (!found) return null;
  switch (found.kind) {
    case "mapping":
    case "claim":
    case "chart":
      return "option";
    case "attribute":
      return ATTRIBUTE_FILTERS[found.type] ?? "text";
    case "identity":
    case "field":
      if (kind === "product") return "text";
      if (kind === "patent") return PATENT_FILTERS[id] ?? null;
      return found.kind === "identity" ? "text" : (VALUE_FILTERS[found.column.type] ?? null);
  }
}

export type Checked<T> = { ok: true; value: T } | { ok: false; error: string };
const refuse = <T,>(error: string): Checked<T> => ({ ok: false, error });

const MAPPING_DESCRIPTION = 'a claim-chart column ("<publication number>-claim-<n>") or the id of a record to chart against';

export function displayableColumns(kind: RecordKind): string[] {
  return fieldsOf(kind).map((c) => c.id);
}

/** Whether an agent may show `id` on a table of `kind`; the refusal says what it may show instead. */
export function checkDisplayable(kind: RecordKind, id: string, context: ColumnContext): Checked<ColumnClass> {
  const found = classifyColumn(kind, id, context);
  if (found?.kind === "identity")
    return refuse(`"${id}" is the row identity and is already on every row of a ${kind} table, so it cannot be added as a column.`);
  if (found?.kind === "mapping")
    return refuse(`"mapping" spans every mapping column of a ${kind} table, so it can only sort and filter, not be displayed; nothing was saved.`);
  if (!found)
    return refuse(
      `Column "${id}" cannot be displayed on a ${kind} table, so nothing was saved. Displayable columns are: ${displayableColumns(kind).join(", ")}, a custom attribute id from listAttributes, or ${MAPPING_DESCRIPTION}.`,
    );
  return { ok: true, value: found };
}

function sortable(kind: RecordKind, found: ColumnClass): boolean {
  if (found.kind !== "field") return true;
  if (found.column.type === "json") return false;
  return !(kind === "patent" && (found.column.id === "pdf" || found.column.id === "external_links")) && !MEDIA_FIELDS.has(found.column.id);
}

export function checkSortable(kind: RecordKind, id: string, context: ColumnContext): Checked<ColumnClass> {
  const found = classifyColumn(kind, id, context);
  if (found && sortable(kind, found)) return { ok: true, value: found };
  const accepted = [KINDS[kind].identity, ...fieldsOf(kind).filter((c) => sortable(kind, { kind: "field", column: c })).map((c) => c.id)];
  return refuse(`A ${kind} table cannot be sorted by "${id}", so nothing was saved. Sorting accepts: ${accepted.join(", ")}, "mapping", a custom attribute id, or ${MAPPING_DESCRIPTION}.`);
}

// Natural forms agents write, per type, mapped onto the canonical operators.
const GENERAL_FORMS: [RegExp, string][] = [
  [/\bisn'?t\b/g, "is not"],
  [/\baren'?t\b/g, "is not"],
  [/\bare not\b/g, "is not"],
  [/^are\b/, "is"],
  [/\b(doesn'?t|don'?t|do not)\b/g, "does not"],
  [/\bequals?( to)?\b/g, "is"],
];
const TYPE_FORMS: Record<FilterType, Record<string, string>> = {
  text: {
    contain: "contains", "does not contains": "does not contain", "does not contain any of": "does not contain", "not contains": "does not contain", "not contain": "does not contain",
    "start with": "starts with", "starts": "starts with", "does not starts with": "does not start with", "end with": "ends with", "ends": "ends with",
    "does not ends with": "does not end with", "=": "is", "!=": "is not", "is one of": "is any of", "in": "is any of", "any of": "is any of",
  },
  option: { "=": "is", "!=": "is not", "is one of": "is any of", in: "is any of", "any of": "is any of", "is not any of": "is none of", "not in": "is none of", "none of": "is none of", "is not one of": "is none of" },
  multiOption: {
    includes: "include", contains: "include", contain: "include", has: "include", "includes any of": "include any of", "contains any of": "include any of", "contain any of": "include any of",
    "includes all of": "include all of", "contains all of": "include all of", "contain all of": "include all of", excludes: "exclude", "does not contain": "exclude", "does not include": "exclude",
    "does not contain any of": "exclude if any of", "does not include any of": "exclude if any of", "excludes any of": "exclude if any of", "exclude any of": "exclude if any of",
    "exclude if all of": "exclude if all", "excludes all of": "exclude if all", "does not contain all of": "exclude if all", "does not include all of": "exclude if all",
  },
  date: { "=": "is", "!=": "is not", before: "is before", after: "is after", "on or after": "is on or after", "on or before": "is on or before", between: "is between", "not between": "is not between", "<": "is before", ">": "is after", ">=": "is on or after", "<=": "is on or before" },
  number: {
    "=": "is", "!=": "is not", ">": "is greater than", ">=": "is greater than or equal to", "<": "is less than", "<=": "is less than or equal to",
    "greater than": "is greater than", "more than": "is greater than", "less than": "is less than", "greater than or equal to": "is greater than or equal to",
    "less than or equal to": "is less than or equal to", between: "is between", "not between": "is not between",
  },
};

export function canonicalOperator(type: FilterType, operator: string): string {
  let text = operator.trim().toLowerCase().replace(/\s+/g, " ").replace(/’/g, "'");
  if ((OPERATORS[type] as readonly string[]).includes(text)) return text;
  for (const [pattern, replacement] of GENERAL_FORMS) text = text.replace(pattern, replacement);
  return TYPE_FORMS[type][text] ?? text;
}

export interface Filter {
  columnId: string;
  type: FilterType;
  operator: string;
  values: unknown[];
}

const isFilterType = (value: unknown): value is FilterType => typeof value === "string" && (FILTER_TYPES as readonly string[]).includes(value);

/** Checks a filter an agent wrote; the first rule it breaks gives the message. */
export function validateFilter(kind: RecordKind, filter: unknown, context: ColumnContext): Checked<Filter> {
  const row = filter && typeof filter === "object" && !Array.isArray(filter) ? (filter as Record<string, unknown>) : null;
  if (!row || typeof row.columnId !== "string" || typeof row.type !== "string" || typeof row.operator !== "string" || !Array.isArray(row.values))
    return refuse("Each filter must be an object { columnId, type, operator, values }.");
  const { columnId, type } = row;
  if (!isFilterType(type)) return refuse(`Invalid filter type "${type}". Expected one of: ${FILTER_TYPES.join(", ")}`);
  const known = filterTypeOf(kind, columnId, context);
  if (known !== null && known !== type) return refuse(`Filter on "${columnId}" must be type ${known} (${OPERATORS[known].join(", ")}), not ${type}`);
  const operator = canonicalOperator(type, row.operator);
  if (!(OPERATORS[type] as readonly string[]).includes(operator))
    return refuse(`Invalid operator "${operator}" for a ${type} filter on "${columnId}". Expected one of: ${OPERATORS[type].join(", ")}`);
  let values: unknown[];
  if (type === "date") values = row.values;
  else if (type === "number") {
    values = row.values.map((v) => (typeof v === "string" && v.trim() === "") || v === null || typeof v === "boolean" ? NaN : Number(v));
    if (values.some((v) => !Number.isFinite(v as number))) return refuse(`Filter on "${columnId}" is a number filter, so its values must be numbers.`);
  } else values = row.values.map((v) => String(v));
  return { ok: true, value: { columnId, type, operator, values } };
}
