import { useSyncExternalStore } from "react";
import { patentRebuildCalls, recordRebuildCalls, useRecordFetchStore, type FetchCount } from "../local/rebuild";
import type { RecordKind } from "../records";
import { ProgressPanel, useDelayed } from "../ui";

// A rebuild that ends within this long is routine and shows nothing.
export const REBUILD_SHOWN_AFTER_MS = 1_000;

const ofDatabase = (calls: readonly unknown[], db: string, kind?: string) =>
  calls.some((args) => {
    const a = args as { db?: unknown; kind?: unknown } | null;
    return a?.db === db && (kind === undefined || a.kind === kind);
  });

/**
 * Whether this computer is rebuilding the columns a table of `kind` in `database` shows: false, or the counts
 * of the records whose columns (papers and standards) or documents (patents) are being fetched first, or true
 * while the back end rebuilds without counts.
 */
export function useRebuilding(database: string, kind: RecordKind): FetchCount | boolean {
  const rebuilds = kind === "patent" ? patentRebuildCalls : recordRebuildCalls;
  const calls = useSyncExternalStore(rebuilds.subscribe, rebuilds.calls);
  const fetching = useRecordFetchStore((s) => s.counts[`${database}:${kind}`]);
  if (kind === "product") return false;
  return fetching ?? ofDatabase(calls, database, kind === "patent" ? undefined : kind);
}

const TEXTS: Record<"patent" | "paper" | "standard", { title: string; detail: string }> = {
  patent: { title: "Updating the patent index…", detail: "Fetching the patents' documents from the corpus and rebuilding the table's columns" },
  paper: { title: "Updating the paper index…", detail: "Rebuilding the table's columns from the papers' records" },
  standard: { title: "Updating the standard index…", detail: "Rebuilding the table's columns from the standards' records" },
};

/** The bar of a rebuild that takes a while, with the counts of its fetch while there are some. */
export function RebuildProgress({ kind, counts }: { kind: "patent" | "paper" | "standard"; counts?: FetchCount }) {
  const shown = useDelayed(REBUILD_SHOWN_AFTER_MS);
  if (!shown) return null;
  // Once the patents' documents are in, the columns are written from them: work without counts of its own.
  if (counts?.step === "columns") return <ProgressPanel className="mx-4 my-2" title={TEXTS[kind].title} detail={`Rebuilding the table's columns from ${counts.total.toLocaleString("en-US")} patents`} />;
  return <ProgressPanel className="mx-4 my-2" title={TEXTS[kind].title} detail={TEXTS[kind].detail} done={counts?.done} total={counts?.total} />;
}
