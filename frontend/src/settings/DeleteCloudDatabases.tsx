import { useEffect, useState } from "react";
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
    <div role="alertdialog" aria-modal="true" aria-labelledby="delete-cloud-title" style={{ padding: 20, borderRadius: 10, background: "var(--dialog-background, #1b1b1b)" }}>
      <h2 id="delete-cloud-title">Delete cloud databases</h2>
      <p>{deletionText(databases.length, copied, enforced, apps)}</p>
      {databases.length < total && (
        <p>{`${databases.length} of ${total} ${total === 1 ? "database" : "databases"} will be deleted. Full access is required for the rest.`}</p>
      )}
      {failed && <p role="alert">Could not delete the cloud databases.</p>}
      <div style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
        <button type="button" onClick={() => onClose(false)} disabled={busy}>
          Cancel
        </button>
        <button type="button" onClick={() => void remove()} disabled={busy || databases.length === 0}>
          Delete
        </button>
      </div>
    </div>
  );
}
