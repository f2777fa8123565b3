import { Plus } from "lucide-react";
import { useSingleFlight } from "../actions/singleFlight";
import { useEffect, useState } from "react";
import { Loading, useDelayed } from "../ui/spinner";
import { Button, Menu as UiMenu, MenuContent, MenuItem, MenuTrigger } from "../ui";
import type { ColumnStore } from "../columnar";
import { freshStep } from "../library/deletes";
import { useCloudQuery, useMutationCall } from "../local/hooks";
import { useNotifier } from "../notify";
import { KINDS, type GlobalKind, type RecordKind } from "../records";
import { installedColumnStore, useDatasetIndex } from "./datasets";
import { addMenuEntries, insertArgs, type AddEntry, type KindRecords } from "./pageModel";
import type { WorkspacePage } from "./pageViews";

const CORPUS_KINDS: readonly GlobalKind[] = ["patent", "paper", "standard"];

// The menu's entries wait for the records they depend on, so that none moves under the pointer as a table's
// entry appears above it; a dataset that does not answer holds them this long at most.
const SETTLE_WAIT_MS = 3_000;

/** Reports the ids a dataset holds (and a standard's designation) as they load. */
function DatasetRecords({ database, kind, store, report }: { database: string; kind: GlobalKind; store: ColumnStore; report(kind: RecordKind, records: KindRecords): void }) {
  const { key, stamp, status, absent } = useDatasetIndex(database, kind, store);
  const settled = absent || status === "ready" || status === "failed";
  useEffect(() => {
    const ids = store.visibleIndex(key);
    if (kind === "standard" && ids.length === 1) void store.load(key, "designation");
    report(kind, { ids, settled, labelOf: kind === "standard" ? (id) => (store.value(key, "designation", id) as string | undefined) ?? undefined : undefined });
  }, [store, key, stamp, kind, report, settled]);
  return null;
}

interface Product {
  _id: string;
  name?: string;
}

/** The "Add" button of the page list and its menu of new pages. */
export function AddPageMenu({ database, pages, onCreated }: { database: string; pages: readonly WorkspacePage[]; onCreated(page: string): void }) {
  const [open, setOpen] = useState(false);
  return (
    <UiMenu open={open} onOpenChange={setOpen}>
      <MenuTrigger asChild>
        <Button variant="subtle" size="sm" className="text-sm">
          <Plus aria-hidden />
          Add
        </Button>
      </MenuTrigger>
      <MenuContent aria-label="Add page" className="max-h-96 w-56 overflow-auto">
        <Menu database={database} pages={pages} onDone={(page) => (setOpen(false), page && onCreated(page))} />
      </MenuContent>
    </UiMenu>
  );
}

function Menu({ database, pages, onDone }: { database: string; pages: readonly WorkspacePage[]; onDone(page: string | null): void }) {
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const store = installedColumnStore();
  const products = useCloudQuery<Product[] | null>("products:getManyByDatabase", { database });
  const [records, setRecords] = useState<Partial<Record<RecordKind, KindRecords>>>({});
  const [report] = useState(() => (kind: RecordKind, held: KindRecords) => setRecords((r) => ({ ...r, [kind]: held })));
  const productList = Array.isArray(products) ? products : [];
  const all: Partial<Record<RecordKind, KindRecords>> = {
    ...records,
    product: { ids: productList.map((p) => p._id), labelOf: (id) => productList.find((p) => p._id === id)?.name },
  };
  const entries = addMenuEntries(pages, all);
  const waitedLong = useDelayed(SETTLE_WAIT_MS);
  const settled = waitedLong || (products !== undefined && (!store || CORPUS_KINDS.every((kind) => records[kind]?.settled)));

  const [create, creating] = useSingleFlight(async (entry: AddEntry) => {
    let id: unknown = null;
    try {
      id = await mutate("pages:insert", { ...insertArgs(database, entry), step: freshStep() });
    } catch (error) {
      console.warn("[workspace] page insert failed", error);
    }
    if (typeof id !== "string" || id === "") {
      notifier.error({ id: "create-page", title: "Failed to create page" });
      onDone(null);
      return;
    }
    onDone(id);
  });

  return (
    <>
      {store && CORPUS_KINDS.map((kind) => <DatasetRecords key={kind} database={database} kind={kind} store={store} report={report} />)}
      {!settled && <Loading className="py-2" />}
      {settled &&
        entries.map((entry) => (
          <MenuItem
            key={`${entry.type}-${entry.object ?? ""}-${entry.record ?? ""}`}
            disabled={creating}
            // Open until the page exists: the menu closes with the new page shown.
            onSelect={(event) => {
              event.preventDefault();
              void create(entry);
            }}
            className="shrink-0"
          >
            <span className="min-w-0 truncate">{entry.label}</span>
          </MenuItem>
        ))}
    </>
  );
}

export const addRecordsLabel = (object: RecordKind) => `Add ${KINDS[object].plural}`;
