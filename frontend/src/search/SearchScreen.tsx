// The search screen: a query over one kind's corpus, built filter by filter, with the
// matches counted after each filter, previewed, and added to a database.
import { useEffect, useReducer, useRef, useState } from "react";
import { useLocation, useNavigate, useSearchParams } from "react-router";
import { useQueryCall } from "../local/hooks";
import { searchUrl } from "../navigation/urls";
import { KINDS, RECORD_KINDS, type RecordKind } from "../records";
import { Input, NativeSelect } from "../ui";
import { FilterRow } from "./FilterRow";
import { ImportDialog, type Imported } from "./ImportDialog";
import { productLimitLabel, PRODUCT_SEARCH_LIMIT, sentFilters, selectAll, type Selection } from "./importing";
import { PreviewTable } from "./PreviewTable";
import { editFilters, isActive, newFilter, QUERY_FIELDS, type FilterEdit, type FilterList, type SearchQuery } from "./query";
import { readSearchAddress, takeSearchReturn, useStartingQuery, type SearchAddress } from "./url";

const COUNT_AFTER_MS = 300;

export interface SearchScreenProps {
  /** The query a caller opens the screen with, when the address names no saved one. */
  initialQuery?: SearchQuery;
  /** Given when the screen sits in a caller's dialog: told where the records went instead of going there. */
  onImported?(imported: Imported): void;
}

/** The `/search` route, and the same screen inside a caller's dialog. */
export function SearchScreen({ initialQuery, onImported }: SearchScreenProps) {
  const [params] = useSearchParams();
  const location = useLocation();
  const address = readSearchAddress(params);
  // Kept before a sign-in at this very address: it wins over everything else, once.
  const [returned] = useState(() => takeSearchReturn(`${location.pathname}${location.search}`));
  const starting = useStartingQuery(address, initialQuery);
  const query = returned ?? starting;
  if (query === undefined) return <main data-page-window aria-busy="true" />;
  return <SearchEditor key={`${query.object}|${address.token ?? ""}`} start={query} address={address} onImported={onImported} />;
}

interface EditorState {
  query: SearchQuery;
  counts: (number | null)[];
}

type EditorAction = { type: "filters"; edit: FilterEdit } | { type: "counted"; filters: SearchQuery["filters"]; at: number; count: number } | { type: "limit"; limit: number | null };

function reduce(state: EditorState, action: EditorAction): EditorState {
  if (action.type === "limit") return { ...state, query: { ...state.query, limit: action.limit } };
  // A count answered for filters that have changed since it was asked is of no use.
  if (action.type === "counted" && action.filters !== state.query.filters) return state;
  const list: FilterList = { filters: state.query.filters, counts: state.counts };
  const next = editFilters(list, action.type === "counted" ? { type: "counted", at: action.at, count: action.count } : action.edit);
  if (next === list) return state;
  return { query: { ...state.query, filters: next.filters }, counts: next.counts };
}

