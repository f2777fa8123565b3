import { useSyncExternalStore } from "react";
import { followCalls } from "../bridge";
import type { RecordKind } from "../records";
import { ProgressPanel, useDelayed } from "../ui";

// Followed from the start, so a rebuild begun before its table shows is seen too.
const patentRebuilds = followCalls("local_export_rebuild");
const recordRebuilds = followCalls("local_records_rebuild");

// A rebuild that ends within this long is routine and shows nothing.
export const REBUILD_SHOWN_AFTER_MS = 1_000;

const ofDatabase = (calls: readonly unknown[], db: string, kind?: string) =>
  calls.some((args) => {
    const a = args as { db?: unknown; kind?: unknown } | null;
    return a?.db === db && (kind === undefined || a.kind === kind);
  });

/** Whether this computer is rebuilding the columns a table of `kind` in `database` shows. */
export function useRebuilding(database: string, kind: RecordKind): boolean {
  const rebuilds = kind === "patent" ? patentRebuilds : recordRebuilds;
  const calls = useSyncExternalStore(rebuilds.subscribe, rebuilds.calls);
  if (kind === "product") return false;
  return ofDatabase(calls, database, kind === "patent" ? undefined : kind);
}

const TEXTS: Record<"patent" | "paper" | "standard", { title: string; detail: string }> = {
  patent: { title: "Updating the patent index…", detail: "Fetching the patents' documents from the corpus and rebuilding the table's columns" },
  paper: { title: "Updating the paper index…", detail: "Rebuilding the table's columns from the papers' records" },
  standard: { title: "Updating the standard index…", detail: "Rebuilding the table's columns from the standards' records" },
};

/**
 * The bar of a rebuild that takes a while. The back end answers a rebuild as one command with its counts at
 * the end, so the bar has none to show.
 */
export function RebuildProgress({ kind }: { kind: "patent" | "paper" | "standard" }) {
  const shown = useDelayed(REBUILD_SHOWN_AFTER_MS);
  if (!shown) return null;
  return <ProgressPanel className="mx-4 my-2" title={TEXTS[kind].title} detail={TEXTS[kind].detail} />;
}
