// Publication numbers: validity, the canonical form, numbers cited in text,
// and where a publication's documents lie.

const VALID = /^(?:[A-Z]{2}[0-9]{6,}|US(?:D|RE|PP|H|T)[0-9]{1,8})(?:[A-Z][0-9]*)?$/;

export function isPublicationNumber(text: string): boolean {
  return VALID.test(text.replace(/[\s-]+/g, "").toUpperCase());
}

/** Letters and digits only, upper case, with the US pre-grant and design-kind repairs. */
export function canonicalPublicationNumber(text: string): string {
  let number = text.replace(/[^A-Za-z0-9]+/g, "").toUpperCase();
  // A ten-digit pre-grant number (year and six digits) gains the zero that
  // makes the eleven-digit form. The "twelfth character" of the rule, counted
  // from 1, is always the last of the ten digits; what it means is the
  // character after them, so that is what is tested.
  const us = /^US([0-9]+)/.exec(number);
  if (us && us[1].length === 10 && Number(us[1].slice(0, 4)) >= 2001 && number[12] !== "W") number = `US${us[1].slice(0, 4)}0${number.slice(6)}`;
  return number.replace(/([0-9])(S1|E1|H1)$/, (_, digit: string, kind: string) => digit + kind[0]);
}

const woYear = (year: string) => (year.length === 4 ? year : `${Number(year) >= 78 ? "19" : "20"}${year}`);

// Japanese numbers in the dashed or spaced forms count their years in eras and
// would read as wrong numbers, so those forms skip JP.
const CITED: { pattern: RegExp; build(match: RegExpExecArray): string | null }[] = [
  { pattern: /\bWO[\s-]?([0-9]{4}|[0-9]{2})\/([0-9]{5,6})\b/g, build: (m) => `WO${woYear(m[1])}${m[2].padStart(6, "0")}` },
  {
    pattern: /\b([A-Z]{2})-([A-Z][0-9]?)-([0-9][0-9 .,/]*[0-9])\b/g,
    build: (m) => (m[1] === "JP" ? null : `${m[1]}${m[3].replace(/[^0-9]/g, "")}${m[2]}`),
  },
  {
    pattern: /\b([A-Z]{2})[ -]*([0-9][0-9,.]*[0-9])[ -]+([A-Z][0-9]?)\b/g,
    build: (m) => (m[1] === "JP" ? null : `${m[1]}${m[2].replace(/[^0-9]/g, "")}${m[3]}`),
  },
  { pattern: /\b([A-Z]{2})([0-9]{5,})([A-Z][0-9]?)?\b/g, build: (m) => `${m[1]}${m[2]}${m[3] ?? ""}` },
];

/** The publication numbers cited in a text, canonical, in order of appearance and once each. */
export function citedPublicationNumbers(text: string): string[] {
  const found: { at: number; end: number; number: string }[] = [];
  for (const { pattern, build } of CITED) {
    for (const match of text.matchAll(pattern)) {
      const at = match.index ?? 0;
      const end = at + match[0].length;
      if (found.some((f) => at < f.end && end > f.at)) continue;
      const number = build(match as RegExpExecArray);
      if (number !== null) found.push({ at, end, number: canonicalPublicationNumber(number) });
    }
  }
  return [...new Set(found.sort((a, b) => a.at - b.at).map((f) => f.number))];
}

/** The publication a citation names: npl only from its text, others from their number, then the text. */
export function citationPublicationNumber(citation: { type?: unknown; publication_number?: unknown; text?: unknown }): string | null {
  if (citation.type !== "npl" && typeof citation.publication_number === "string" && isPublicationNumber(citation.publication_number))
    return canonicalPublicationNumber(citation.publication_number);
  return typeof citation.text === "string" ? (citedPublicationNumbers(citation.text)[0] ?? null) : null;
}

export const COUNTRY_PREFIXES = [
  "EP", "US", "DE", "WO", "JP", "CN", "KR", "FR", "GB", "CA", "AU", "IN", "BR", "RU", "IT", "ES", "MX", "NL", "CH", "SE",
  "AT", "BE", "FI", "NO", "DK", "PT", "PL", "TW", "SG", "IL", "ZA", "TR", "AR", "CL", "HK", "NZ",
] as const;

/** What a user typed, made comparable with publication numbers. */
export function normaliseNumberInput(text: string): string {
  return text.replace(/[, \-/.’';:()_]/g, "").toUpperCase();
}

export function countryPrefix(text: string): string | null {
  const head = normaliseNumberInput(text).slice(0, 2);
  return (COUNTRY_PREFIXES as readonly string[]).includes(head) ? head : null;
}

// Only canonical numbers enter an address, so a number can never add path segments.
const CANONICAL = /^[A-Z0-9]+$/;

export function patentDocumentUrl(base: string, number: string): string | null {
  if (!CANONICAL.test(number)) return null;
  return `${base.replace(/\/+$/, "")}/${number}/${number}.json`;
}

export function patentImageUrl(base: string, number: string, file: string): string | null {
  if (!CANONICAL.test(number) || !/^[A-Za-z0-9][A-Za-z0-9._-]*$/.test(file) || file.includes("..")) return null;
  return `${base.replace(/\/+$/, "")}/${number}/${file}`;
}
