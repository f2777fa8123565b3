// The files of a database: adding them, and each one's reading as it goes.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { CircleCheck, FilePlus, TriangleAlert, X } from "lucide-react";
import { extractionBoard } from "../import/extractionBoard";
import { OFFICE_ACCEPT } from "../import/office";
import { isReadable } from "../import/resume";
import { isSidecarKey } from "../import/types";
import { uploadHook } from "../import/upload";
import { isLocalId } from "../local/ids";
import { useLocalData } from "../local/hooks";
import { useNotifier } from "../notify";
import { fileBytes } from "../notes/uploads";
import { Button, ErrorState, IconButton, ProgressPanel, Table, TableBody, TableCell, TableHead, TableHeader, TableRow, Truncate } from "../ui";
import { busy, batchProgress, batchSummary } from "./reading";
import { CancelReadingButton, cancelReading, offersReadAgain, ReadAgainButton, RemoveFileButton } from "./fileActions";
import { ReadingState } from "./ReadingState";
import { useFileSidecars } from "./useFileSidecars";

/** What "Add files" takes: everything the import reads. */
export const ADD_FILES_ACCEPT = `application/pdf,.pdf,${OFFICE_ACCEPT},image/png,image/jpeg,image/gif,image/webp,.txt,.md,text/plain,text/markdown`;

