/** The fixed reference texts of the learn tool, beside the generated "sdk" topics and the skills. */

const DATA_MODEL = `# Zentrova data model

Databases hold the research. A database lives in the cloud or on this computer; ids of things kept on this computer begin "l0c". Databases sit in folders and carry tags. Deleted databases and folders stay in the trash for 7 days (listTrash, restoreTrash).

## Records
A database holds records of four kinds. Pass the kind as object.
- product: identity name; its id is a product id from getRecords with object 'product' (not its name). Products belong to one database and own files (listFiles, getFile).
- patent: identity publication_number: two capital letters, then 1 to 20 capital letters or digits, such as EP1234567B1.
- standard: identity standard_id "<source>:<key>", such as 'ietf:RFC 9114' or 'etsi:79236'.
- paper: identity id "W" followed by digits, such as 'W4382300818'.
Patents, standards and papers come from the shared corpus (search, then addRecords); products are written by you or found on the web.

## Corpus columns
- patent: title, abstract, claims, status, country, publication_date, application_date, earliest_priority_date, grant_date, application_number, applicants, assignees, inventors, cpc (classifications), family, citations, legal_events, figures, language, designated_states, extension_states, validation_states.
- paper: title, abstract, authors, venue, publication_date, publication_year, cited_by_count, oa_status, is_oa, institutions, countries, type, language, license, fwci, citation_percentile, doi, topics, keywords, funders, is_retracted, referenced_works_count.
- standard: designation, title, abstract, organization, committee, status, status_native, publication_date, spec_version, edition, type, series, release, is_latest_in_release, work_item, language, effective_date, withdrawn_date, authors (editors), page_count, doi, has_full_text, patents (declared patents).
- product: name, websites, files, videos, images, screenshots.

## Attributes
Custom attributes add your own columns: name, type and optionally object (the kind; none means patents and products). Types: text, number, checkbox, date, currency, select, multi_select, user, multi_user, note. Select types have options {id, label, color}; give a value as an option id or label (an array of them for multi_select). Read them with listAttributes, write values with setAttribute.

## Pages and charts
A database's pages are tables (one record kind, with columns, filters and sorting), dashboards (holding charts), notes (rich text) and record pages. A table column is a corpus column of its kind, a custom attribute id, a claim-chart column "<publication number>-claim-<n>", or the id of a record to chart every row against. The identity column is on every row and is never added.

## Claim charts (mappings)
A mapping charts one patent against a target: a record id, or a combination of ids joined with "+". Each claim has a value {kind, claim, matched, total, references, score, dependsOn}; score is a fraction 0..1. Severity: 100% Critical, above 80% High, above 60% Medium, otherwise Low.`;

const DOCUMENT_FORMAT = `# Patent document format

fetch with object 'patent' returns the full patent document as JSON.

## Identity and status
publication_number, country, doc_number, kind (kind code), family_id, status (one of In-force, In-force - Challenged, Filed, Examination, Intention to grant, Intention to reject, Withdrawn, Abandoned, Rejected, Expired, Lapsed, Revoked, In-force - Limited), end_date.

## Dates and languages
publication_date, application_date, earliest_priority_date, grant_date and the dates of the procedure (examination_request_date, refusal_date, withdrawal_date, revocation_date and the like), all "YYYY-MM-DD". Languages are two- or three-letter lower-case codes: language, filing_language, publication_language, claims_language, description_language.

## Application and priority
application_number, application_kind, priorities, priority_claims, application_publications, pct, related_documents.

## Classification and parties
ipc, cpc and national_classification (symbols), ipc_entries and cpc_entries (entries with their details), applicants, assignees, proprietors, inventors, agents, opponents, licensees, examiners.

## Family, citations and legal events
family: the members, each {publication_number, country, kind, status, application_number}. citations: patent citations (type "patent") and non-patent literature (type "npl"). legal_events, designated_states, extension_states, validation_states, unitary_effect, upc, search_reports.

## Text
title; abstract and description: lists of blocks, each with a type: "heading", "paragraph", "section" or "page" (a page marker with n). claims: a list of {number, content}, where content holds "claimText" items and page markers; amended_claims and claim_sets likewise; claim_count, exemplary_claims. Running text is a list of nodes tagged by type: "text", "break", "page", "figref", "claimref", "patcit", "nplcit", "image", "formula", "chemistry", "list", "definitionList", "table", "pre". figures, page_count, drawing_sheet_count and figure_count describe the drawings; translations holds translated texts.`;

const FILTERS = `# Filters

## Search filters
The search tool and the search function of scripts take filters [{field, operator, value, combination}]: value is a list, combination "And" or "Or". Fields and operators per object:
- patent: Text (contains, does not contain, similar to, contains any of, contains all of, does not contain any of, does not contain all of); Claims (contain, do not contain, similar to, contain any of, contain all of, do not contain any of, do not contain all of); Classifications (contain, do not contain, contain any of, contain all of, do not contain any of, do not contain all of); Assignees, Inventors (contain, do not contain, contain any of, do not contain any of); Status, Territory, Kind code, Number (is, is not, is any of, is not any of); Priority date, Publication date (after, before).
- paper: Text, Abstract (contains, does not contain, similar to, contains any of, contains all of, does not contain any of, does not contain all of); Title, Authors, Institutions, Venue, Topics, Keywords (the same without similar to); Doi, Country, Type, Language, Open access, License, Retracted (is, is not, is any of, is not any of); Citations (at least, at most, between, is); Publication date (after, before).
- standard: Text, Abstract (as for papers); Full text, Title (contains and its list forms); Designation (is, is not, is any of, is not any of, contains, contains any of); Patent (is, is any of, contains, contains any of); Organization, Type, Status, Series, Committee, Release, Language, Latest, Has full text (is, is not, is any of, is not any of); Publication date (after, before).
- product: Features (similar to, not similar to); Name (contains, does not contain, contains any of, does not contain any of); Category, Website (is, is not, is any of, is not any of); Manufacturers, Distributors, Territories (contain, do not contain, contain any of, contain all of, do not contain any of).
A query text passed as query is searched as a "similar to" filter on Claims (patents) or Abstract (papers and standards).

## Table filters
Table pages take filters {columnId, type, operator, values}. The type follows the column: text, option, multiOption, date or number.
- text: contains, does not contain, starts with, does not start with, ends with, does not end with, is, is not, is any of
- option: is, is any of, is not, is none of
- multiOption: include, include any of, exclude, exclude if any of, include all of, exclude if all
- date: is, is not, is before, is after, is on or after, is on or before, is between, is not between
- number: is, is not, is greater than, is greater than or equal to, is less than, is less than or equal to, is between, is not between
Patent status and country are option columns; family, applicants, assignees, inventors and cpc are multiOption; the four dates are date; title, abstract, claims and publication_number are text. Custom attributes: number and currency are number, date is date, checkbox, select and user are option, multi_select and multi_user are multiOption, the others text. Claim-chart columns are option. Number filters need numeric values.`;

export const REFERENCES: ReadonlyMap<string, string> = new Map([
  ["data-model", DATA_MODEL],
  ["document-format", DOCUMENT_FORMAT],
  ["filters", FILTERS],
]);

/** The one-line summaries the index shows for the references. */
export const REFERENCE_SUMMARIES: Readonly<Record<string, string>> = {
  "data-model": "databases, the four record kinds and their columns, attributes, pages, charts and claim charts",
  "document-format": "the fields of a full patent document as fetch returns it",
  filters: "the fields and operators of search filters and table filters",
};
