// The records the search matches now, in the kind's preview columns, with the rows
// picked for the import.
import { useEffect, useState } from "react";
import { useQueryCall } from "../local/hooks";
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
  }, [call, kind, key, narrow]);

  if (narrow) return <p>Preview is not available on mobile.</p>;
  if (args.filters.length === 0) return null;
  const rows = shown?.key === key ? shown.rows : undefined;
  if (rows === undefined) return <div aria-busy="true" aria-label="Loading results" />;
  if (rows === "failed") return <p role="alert">Failed to load results</p>;
  const columns = PREVIEW_COLUMNS[kind];
  const everything = selection.mode === "exclude" && selection.records.size === 0;
  return (
    <div style={{ overflowX: "auto" }}>
      <table aria-label="Preview" style={{ borderCollapse: "collapse", width: "100%" }}>
        <thead>
          <tr>
            <th>
              <input type="checkbox" aria-label="Select all" checked={everything} onChange={() => onSelection(toggleAll(selection))} />
            </th>
            {columns.map((c) => (
              <th key={c.id} style={{ textAlign: "left", fontWeight: 500 }}>
                {c.label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map(({ id, row }) => (
            <tr key={id} data-record={id}>
              <td>
                <input type="checkbox" aria-label="Select row" checked={isPicked(selection, id)} onChange={() => onSelection(togglePicked(selection, id))} />
              </td>
              {columns.map((c) => (
                <td key={c.id} style={{ maxWidth: 320, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                  {cellText(row[c.id] ?? "")}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
