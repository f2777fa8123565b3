// The records the search matches now, in the kind's preview columns, with the rows
// picked for the import.
import { useEffect, useState } from "react";
import { ListFilter, SearchX, TriangleAlert } from "lucide-react";
import { useQueryCall } from "../local/hooks";
import { EmptyState, ErrorState, Loading, SkeletonRows, Table, TableBody, TableCell, TableHead, TableHeader, TableRow, Truncate } from "../ui";
import type { GlobalKind } from "../records";
import { useNarrow } from "../workspace/narrow";
import { cellText } from "../workspace/tableRows";
import type { Selection } from "./importing";
import { isPicked, PREVIEW_COLUMNS, PREVIEW_FUNCTION, PREVIEW_PAGE, previewArgs, previewRows, toggleAll, togglePicked } from "./preview";
import type { SearchQuery } from "./query";

const PREVIEW_AFTER_MS = 300;

type Rows = ReturnType<typeof previewRows>;

export function PreviewTable({ query, kind, selection, onSelection }: { query: SearchQuery; kind: GlobalKind; selection: Selection; onSelection(selection: Selection): void }) {
  const narrow = useNarrow();
  const call = useQueryCall();
  const args = previewArgs(query, 0, PREVIEW_PAGE);
  const key = JSON.stringify(args);
  const [shown, setShown] = useState<{ key: string; rows: Rows | "failed" } | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    if (narrow || args.filters.length === 0) return;
    let live = true;
    const timer = setTimeout(() => {
      call(PREVIEW_FUNCTION[kind], args).then(
        (answer) => live && setShown({ key, rows: previewRows(kind, answer) }),
        (error) => {
          console.warn("[search] preview failed", error);
          if (live) setShown({ key, rows: "failed" });
        },
      );
    }, PREVIEW_AFTER_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // The arguments are compared by their text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [call, kind, key, narrow, attempt]);

  if (narrow) return <p className="m-0 text-sm text-muted-foreground">Preview is not available on mobile.</p>;
  if (args.filters.length === 0)
    return <EmptyState icon={<ListFilter />} title="Add a filter to see the matches" description="The records that match every active filter show here, ready to be added to a database." />;
  const rows = shown?.key === key ? shown.rows : undefined;
  if (rows === undefined)
    return (
      <div aria-busy="true" aria-label="Loading results">
        <Loading>
          <SkeletonRows rows={8} />
        </Loading>
      </div>
    );
  if (rows === "failed")
    return (
      <ErrorState
        icon={<TriangleAlert />}
        title="Failed to load results"
        onRetry={() => {
          setShown(null);
          setAttempt((n) => n + 1);
        }}
      />
    );
  if (rows.length === 0) return <EmptyState icon={<SearchX />} title="Nothing matches these filters" description="Loosen a filter or hide one to see records here." />;
  const columns = PREVIEW_COLUMNS[kind];
  const everything = selection.mode === "exclude" && selection.records.size === 0;
  return (
    <Table aria-label="Preview" wrapperClassName="rounded-lg border border-border bg-surface-raised" className="table-fixed">
      <TableHeader>
        <tr>
          <TableHead className="w-10">
            <input type="checkbox" aria-label="Select all" checked={everything} onChange={() => onSelection(toggleAll(selection))} className="size-3.5 accent-primary" />
          </TableHead>
          {columns.map((c) => (
            <TableHead key={c.id} className="w-56">
              {c.label}
            </TableHead>
          ))}
        </tr>
      </TableHeader>
      <TableBody>
        {rows.map(({ id, row }) => {
          const picked = isPicked(selection, id);
          return (
            <TableRow key={id} data-record={id} data-state={picked && !everything ? "selected" : undefined}>
              <TableCell className="w-10">
                <input type="checkbox" aria-label="Select row" checked={picked} onChange={() => onSelection(togglePicked(selection, id))} className="size-3.5 accent-primary" />
              </TableCell>
              {columns.map((c) => (
                <TableCell key={c.id}>
                  <Truncate text={cellText(row[c.id] ?? "")} />
                </TableCell>
              ))}
            </TableRow>
          );
        })}
      </TableBody>
    </Table>
  );
}
