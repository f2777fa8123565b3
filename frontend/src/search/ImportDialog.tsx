// Adding the search's records to a database: the button with the count, the dialog
// that confirms, signs in first when needed, makes the database when none was given,
// runs the import and says how it ended.
import { useEffect, useState } from "react";
import { useSingleFlight } from "../actions/singleFlight";
import { useLocation, useNavigate } from "react-router";
import { Database, Plus } from "lucide-react";
import { freshStep } from "../library/deletes";
import { isLocalId } from "../local/ids";
import { watchImport, type ImportProgress } from "../local/imports";
import { useActionCall, useCloudQuery, useMutationCall } from "../local/hooks";
import { databasePageUrl, trashUrl } from "../navigation/urls";
import { KINDS } from "../records";
import { useSessionStatusStore } from "../session/status";
import { activeFilters, type SearchQuery } from "./query";
import { addLabel, importCount, importError, importRecordsArgs, productLimitLabel, progressLabel, PRODUCT_SEARCH_LIMIT, saveLabel, selectAll, websetsStartArgs, type Selection } from "./importing";
import { saveSearchReturn, type SearchAddress } from "./url";
import { Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle, ProgressPanel } from "../ui";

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
      <Button variant="primary" disabled={!canOpen} onClick={() => setOpen(true)}>
        {addLabel(kind, count)}
      </Button>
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
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const [failure, setFailure] = useState<{ text: string; openTrash: boolean } | null>(null);
  const title = addLabel(kind, null);

  const signIn = () => {
    saveSearchReturn(`${location.pathname}${location.search}`, query);
    useSessionStatusStore.getState().setStatus("signedOut");
  };

  const [run] = useSingleFlight(async () => {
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
      else {
        // One step for the whole import, its chunks and the table page it may add: one undo takes it back.
        // An import on this computer reports its pages and chunks under that step.
        const step = freshStep();
        const stop = watchImport(step, setProgress);
        try {
          await act("records:importRecords", { ...importRecordsArgs(query, into, selection, count), step });
        } finally {
          stop();
        }
      }
    } catch (error) {
      console.warn("[search] import failed", error);
      setRunning(false);
      setProgress(null);
      return setFailure(importError(messageOf(error), target?.metadata?.local === true || isLocalId(database)));
    }
    const page = address.from ?? KINDS[kind].plural;
    if (onImported) {
      onClose();
      onImported({ database, page });
    } else navigate(databasePageUrl(database, { page }));
  });

  const noun = KINDS[kind].plural;
  return (
    <Dialog open onOpenChange={(o) => !o && !running && onClose()}>
      <DialogContent aria-label={title} hideClose={running} onInteractOutside={(e) => running && e.preventDefault()} onEscapeKeyDown={(e) => running && e.preventDefault()}>
        <DialogTitle>{title}</DialogTitle>
        {!signedIn ? (
          <>
            <DialogDescription>Sign in to add {noun} to a database.</DialogDescription>
            <DialogFooter>
              <Button onClick={onClose}>Cancel</Button>
              <Button variant="primary" onClick={signIn}>
                Sign in
              </Button>
            </DialogFooter>
          </>
        ) : running ? (
          <div aria-live="polite">
            {products ? <CreepingProgress title={progressLabel(kind)} /> : <ProgressPanel title={progressLabel(kind)} done={progress?.done} total={progress?.total} detail={progress ? progressDetail(progress, noun) : undefined} />}
          </div>
        ) : (
          <>
            <DialogDescription className="flex items-center gap-2">
              {address.db ? <Database aria-hidden className="size-4 shrink-0" /> : <Plus aria-hidden className="size-4 shrink-0" />}
              <span className="min-w-0 truncate">{address.db ? `Into ${target?.name || "Untitled database"}` : "Into a new database"}</span>
            </DialogDescription>
            {failure && (
              <div role="alert" className="flex flex-wrap items-center gap-2 rounded-md border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm">
                <p className="m-0 min-w-0 flex-1 break-words text-destructive">
                  {failure.text}
                </p>
                {failure.openTrash && (
                  <Button size="sm" onClick={() => navigate(trashUrl())}>
                    Open trash
                  </Button>
                )}
              </div>
            )}
            <DialogFooter>
              <Button onClick={onClose}>Cancel</Button>
              <Button variant="primary" onClick={() => void run()}>
                {products ? productLimitLabel(query.limit ?? PRODUCT_SEARCH_LIMIT) : saveLabel(count, total)}
              </Button>
            </DialogFooter>
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}

/** What an import on this computer is doing now, in words. */
const progressDetail = (p: ImportProgress, noun: string) =>
  p.phase === "finding" ? `Finding ${noun} in the search: ${p.done.toLocaleString("en-US")} so far` : `Adding ${noun} to the database`;

function CreepingProgress({ title }: { title: string }) {
  const [done, setDone] = useState(0);
  useEffect(() => {
    // Each step closes a tenth of what is left, so the bar never claims to be finished.
    const timer = setInterval(() => setDone((d) => d + (95 - d) / 10), PROGRESS_STEP_MS);
    return () => clearInterval(timer);
  }, []);
  return <ProgressPanel title={title} percent={Math.round(done)} />;
}
