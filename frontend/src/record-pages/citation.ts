import { authorName } from "../records";

export interface CitedPaper {
  title?: unknown;
  authors?: unknown;
  venue?: unknown;
  publication_year?: unknown;
  doi?: unknown;
}

const text = (value: unknown) => (typeof value === "string" ? value.replace(/\s+/g, " ").trim() : "");

// A title or venue that already ends a sentence keeps its own mark.
const sentence = (value: string) => (value === "" ? "" : /[.?!]$/.test(value) ? value : `${value}.`);

/** "Ann Smith et al. (2021). Deep nets. Nature. doi:10.1/x": the parts the paper has, joined by blanks. */
export function paperCitation(paper: CitedPaper): string {
  const authors = (Array.isArray(paper.authors) ? paper.authors : []).map((a) => authorName(a).trim()).filter((a) => a !== "");
  const who = authors.length === 0 ? "" : authors.length > 1 ? `${authors[0]} et al.` : authors[0];
  const year = typeof paper.publication_year === "number" && Number.isFinite(paper.publication_year) ? `(${paper.publication_year})` : "";
  const lead = who !== "" && year !== "" ? `${who} ${year}.` : sentence(who || year);
  const doi = text(paper.doi);
  return [lead, sentence(text(paper.title)), sentence(text(paper.venue)), doi === "" ? "" : `doi:${doi}`].filter((p) => p !== "").join(" ");
}
