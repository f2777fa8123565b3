// What the search screen's address says: the kind (by its plural), the database records are
// added to, the page to come back to, and a saved query token that the cloud answers.
import { useCloudQuery } from "../local/hooks";
import { isRecordKind, KINDS, RECORD_KINDS, type RecordKind } from "../records";
import { isRecord } from "../settings/json";
import { LOCAL_STORAGE } from "../settings/keys";
import { emptyQuery, readQuery, type SearchQuery } from "./query";

/** Answers {token} with the saved query, or null for a token it does not know. */
export const SAVED_QUERY_FUNCTION = "search:getSavedQuery";

export interface SearchAddress {
  object: RecordKind | null;
  db: string | null;
  from: string | null;
  token: string | null;
}

const given = (search: URLSearchParams, name: string) => {
  const value = search.get(name)?.trim();
  return value ? value : null;
};

/** The kind a plural names; the singular is taken too, as older links wrote it. */
export function kindFromParam(value: string | null): RecordKind | null {
  if (value === null) return null;
  const lower = value.trim().toLowerCase();
  return RECORD_KINDS.find((kind) => KINDS[kind].plural === lower) ?? (isRecordKind(lower) ? lower : null);
}

export function readSearchAddress(search: URLSearchParams): SearchAddress {
  return { object: kindFromParam(search.get("object")), db: given(search, "db"), from: given(search, "from"), token: given(search, "d") };
}

/**
 * The query the screen opens with: the saved one when the token found one, else the
 * caller's, else none. The address's kind wins over the kind a query names.
 */
export function startingQuery(object: RecordKind | null, saved: unknown, initial?: SearchQuery): SearchQuery {
  const source = saved !== null && typeof saved === "object" && !Array.isArray(saved) ? saved : initial;
  if (source === undefined) return emptyQuery(object ?? undefined);
  const read = readQuery(source);
  return object === null || object === read.object ? read : readQuery({ ...source, object });
}

/** The starting query of an address; undefined while the cloud has not answered its token yet. */
export function useStartingQuery(address: SearchAddress, initial?: SearchQuery): SearchQuery | undefined {
  const saved = useCloudQuery(SAVED_QUERY_FUNCTION, address.token === null ? "skip" : { token: address.token });
  if (address.token !== null && saved === undefined) return undefined;
  return startingQuery(address.object, saved ?? null, initial);
}

// Signing in replaces the window's content, so the search being built waits in local
// storage, with the address it was built at, until the screen opens there again.
export function saveSearchReturn(path: string, query: SearchQuery): void {
  try {
    localStorage.setItem(LOCAL_STORAGE.searchReturn, JSON.stringify({ path, query }));
  } catch (error) {
    console.warn("[search] the search could not be kept for after sign-in", error);
  }
}

/** The search kept for `path` before a sign-in, once; null when none was kept there. */
export function takeSearchReturn(path: string): SearchQuery | null {
  let kept: unknown;
  try {
    kept = JSON.parse(localStorage.getItem(LOCAL_STORAGE.searchReturn) ?? "null");
  } catch {
    kept = null;
  }
  if (!isRecord(kept) || kept.path !== path) return null;
  localStorage.removeItem(LOCAL_STORAGE.searchReturn);
  return readQuery(kept.query);
}
