import { useEffect, useState } from "react";
import { Alert, Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "../ui";
import { useSettingsHost } from "./SettingsHost";

export const REMOVE_BATCH = 25;
// The apps notice counts the apps of the first databases only, to keep the query small.
const APP_SCAN_LIMIT = 100;

export interface DeleteCloudDatabasesProps {
  /** The ids of the cloud databases the user may delete. */
  databases: string[];
  /** All the cloud databases in question, deletable or not. */
  total: number;
  /** Whether copies of them are kept on this computer. */
  copied: boolean;
  /** Whether the organisation requires local storage. */
  enforced: boolean;
  onClose(deleted: boolean): void;
}

/** What deleting `n` cloud databases costs, in words. */
export function deletionText(n: number, copied: boolean, enforced: boolean, apps: number): string {
  const one = n === 1;
  let text: string;
  if (enforced)
    text = copied
      ? "This action cannot be undone. The copies on this device stay, but anyone else with access loses these databases entirely."
      : "This action cannot be undone. These databases are not copied to this device first, so every patent, product, mapping and page in them is lost.";
  else if (copied)
    text = one
      ? "This database moves to the trash for 7 days. The copy on this device stays, but everyone else with access loses it unless it is restored. Agents running in it stop."
      : "These databases move to the trash for 7 days. The copies on this device stay, but everyone else with access loses them unless they are restored. Agents running in them stop.";
  else
    text = one
      ? "This database moves to the trash for 7 days and is not copied to this device first. Agents running in it stop."
      : "These databases move to the trash for 7 days and are not copied to this device first. Agents running in them stop.";
  if (apps > 0) {
    if (enforced) text += apps === 1 ? " 1 app is deleted with them." : ` ${apps} apps are deleted with them.`;
    else text += apps === 1 ? " 1 app goes offline until it is restored." : ` ${apps} apps go offline until they are restored.`;
  }
  return text;
}

export function DeleteCloudDatabasesDialog({ databases, total, copied, enforced, onClose }: DeleteCloudDatabasesProps) {
  const { cloud } = useSettingsHost();
  const [apps, setApps] = useState(0);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const scanned = databases.slice(0, APP_SCAN_LIMIT).join("\n");

  useEffect(() => {
    let live = true;
    const ids = scanned === "" ? [] : scanned.split("\n");
    if (ids.length === 0) return;
    cloud
      .query<unknown>("apps:getManyByDatabases", { databases: ids })
      .then((found) => live && setApps(Array.isArray(found) ? found.length : 0))
      .catch((error) => console.warn("[settings] apps of cloud databases not read", error));
    return () => {
      live = false;
    };
  }, [cloud, scanned]);

  const remove = async () => {
    setBusy(true);
    setFailed(false);
    try {
      for (let at = 0; at < databases.length; at += REMOVE_BATCH)
        await cloud.mutation("databases:removeMany", { databases: databases.slice(at, at + REMOVE_BATCH) });
      onClose(true);
    } catch (error) {
      console.error("delete cloud databases failed", error);
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose(false)}>
      <DialogContent role="alertdialog" hideClose>
        <DialogTitle>Delete cloud databases</DialogTitle>
        <DialogDescription>{deletionText(databases.length, copied, enforced, apps)}</DialogDescription>
        {databases.length < total && (
          <p className="m-0 text-sm text-muted-foreground">{`${databases.length} of ${total} ${total === 1 ? "database" : "databases"} will be deleted. Full access is required for the rest.`}</p>
        )}
        {failed && <Alert>Could not delete the cloud databases.</Alert>}
        <DialogFooter>
          <Button onClick={() => onClose(false)} disabled={busy}>
            Cancel
          </Button>
          <Button variant="destructive" onClick={() => void remove()} disabled={busy || databases.length === 0}>
            Delete
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