function SearchEditor({ start, address, onImported }: { start: SearchQuery; address: SearchAddress; onImported?(imported: Imported): void }) {
  const navigate = useNavigate();
  const [state, dispatch] = useReducer(reduce, start, (query) => ({ query, counts: query.filters.map(() => null) }));
  const [selection, setSelection] = useState<Selection>(selectAll);
  const { query, counts } = state;
  const kind = query.object;
  const edit = (e: FilterEdit) => dispatch({ type: "filters", edit: e });
  useCounts(state, dispatch);

  // Picked rows belong to the matches they were picked from.
  const filtersKey = JSON.stringify(sentFilters(query));
  useEffect(() => setSelection(selectAll()), [filtersKey]);

  const switchKind = (next: RecordKind) => {
    if (next === kind) return;
    navigate(searchUrl({ db: address.db ?? undefined, object: next, from: address.from ?? undefined }), { replace: true });
  };

  return (
    <main data-page-window aria-label="Search" className="flex min-w-0 flex-col gap-4 px-8 py-6">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <h1 className="m-0">Search</h1>
        <div role="group" aria-label="Kind" className="inline-flex rounded-lg border border-border bg-surface p-0.5">
          {RECORD_KINDS.map((k) => (
            <button
              key={k}
              type="button"
              aria-pressed={k === kind}
              onClick={() => switchKind(k)}
              className="h-7 rounded-md px-3 text-sm font-medium text-muted-foreground hover:text-foreground aria-pressed:bg-surface-raised aria-pressed:text-foreground aria-pressed:shadow-sm"
            >
              {KINDS[k].pagePlural}
            </button>
          ))}
        </div>
      </div>
      <section aria-label="Filters" className="flex flex-col gap-2">
        {query.filters.length > 0 && (
          <ol className="m-0 flex list-none flex-col gap-2 p-0">
            {query.filters.map((filter, at) => (
              <FilterRow
                key={at}
                query={query}
                at={at}
                count={isActive(filter) ? (counts[at] ?? null) : null}
                onChange={(patch) => edit({ type: "update", at, filter: patch })}
                onMove={(to) => edit({ type: "move", from: at, to })}
                onToggle={() => edit({ type: filter.status === "active" ? "hide" : "show", at })}
                onDelete={() => edit({ type: "delete", at })}
              />
            ))}
          </ol>
        )}
        <div className="flex flex-wrap items-center gap-3">
          <NativeSelect
            aria-label="Add filter"
            value=""
            onChange={(e) => e.target.value && edit({ type: "insert", at: query.filters.length, filter: newFilter(kind, e.target.value) })}
            className="w-44 border-dashed bg-transparent font-medium"
          >
            <option value="">Add filter…</option>
            {QUERY_FIELDS[kind].map((f) => (
              <option key={f.field} value={f.field}>
                {f.field}
              </option>
            ))}
          </NativeSelect>
          <div className="ml-auto flex flex-wrap items-center gap-3">
            <label className="inline-flex items-center gap-2 text-sm text-muted-foreground">
              {kind === "product" ? productLimitLabel(query.limit ?? PRODUCT_SEARCH_LIMIT) : "Limit"}
              <Input
                type="number"
                min={1}
                aria-label="Limit"
                placeholder="None"
                value={query.limit ?? ""}
                onChange={(e) => {
                  const n = Number(e.target.value);
                  dispatch({ type: "limit", limit: e.target.value === "" || !Number.isInteger(n) || n < 1 ? null : n });
                }}
                className="w-24 tabular-nums"
              />
            </label>
            <ImportDialog query={query} counts={counts} selection={selection} address={address} onImported={onImported} />
          </div>
        </div>
      </section>
      {kind !== "product" && <PreviewTable query={query} kind={kind} selection={selection} onSelection={setSelection} />}
    </main>
  );
}

/** Asks for every active filter's count that is not known: the matches of the active filters up to it. */
function useCounts(state: EditorState, dispatch: (action: EditorAction) => void) {
  const call = useQueryCall();
  const { query, counts } = state;
  // Counts on their way, by the filter list they were asked for: an answer changes the
  // counts, and what is still out must not be asked again.
  const asked = useRef(new WeakMap<SearchQuery["filters"], Set<number>>());
  useEffect(() => {
    const filters = query.filters;
    const out = asked.current.get(filters) ?? new Set<number>();
    const wanted = filters.flatMap((f, at) => (isActive(f) && counts[at] === null && !out.has(at) ? [at] : []));
    if (wanted.length === 0) return;
    const timer = setTimeout(() => {
      asked.current.set(filters, out);
      for (const at of wanted) {
        out.add(at);
        const upTo: SearchQuery = { ...query, filters: filters.slice(0, at + 1) };
        const args = { object: query.object, filters: sentFilters(upTo), ...(query.deduplication !== undefined ? { deduplication: query.deduplication } : {}) };
        call("filters:getCount", args).then(
          (count) => typeof count === "number" && Number.isFinite(count) && dispatch({ type: "counted", filters, at, count }),
          (error) => console.warn("[search] count failed", error),
        );
      }
    }, COUNT_AFTER_MS);
    return () => clearTimeout(timer);
  }, [call, query, counts, dispatch]);
}
