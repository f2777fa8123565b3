// The table filters applied to a chart's records, over the same column values.
import { countryPrefix, type Filter } from "../../records";
import { matchesFilter } from "../tableRows";

type Column = (attribute: string) => ReadonlyMap<string, unknown>;

function valueOf(filter: Filter, id: string, column: Column): unknown {
  if (filter.columnId === "country") return countryPrefix(id);
  if (filter.columnId === "publication_number" || filter.columnId === "id" || filter.columnId === "standard_id") return id;
  return column(filter.columnId).get(id);
}

export const passesFilters = (filters: readonly Filter[], id: string, column: Column): boolean =>
  filters.every((f) => matchesFilter(valueOf(f, id, column), f));
