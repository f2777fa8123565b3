// What the user can do to a stored file wherever it is shown: read it again, or take it out of the database.
import { useState } from "react";
import { CircleStop, RotateCw, Trash2 } from "lucide-react";
import { useLocalData } from "../local/hooks";
import { useNotifier } from "../notify";
import { Button, ConfirmDialog } from "../ui";
import { busy, type FileReading } from "./reading";

export interface FileActionTarget {
  key: string;
  name: string;
  mime: string;
}

/** A failed or unread file goes back into the extraction queue; only a reader that may write offers it. */
export const offersReadAgain = (reading: FileReading | undefined, readOnly: boolean) => !readOnly && (reading?.state === "failed" || reading?.state === "unread");

export async function readAgain(databaseId: string, file: FileActionTarget): Promise<void> {
  const { extractionQueue } = await import("../import/localDefaults");
  // The queue reports the outcome on its board, where the reading shows it; nothing to add here.
  await extractionQueue()
    .enqueue({ db: databaseId, key: file.key, name: file.name, type: file.mime })
    .catch(() => {});
}

/** Stops the file's reading, waiting or under way; the pages read so far stay for the next reading. */
export async function cancelReading(databaseId: string, key: string): Promise<void> {
  const { extractionQueue } = await import("../import/localDefaults");
  extractionQueue().cancel(databaseId, key);
}

export function CancelReadingButton({ databaseId, file }: { databaseId: string; file: FileActionTarget }) {
  return (
    <Button size="sm" variant="ghost" aria-label={`Cancel reading ${file.name || "file"}`} onClick={() => void cancelReading(databaseId, file.key)}>
      <CircleStop aria-hidden />
      Cancel
    </Button>
  );
}

export function ReadAgainButton({ databaseId, file }: { databaseId: string; file: FileActionTarget }) {
  return (
    <Button size="sm" onClick={() => void readAgain(databaseId, file)}>
      <RotateCw aria-hidden />
      Read again
    </Button>
  );
}

/**
 * "Remove" with its confirmation; `onRemoved` runs once the store was asked, whether or not it could, so the
 * caller shows what is left. A failure is told as a notice.
 */
export function RemoveFileButton({ databaseId, file, reading, onRemoved }: { databaseId: string; file: FileActionTarget; reading: FileReading | undefined; onRemoved(): void }) {
  const { router } = useLocalData();
  const notifier = useNotifier();
  const [asking, setAsking] = useState(false);
  const remove = async () => {
    setAsking(false);
    try {
      await router.data.client.mediaDelete(databaseId, file.key);
    } catch (error) {
      console.warn("[files] removing a file failed", error);
      notifier.error({ id: `remove-${file.key}`, title: `Could not remove ${file.name || "the file"}` });
    }
    onRemoved();
  };
  return (
    <>
      {/* While the queue holds the file it writes its sidecars; they would outlive the file. */}
      <Button size="sm" variant="ghost" disabled={busy(reading)} aria-label={`Remove ${file.name || "file"}`} onClick={() => setAsking(true)}>
        <Trash2 aria-hidden />
        Remove
      </Button>
      {asking && (
        <ConfirmDialog
          title={`Remove ${file.name || "this file"}?`}
          text="The file and what was read from it leave this database, and notes that show it say it is missing. This cannot be undone."
          action="Remove"
          onConfirm={() => void remove()}
          onCancel={() => setAsking(false)}
        />
      )}
    </>
  );
}
