import { countryPrefix } from "../records/publication";

/**
 * How many of `ids` hold each value of a filterable attribute: a country is
 * read off the publication number, a family member counts under its country
 * and status, a list counts each distinct text once.
 */
export function countFacets(attribute: string, ids: readonly string[], values: ReadonlyMap<string, unknown>): Map<string, number> {
  const counts = new Map<string, number>();
  const bump = (value: string) => counts.set(value, (counts.get(value) ?? 0) + 1);
  for (const id of ids) {
    const value = values.get(id);
    if (attribute === "country") {
      const country = typeof value === "string" ? countryPrefix(value) : null;
      if (country) bump(country);
    } else if (attribute === "family") {
      if (!Array.isArray(value)) continue;
      for (const member of value) {
        const { country, publication_number: number, status } = (
          typeof member === "string" ? { publication_number: member } : member && typeof member === "object" ? member : {}
        ) as Record<string, unknown>;
        const place = typeof country === "string" ? country : typeof number === "string" ? countryPrefix(number) : null;
        if (place) bump(`${place} (${typeof status === "string" && status ? status : "Unknown"})`);
      }
    } else if (Array.isArray(value)) {
      for (const item of new Set(value)) if (typeof item === "string") bump(item);
    } else if (typeof value === "string" && value !== "") {
      bump(value);
    }
  }
  return counts;
}
