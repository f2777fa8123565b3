// What every record page inside a database shares: it finds out whether the database holds the record
// beside the page, and shows the loading, failed and missing states before the kind's own page.
import { useCallback, useEffect, useState, type ComponentType, type ReactNode } from "react";
import type { ColumnStore } from "../columnar";
import type { GlobalKind } from "../records";
import { installedColumnStore, useDatasetIndex } from "../workspace/datasets";
import type { RecordViewProps } from "../workspace/pageViews";
import { RecordFailed, RecordLoading, RecordMissing } from "./layout";
import type { Loaded } from "./loaded";

/** Reports whether a database's dataset of a kind lists a record, as its index loads. */
function HeldProbe({ database, kind, id, store, onHeld }: { database: string; kind: GlobalKind; id: string; store: ColumnStore; onHeld(held: boolean): void }) {
  const { key, stamp } = useDatasetIndex(database, kind, store);
  useEffect(() => onHeld(store.visibleIndex(key).includes(id)), [store, key, stamp, id, onHeld]);
  return null;
}

/** Whether the database's dataset of the kind holds the record, and the element that finds out. */
export function useHeld(databaseId: string, kind: GlobalKind, id: string): [boolean, ReactNode] {
  const [held, setHeld] = useState(false);
  const store = installedColumnStore();
  const onHeld = useCallback((h: boolean) => setHeld(h), []);
  return [held, store ? <HeldProbe database={databaseId} kind={kind} id={id} store={store} onHeld={onHeld} /> : null];
}

export interface HeldPageProps {
  id: string;
  databaseId: string;
  /** Whether the database holds the record. */
  held: boolean;
}

/** A kind's record view inside a database: its page, told whether the database holds the record (named by `idOf(id)`). */
export function heldRecordView(kind: GlobalKind, Page: ComponentType<HeldPageProps>, idOf: (id: string) => string = (id) => id): ComponentType<RecordViewProps> {
  return function HeldRecordView({ databaseId, id }: RecordViewProps) {
    const record = idOf(id);
    const [held, probe] = useHeld(databaseId, kind, record);
    return (
      <>
        {probe}
        <Page id={record} databaseId={databaseId} held={held} />
      </>
    );
  };
}

export interface RecordTexts {
  /** The failure's text. */
  failed: string;
  /** The text and description of a record that is not there; without them, a missing record shows `missing`'s page. */
  missing?: { text: string; description?: ReactNode };
}

/** A loading record's states, then its page; `page` is also given null for a missing record when no missing text is named. */
export function RecordStates<T>({ loaded, texts, page }: { loaded: Loaded<T> & { retry(): void }; texts: RecordTexts; page(record: T | null): ReactNode }) {
  if (loaded.state === "loading") return <RecordLoading />;
  if (loaded.state === "failed") return <RecordFailed text={texts.failed} onRetry={loaded.retry} />;
  if (loaded.state === "missing") return texts.missing ? <RecordMissing text={texts.missing.text} description={texts.missing.description} /> : page(null);
  return page(loaded.record);
}