interface StoredFile {
  key: string;
  name: string;
  mime: string;
  size: number;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export interface FilesPageProps {
  databaseId: string;
  readOnly: boolean;
  openFile(key: string): void;
}

export function FilesPage({ databaseId, readOnly, openFile }: FilesPageProps) {
  const { router } = useLocalData();
  const notifier = useNotifier();
  const input = useRef<HTMLInputElement>(null);
  const [files, setFiles] = useState<StoredFile[] | undefined>(undefined);
  const [listError, setListError] = useState<string | null>(null);
  const [adding, setAdding] = useState(0);
  // The files of the uploads under way: how many are stored, of how many, and which one is being stored.
  const [batch, setBatch] = useState({ done: 0, total: 0, current: "" });
  const local = isLocalId(databaseId);

  const list = useCallback(async () => {
    let rows: unknown[];
    try {
      rows = (await router.data.client.mediaList(databaseId)) as unknown[];
      setListError(null);
    } catch (error) {
      console.warn("[files] listing failed", error);
      setListError((error instanceof Error && error.message) || (typeof (error as { message?: unknown })?.message === "string" ? String((error as { message: string }).message) : "The request failed."));
      return;
    }
    const stored: StoredFile[] = [];
    for (const row of rows as Partial<StoredFile>[]) {
      if (typeof row.key !== "string" || isSidecarKey(row.key)) continue;
      stored.push({ key: row.key, name: typeof row.name === "string" ? row.name : "", mime: typeof row.mime === "string" ? row.mime : "", size: typeof row.size === "number" ? row.size : 0 });
    }
    setFiles(stored.reverse());
  }, [router, databaseId]);
  useEffect(() => {
    if (local) void list();
  }, [list, local]);

  const add = async (chosen: File[]) => {
    setAdding((n) => n + chosen.length);
    setBatch((b) => ({ done: b.total === 0 ? 0 : b.done, total: b.total + chosen.length, current: b.current }));
    for (const file of chosen) {
      setBatch((b) => ({ ...b, current: file.name }));
      try {
        await uploadHook()(databaseId, { name: file.name, type: file.type, bytes: await fileBytes(file) });
      } catch (error) {
        console.warn("File upload failed:", error);
        notifier.error({ id: `upload-${file.name}-${Date.now()}`, title: `Could not upload ${file.name}` });
      } finally {
        setAdding((n) => n - 1);
        setBatch((b) => (b.done + 1 >= b.total ? { done: 0, total: 0, current: "" } : { ...b, done: b.done + 1 }));
      }
      await list();
    }
  };

  if (!local) return <p className="p-6">The files of a cloud database are listed where they are used.</p>;
  return (
    <section aria-label="Files" className="flex flex-col gap-3 p-6">
      <header className="flex items-center gap-2">
        <h2 className="m-0 flex-1 text-xl font-medium">Files</h2>
        {!readOnly && (
          <>
            <Button variant="primary" onClick={() => input.current?.click()}>
              <FilePlus aria-hidden />
              Add files
            </Button>
            <input
              ref={input}
              type="file"
              hidden
              multiple
              accept={ADD_FILES_ACCEPT}
              data-testid="add-files-input"
              onChange={(event) => {
                const chosen = [...(event.currentTarget.files ?? [])];
                event.currentTarget.value = "";
                if (chosen.length > 0) void add(chosen);
              }}
            />
          </>
        )}
      </header>
      {adding > 0 && (
        <div role="status">
          <ProgressPanel title={adding === 1 ? "Adding 1 file…" : `Adding ${adding} files…`} done={batch.done} total={batch.total} detail={batch.current && `Storing ${batch.current}`} />
        </div>
      )}
      <ReadingPanel databaseId={databaseId} />
      {files === undefined && listError !== null ? (
        <ErrorState icon={<TriangleAlert />} title="The files could not be listed." description={listError} onRetry={() => void list()} />
      ) : files === undefined ? (
        <p aria-busy="true" />
      ) : files.length === 0 ? (
        <p className="text-muted-foreground">No files yet. Add PDF files, office documents, images or text, and they are read on this computer.</p>
      ) : (
        <Table>
          <TableHeader>
            <TableRow>
              <TableHead className="w-2/5">Name</TableHead>
              <TableHead className="w-24">Size</TableHead>
              <TableHead>Reading</TableHead>
              <TableHead className="w-px">
                <span className="sr-only">Actions</span>
              </TableHead>
            </TableRow>
          </TableHeader>
          <TableBody>
            {files.map((file) => (
              <FileRow key={file.key} databaseId={databaseId} file={file} readOnly={readOnly} onOpen={() => openFile(file.key)} onRemoved={() => void list()} />
            ))}
          </TableBody>
        </Table>
      )}
    </section>
  );
}

function FileRow({ databaseId, file, readOnly, onOpen, onRemoved }: { databaseId: string; file: StoredFile; readOnly: boolean; onOpen(): void; onRemoved(): void }) {
  const readable = isReadable(file.mime, file.name);
  const { reading } = useFileSidecars(databaseId, readable ? file.key : null);
  return (
    <TableRow data-file={file.key} data-reading={reading?.state}>
      <TableCell>
        <Button variant="link" className="block h-auto max-w-full truncate px-0 text-start" title={file.name || "File"} dir="auto" onClick={onOpen}>
          {file.name || "File"}
        </Button>
      </TableCell>
      <TableCell className="text-muted-foreground tabular-nums">{sizeText(file.size)}</TableCell>
      <TableCell className="max-w-none py-1.5">{readable ? reading && <ReadingState reading={reading} /> : <Truncate className="text-muted-foreground" text="Not read (kept as it is)" />}</TableCell>
      <TableCell className="max-w-none">
        {!readOnly && (
          <span className="flex justify-end gap-1">
            {offersReadAgain(reading, readOnly) && <ReadAgainButton databaseId={databaseId} file={file} />}
            {busy(reading) && <CancelReadingButton databaseId={databaseId} file={file} />}
            <RemoveFileButton databaseId={databaseId} file={file} reading={reading} onRemoved={onRemoved} />
          </span>
        )}
      </TableCell>
    </TableRow>
  );
}

/** The reading of the files queued together: its progress while it runs, then one line on how it went. */
function ReadingPanel({ databaseId }: { databaseId: string }) {
  const board = extractionBoard();
  const version = useSyncExternalStore(
    (listener) => board.subscribe(listener),
    () => board.version,
  );
  const batch = useMemo(() => board.batch(databaseId), [board, databaseId, version]);
  const [dismissed, setDismissed] = useState<typeof batch.files | null>(null);
  if (batch.files.length === 0) return null;
  if (batch.active) {
    const { done, total, current } = batchProgress(batch);
    return (
      <div role="status">
        <ProgressPanel
          title={total === 1 ? "Reading 1 file…" : `Reading ${total} files…`}
          done={done}
          total={total}
          detail={current && `Reading ${current}`}
          cancelLabel="Cancel reading"
          onCancel={() => {
            for (const { file, reading } of batch.files) if (reading.state === "waiting" || reading.state === "reading") void cancelReading(databaseId, file.key);
          }}
        />
      </div>
    );
  }
  // The line stays until it is dismissed or the next batch starts.
  if (dismissed !== null && dismissed.length === batch.files.length && dismissed.every((f, i) => f.file.key === batch.files[i].file.key)) return null;
  const failed = batch.files.some((f) => f.reading.state === "failed");
  return (
    <div role="status" className="flex items-center gap-2 rounded-lg border border-border bg-surface-raised px-3 py-2 text-sm">
      {failed ? <TriangleAlert aria-hidden className="size-4 shrink-0 text-warning" /> : <CircleCheck aria-hidden className="size-4 shrink-0 text-success" />}
      <span className="min-w-0 flex-1 [overflow-wrap:anywhere]" data-testid="reading-summary">
        {batchSummary(batch)}
      </span>
      <IconButton size="sm" label="Dismiss" icon={<X aria-hidden />} onClick={() => setDismissed(batch.files)} />
    </div>
  );
}
