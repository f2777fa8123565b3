// Adding the search's records to a database: the button with the count, the dialog
// that confirms, signs in first when needed, makes the database when none was given,
// runs the import and says how it ended.
import { useEffect, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { freshStep } from "../library/deletes";
import { isLocalId } from "../local/ids";
import { useActionCall, useCloudQuery, useMutationCall } from "../local/hooks";
import { databasePageUrl, trashUrl } from "../navigation/urls";
import { KINDS } from "../records";
import { useSessionStatusStore } from "../session/status";
import { activeFilters, type SearchQuery } from "./query";
import { addLabel, importCount, importError, importRecordsArgs, productLimitLabel, progressLabel, PRODUCT_SEARCH_LIMIT, saveLabel, selectAll, websetsStartArgs, type Selection } from "./importing";
import { saveSearchReturn, type SearchAddress } from "./url";

// A product search has no progress to report while it runs; its bar creeps on towards the end.
const PROGRESS_STEP_MS = 500;

interface DatabaseRow {
  _id?: string;
  name?: string;
  metadata?: { counts?: { patent?: number }; local?: boolean };
}

/** Where the records went, for a caller that shows the search inside a dialog of its own. */
export interface Imported {
  database: string;
  page: string;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : "");

export interface ImportDialogProps {
  query: SearchQuery;
  counts: readonly (number | null)[];
  selection: Selection;
  address: SearchAddress;
  onImported?(imported: Imported): void;
}

export function ImportDialog({ query, counts, selection, address, onImported }: ImportDialogProps) {
  const kind = query.object;
  const products = kind === "product";
  const signedIn = useSessionStatusStore((s) => s.status === "signedIn");
  const target = useCloudQuery<DatabaseRow | null>("databases:get", address.db ? { database: address.db } : "skip");
  const patents = typeof target?.metadata?.counts?.patent === "number" ? target.metadata.counts.patent : null;
  const count = importCount(query, counts, selection, patents);
  const total = importCount(query, counts, selectAll(), patents);
  const [open, setOpen] = useState(false);
  const canOpen = products ? activeFilters(query).length > 0 : count !== null && count > 0;

  return (
    <>
      <button type="button" disabled={!canOpen} onClick={() => setOpen(true)}>
        {addLabel(kind, count)}
      </button>
      {open && (
        <ImportRun
          query={query}
          selection={selection}
          address={address}
          count={count ?? 0}
          total={total ?? 0}
          target={target ?? null}
          signedIn={signedIn}
          onClose={() => setOpen(false)}
          onImported={onImported}
        />
      )}
    </>
  );
}

interface RunProps {
  query: SearchQuery;
  selection: Selection;
  address: SearchAddress;
  count: number;
  total: number;
  target: DatabaseRow | null;
  signedIn: boolean;
  onClose(): void;
  onImported?(imported: Imported): void;
}

function ImportRun({ query, selection, address, count, total, target, signedIn, onClose, onImported }: RunProps) {
  const kind = query.object;
  const products = kind === "product";
  const navigate = useNavigate();
  const location = useLocation();
  const mutate = useMutationCall();
  const act = useActionCall();
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<{ text: string; openTrash: boolean } | null>(null);
  const title = addLabel(kind, null);

  const signIn = () => {
    saveSearchReturn(`${location.pathname}${location.search}`, query);
    useSessionStatusStore.getState().setStatus("signedOut");
  };

  const run = async () => {
    setFailure(null);
    setRunning(true);
    let database = address.db;
    if (database === null) {
      try {
        const answer = await mutate("databases:insert", { name: "" });
        database = typeof answer === "string" ? answer : ((answer as DatabaseRow | null)?._id ?? null);
      } catch (error) {
        console.warn("[search] the new database failed", error);
        database = null;
      }
      if (!database) {
        setRunning(false);
        return setFailure({ text: "Failed to create database", openTrash: false });
      }
    }
    const into = { database, from: address.from };
    try {
      if (products) await mutate("websets:start", websetsStartArgs(query, into));
      // One step for the whole import, its chunks and the table page it may add: one undo takes it back.
      else await act("records:importRecords", { ...importRecordsArgs(query, into, selection, count), step: freshStep() });
    } catch (error) {
      console.warn("[search] import failed", error);
      setRunning(false);
      return setFailure(importError(messageOf(error), target?.metadata?.local === true || isLocalId(database)));
    }
    const page = address.from ?? KINDS[kind].plural;
    if (onImported) {
      onClose();
      onImported({ database, page });
    } else navigate(databasePageUrl(database, { page }));
  };

  const noun = KINDS[kind].plural;
  return (
    <div role="dialog" aria-label={title} aria-modal="true" style={{ border: "1px solid #8884", borderRadius: 8, padding: 16, marginTop: 12, maxWidth: 480 }}>
      <h2 style={{ fontWeight: 500, fontSize: 17 }}>{title}</h2>
      {!signedIn ? (
        <>
          <p>Sign in to add {noun} to a database.</p>
          <button type="button" onClick={signIn}>
            Sign in
          </button>
        </>
      ) : running ? (
        <>
          <p aria-live="polite">{progressLabel(kind)}</p>
          {products && <CreepingProgress />}
        </>
      ) : (
        <>
          <p>{address.db ? `Into ${target?.name || "Untitled database"}` : "Into a new database"}</p>
          <button type="button" onClick={() => void run()}>
            {products ? productLimitLabel(query.limit ?? PRODUCT_SEARCH_LIMIT) : saveLabel(count, total)}
          </button>
        </>
      )}
      {failure && (
        <div role="alert">
          <p>{failure.text}</p>
          {failure.openTrash && (
            <button type="button" onClick={() => navigate(trashUrl())}>
              Open trash
            </button>
          )}
        </div>
      )}
      {!running && (
        <button type="button" onClick={onClose}>
          Cancel
        </button>
      )}
    </div>
  );
}

function CreepingProgress() {
  const [done, setDone] = useState(0);
  useEffect(() => {
    // Each step closes a tenth of what is left, so the bar never claims to be finished.
    const timer = setInterval(() => setDone((d) => d + (95 - d) / 10), PROGRESS_STEP_MS);
    return () => clearInterval(timer);
  }, []);
  return (
    <div role="progressbar" aria-label="Search progress" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(done)} style={{ height: 6, background: "#8883", borderRadius: 3 }}>
      <div style={{ width: `${done}%`, height: "100%", background: "#2196F3", borderRadius: 3 }} />
    </div>
  );
}
