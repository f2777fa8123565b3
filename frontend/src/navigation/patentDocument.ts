import { useCallback } from "react";
import { invoke } from "../bridge";
import { canonicalPublicationNumber, patentDocumentUrl } from "../records";
import { useLoaded, type Loaded } from "../record-pages/loaded";

export type PatentDocumentAnswer = { status: "found"; document: Record<string, unknown> } | { status: "missing" };

/** A patent's document, always asked afresh of the server; a 404 or an unusable number is no document. */
export async function fetchPatentDocument(base: string, number: string, fetchImpl: typeof fetch = fetch): Promise<PatentDocumentAnswer> {
  const url = patentDocumentUrl(base, number);
  if (url === null) return { status: "missing" };
  const response = await fetchImpl(url, { cache: "no-cache" });
  if (response.status === 404) return { status: "missing" };
  if (!response.ok) throw new Error(`the patent document answered ${response.status}`);
  const document: unknown = await response.json();
  return document && typeof document === "object" && !Array.isArray(document) ? { status: "found", document: document as Record<string, unknown> } : { status: "missing" };
}

/** The document this computer keeps of a patent (fetched for a local database), or null when it keeps none. */
export async function storedPatentDocument(number: string): Promise<Record<string, unknown> | null> {
  try {
    const document = await invoke("corpus_get", { publication: number });
    return document && typeof document === "object" && !Array.isArray(document) ? (document as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/**
 * A patent's document as a page loads it: the one this computer keeps, else asked afresh of the server, on
 * opening and on `retry`; a null number asks nothing.
 */
export function usePatentDocument(base: string, number: string | null, what: string): Loaded & { retry(): void } {
  const load = useCallback(async () => {
    const canonical = canonicalPublicationNumber(number ?? "");
    const stored = canonical === "" ? null : await storedPatentDocument(canonical);
    if (stored) return stored;
    const answer = await fetchPatentDocument(base, canonical);
    return answer.status === "found" ? answer.document : null;
  }, [base, number]);
  return useLoaded(number === null ? null : `${base}|${number}`, load, what);
}
