import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { Link, useNavigate } from "react-router";
import { observeElementRect, useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { openPrompted, selectionPrompt } from "../agents/windows/prompts";
import { PRIORITY, type ColumnStore } from "../columnar";
import { attributeLimit } from "../columnar/dataset";
import { deleteProduct, freshStep, removeRecords } from "../library/deletes";
import { useActionCall, useCloudQuery, useMutationCall } from "../local/hooks";
import { shortfallText, useDocumentsFetchStore } from "../local/rebuild";
import { databasePageUrl, searchAddUrl } from "../navigation/urls";
import { useNotifier } from "../notify";
import { classifyColumn, coerceSelectValue, KINDS, recordSeverity, optionColor, OPTION_COLORS, type Attribute, type ColumnContext, type GlobalKind, type RecordKind } from "../records";
import { addRecordsLabel } from "./AddPageMenu";
import { installedColumnStore, useDatasetIndex } from "./datasets";
import { RebuildProgress, useRebuilding } from "./rebuildProgress";
import { badgeRule, claimChartLink, isColored, pageObject } from "./pageModel";
import type { PageViewProps } from "./pageViews";
import { cellKey, cellList, cellText, readTableSettings, shownMarks, visibleRows, withTableChange, type TableMarks, type TableSettings } from "./tableRows";
import { useUndoRunner } from "./undo";
import { useNarrow } from "./narrow";
import { AddColumn } from "./AddColumn";
import { ColumnMenu } from "./ColumnMenu";
import { ChartColumn, Palette, Plus, Sparkles, Trash2 } from "lucide-react";
import { VisualizeDialog } from "./dashboard/VisualizeDialog";
import type { Source } from "./dashboard/config";
import { Button, Input } from "../ui";

/** The charts' name for the records of each kind of table. */
const CHART_SOURCE: Record<RecordKind, Source> = { patent: "patents", product: "products", paper: "papers", standard: "standards" };

type Row = Record<string, unknown>;
const ROW_HEIGHT = 32;
const SAVE_AFTER_MS = 600;
// Where nothing lays the table out (tests), it is given a window's size.
const FALLBACK_RECT = { width: 1200, height: 720 };
const messageOf = (error: unknown) => (error instanceof Error && error.message ? error.message : undefined);

interface ValueRow {
  record: string;
  attribute: string;
  value: unknown;
}

/** The values of one custom attribute, reported by record. */
function AttributeValues({ attribute, report }: { attribute: string; report(attribute: string, values: Map<string, unknown>): void }) {
  const rows = useCloudQuery<ValueRow[] | null>("values:getManyByAttribute", { attribute });
  useEffect(() => {
    const map = new Map<string, unknown>();
    for (const row of Array.isArray(rows) ? rows : []) if (row && typeof row.record === "string") map.set(row.record, row.value);
    report(attribute, map);
  }, [rows, attribute, report]);
  return null;
}

interface ChartGroup {
  patent: string;
  claims?: { value?: { score?: unknown; dependsOn?: unknown } }[];
}

/** A claim-chart column's cells: each charted patent's severity against the column's target. */
function ChartSeverities({ database, column, target, report }: { database: string; column: string; target: string; report(column: string, values: Map<string, unknown>): void }) {
  const groups = useCloudQuery<ChartGroup[] | null>("mappings:getManyByTarget", { database, target });
  useEffect(() => {
    const map = new Map<string, unknown>();
    for (const group of Array.isArray(groups) ? groups : []) {
      const bucket = recordSeverity((group.claims ?? []).map((c) => c.value ?? {}));
      if (typeof group.patent === "string" && bucket !== null) map.set(group.patent, bucket);
    }
    report(column, map);
  }, [groups, column, report]);
  return null;
}

interface Product {
  _id: string;
  name?: string;
  [field: string]: unknown;
}

/** A table of the database's records of one kind, laid out by the page's settings. */
export function TablePage(props: PageViewProps) {
  const kind = pageObject(props.page);
  const store = installedColumnStore();
  if (kind === "product") return <Table {...props} kind={kind} store={null} />;
  if (!store) return <Table {...props} kind={kind} store={null} />;
  return <CorpusTable {...props} kind={kind} store={store} />;
}

function CorpusTable(props: PageViewProps & { kind: GlobalKind; store: ColumnStore }) {
  const dataset = useDatasetIndex(props.databaseId, props.kind, props.store);
  return <Table {...props} dataset={dataset} />;
}

interface TableProps extends PageViewProps {
  kind: RecordKind;
  store: ColumnStore | null;
  dataset?: ReturnType<typeof useDatasetIndex>;
}

function Table({ databaseId, page, readOnly, pages = [], kind, store, dataset }: TableProps) {
  const [visualizing, setVisualizing] = useState(false);
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const navigate = useNavigate();
  const runner = useUndoRunner();
  const narrow = useNarrow();
  const attributes = useCloudQuery<Attribute[] | null>("attributes:getManyByDatabaseAndObject", { database: databaseId, object: kind });
  const products = useCloudQuery<Product[] | null>("products:getManyByDatabase", kind === "product" ? { database: databaseId } : "skip");
  const context: ColumnContext = useMemo(() => ({ attributes: Array.isArray(attributes) ? attributes : [] }), [attributes]);
  const [attributeValues, setAttributeValues] = useState<ReadonlyMap<string, Map<string, unknown>>>(new Map());
  const report = useCallback((attribute: string, values: Map<string, unknown>) => setAttributeValues((old) => new Map(old).set(attribute, values)), []);

  // Settings show at once and are written a moment later; an undo writes them first.
  const [draft, setDraft] = useState<{ base: unknown; value: Row } | null>(null);
  const stored = page.settings;
  const current = draft && draft.base === stored ? draft.value : (stored ?? {});
  const pending = useRef<Row | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const write = useCallback(async (): Promise<boolean> => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const settings = pending.current;
    pending.current = null;
    if (!settings) return false;
    try {
      await mutate("pages:update", { database: databaseId, page: page._id, settings });
    } catch (error) {
      setDraft(null);
      notifier.error({ id: `page-settings-${page._id}`, title: "Failed to update page", description: messageOf(error) });
    }
    return true;
  }, [mutate, databaseId, page._id, notifier]);
  useEffect(() => runner?.addFlusher(write), [runner, write]);
  useEffect(() => () => void write(), [write]);
  const change = (patch: Parameters<typeof withTableChange>[2]) => {
    if (readOnly) return;
    const next = withTableChange(current, narrow, patch);
    setDraft({ base: stored, value: next });
    pending.current = next;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => void write(), SAVE_AFTER_MS);
  };

  const settings: TableSettings = readTableSettings(current, narrow, [KINDS[kind].identity, ...KINDS[kind].defaultColumns]);
  const columns = shownColumns(settings.columns, context.attributes, kind).filter((c) => classifyColumn(kind, c.id, context) !== null);
  const classes = new Map(columns.map((c) => [c.id, classifyColumn(kind, c.id, context)!]));
  const needed = new Set([...columns.map((c) => c.id), ...settings.filters.map((f) => f.columnId), ...(settings.sorting ? [settings.sorting.attribute] : [])]);
  const attributeColumns = [...needed].filter((id) => context.attributes.some((a) => a._id === id));
  const key = dataset?.key ?? "";
  const fieldColumns = [...needed].filter((id) => classifyColumn(kind, id, context)?.kind === "field");
  const searched = kind === "product" ? ["name"] : ["title"];

  useEffect(() => {
    if (!store || !dataset) return;
    for (const column of [...fieldColumns, ...searched]) void store.load(key, column, PRIORITY.column).catch(() => {});
    // The column list is compared by its text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store, key, dataset?.status, fieldColumns.join("|")]);

  const productList = useMemo(() => (Array.isArray(products) ? products : []), [products]);
  const productById = useMemo(() => new Map(productList.map((p) => [p._id, p])), [productList]);
  const ids = useMemo(
    () => (kind === "product" ? productList.map((p) => p._id) : store && dataset ? store.visibleIndex(key) : []),
    // The dataset's stamp changes whenever its index does.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [kind, productList, store, key, dataset?.stamp],
  );
  const value = useCallback(
    (column: string, id: string): unknown => {
      const custom = attributeValues.get(column);
      if (custom) return custom.get(id);
      if (kind === "product") return column === "name" ? productById.get(id)?.name : productById.get(id)?.[column];
      if (column === KINDS[kind].identity) return id;
      return store ? store.value(key, column, id) : undefined;
    },
    [attributeValues, kind, productById, store, key],
  );
  // A column too large for this many records is not loaded: it shows as withheld, never as blank values.
  const withheld = (column: string) => kind !== "product" && Boolean(store && dataset && store.isWithheld(key, column));
  const withheldColumns = columns.filter((c) => withheld(c.id));
  const rows = useMemo(
    () => visibleRows(ids, value, settings, searched),
    // Recomputed when the rows, their values or the settings change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [ids, value, JSON.stringify([settings.filters, settings.sorting, settings.search]), dataset?.stamp],
  );

  const toggleSort = (column: string) => {
    const sorting = settings.sorting?.attribute === column ? (settings.sorting.desc ? null : { attribute: column, desc: true }) : { attribute: column, desc: false };
    change({ sorting });
  };
  const toggleColor = (column: string) => {
    const colored = !isColored(kind, column, settings.coloring, context);
    change({ coloring: [...settings.coloring.filter((c) => c.column !== column), { column, colored }] });
  };

  const act = useActionCall();
  const shortfall = useDocumentsFetchStore((s) => s.shortfalls[databaseId]);
  const rebuilding = useRebuilding(databaseId, kind);
  const removeRecord = (id: string) =>
    void removeRecords({ mutate, act, notifier, database: databaseId, name: id, object: kind, records: [id] });
  const removeProduct = (id: string) =>
    void deleteProduct({
      mutate,
      notifier,
      database: databaseId,
      name: productById.get(id)?.name || "Untitled product",
      product: id,
      pages: [{ ...page, settings: current }, ...pages.filter((p) => p._id !== page._id)],
      applyOptimistic: (target, next) => target === page._id && setDraft({ base: stored, value: next }),
    });

  // Records are marked by their box, cells by a click (mod+click adds one); an agent is asked about them.
  const [marks, setMarks] = useState<TableMarks>({ records: new Set(), cells: [] });
  const mark = useCallback((id: string, column: string | null, add: boolean) => {
    setMarks((old) => {
      if (column === null) {
        const records = new Set(old.records);
        if (!records.delete(id)) records.add(id);
        return { ...old, records };
      }
      const key = cellKey(id, column);
      const has = old.cells.includes(key);
      const cells = add ? (has ? old.cells.filter((k) => k !== key) : [...old.cells, key]) : has && old.cells.length === 1 ? [] : [key];
      return { ...old, cells };
    });
  }, []);
  const shown = shownMarks(marks, rows, columns.map((c) => c.id));
  const marked = shown.records.length + shown.cells.length;
  const recordName = (id: string) => (kind === "product" ? `${productById.get(id)?.name || "Untitled product"} (${id})` : id);
  const cellShown = (column: string, id: string) => {
    const attribute = context.attributes.find((a) => a._id === column) as Attribute | undefined;
    return attribute ? shownValues(attribute, value(column, id)).join(", ") : cellText(value(column, id));
  };
  const askAgent = () =>
    openPrompted(
      databaseId,
      selectionPrompt({
        table: page.name,
        plural: KINDS[kind].plural,
        records: shown.records.map(recordName),
        cells: shown.cells.map((c) => ({ record: recordName(c.row), column: columnLabel(kind, c.column, context), value: cellShown(c.column, c.row) })),
      }),
    );

  // What a row's cells need, shared by every row; a row renders again only when these change.
  const coloring = JSON.stringify(settings.coloring);
  const versions = useRef(0);
  const version = useMemo(
    () => String(++versions.current),
    // Any of these may change what a cell shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [dataset?.stamp, attributeValues, productList, coloring, readOnly, context, databaseId],
  );
  const cells = (id: string, column: string) => withheld(column) ? (
    <span data-withheld>{WITHHELD}</span>
  ) : (
    <Cell
      databaseId={databaseId}
      kind={kind}
      column={column}
      row={id}
      value={value(column, id)}
      cls={classes.get(column)!}
      colored={isColored(kind, column, settings.coloring, context)}
      attribute={context.attributes.find((a) => a._id === column) as Attribute | undefined}
      context={context}
      readOnly={readOnly}
    />
  );

  // The rows' scroll bar takes its width from their columns; the header gives up the same, so both line up.
  const [gutter, setGutter] = useState(0);
  const template = `${columns.map((c) => (c.id === KINDS[kind].identity ? "180px" : "minmax(140px, 1fr)")).join(" ")}${!readOnly ? " 80px" : ""}`;
  // The grid scrolls sideways inside its own box once its columns no longer fit; the page never does.
  const gridMinWidth = columns.reduce((sum, c) => sum + (c.id === KINDS[kind].identity ? 180 : 140), !readOnly ? 80 : 0);
  return (
    <div className="flex h-full min-h-0 flex-col">
      {attributeColumns.map((a) => (
        <AttributeValues key={a} attribute={a} report={report} />
      ))}
      {kind === "patent" &&
        columns.map((c) => {
          const cls = classes.get(c.id);
          return cls?.kind === "chart" ? <ChartSeverities key={c.id} database={databaseId} column={c.id} target={cls.target} report={report} /> : null;
        })}
      <div className="flex min-w-0 flex-wrap items-center gap-2 border-b border-border px-4 py-2">
        <Input aria-label="Search" placeholder="Search" className="w-64" value={settings.search} readOnly={readOnly} onChange={(e) => change({ search: e.currentTarget.value })} />
        {!readOnly && (
          <Button size="md" onClick={() => navigate(searchAddUrl(databaseId, kind, page._id))}>
            <Plus aria-hidden />
            {addRecordsLabel(kind)}
          </Button>
        )}
        {!readOnly && <AddColumn database={databaseId} object={kind} attributes={context.attributes} />}
        {!readOnly && (
          <Button onClick={() => setVisualizing(true)}>
            <ChartColumn aria-hidden />
            Visualize as chart
          </Button>
        )}
        {visualizing && (
          <VisualizeDialog
            database={databaseId}
            source={CHART_SOURCE[kind]}
            filters={settings.filters}
            pages={pages}
            onClose={() => setVisualizing(false)}
            onCreated={(dashboard) => navigate(databasePageUrl(databaseId, { page: dashboard }))}
          />
        )}
        {countText(kind, rows.length, Boolean(rebuilding)) && <span aria-live="polite" className="text-sm text-muted-foreground tabular-nums">{countText(kind, rows.length, Boolean(rebuilding))}</span>}
        {marked > 0 && (
          <span role="group" aria-label="Selection" className="ml-auto flex items-center gap-2 text-sm">
            {`${marked} selected`}{" "}
            <Button size="sm" variant="primary" onClick={askAgent}>
              <Sparkles aria-hidden />
              Ask agent
            </Button>{" "}
            <Button size="sm" variant="ghost" onClick={() => setMarks({ records: new Set(), cells: [] })}>
              Clear selection
            </Button>
          </span>
        )}
      </div>
      {withheldColumns.map((c) => (
        <p key={c.id} role="note" data-withheld-column={c.id} className="m-0 px-4 py-1 text-xs text-muted-foreground">
          {withheldNote(columnLabel(kind, c.id, context), attributeLimit(c.id), ids.length, KINDS[kind].plural)}
        </p>
      ))}
      {rebuilding && kind !== "product" && <RebuildProgress kind={kind} counts={rebuilding === true ? undefined : rebuilding} />}
      {shortfall && kind === "patent" && (
        <p role="status" className="m-0 px-4 py-1 text-sm text-warning">
          {shortfallText(shortfall)}
        </p>
      )}
      <div className="min-h-0 flex-1 overflow-x-auto overflow-y-hidden">
      <div role="table" aria-label={page.name} aria-rowcount={rows.length} className="flex h-full min-h-0 flex-col text-sm" style={{ minWidth: gridMinWidth }}>
        <div role="row" className="grid shrink-0 border-b border-border bg-surface text-xs font-medium text-muted-foreground" style={{ gridTemplateColumns: template, paddingInlineEnd: gutter }}>
          {columns.map((c) => {
            const rule = badgeRule(kind, c.id, context);
            const sorted = settings.sorting?.attribute === c.id ? (settings.sorting.desc ? " ↓" : " ↑") : "";
            return (
              <div role="columnheader" key={c.id} className="flex h-9 min-w-0 items-center gap-1 border-r border-border px-2 last:border-r-0">
                <Button variant="subtle" size="sm" onClick={() => toggleSort(c.id)} disabled={readOnly} className="h-6 min-w-0 justify-start truncate px-1 text-xs disabled:opacity-100">
                  <span className="min-w-0 truncate">
                    {columnLabel(kind, c.id, context)}
                    {sorted}
                  </span>
                </Button>
                {!readOnly && context.attributes.some((a) => a._id === c.id) && <ColumnMenu database={databaseId} attribute={c.id} name={columnLabel(kind, c.id, context)} />}
                {withheld(c.id) && <span data-withheld>{WITHHELD}</span>}
                {rule.can && !readOnly && (
                  <label
                    title={`Color ${columnLabel(kind, c.id, context)}`}
                    className="inline-flex size-6 shrink-0 items-center justify-center rounded text-muted-foreground hover:bg-accent has-[:checked]:text-primary has-[:focus-visible]:ring-2 has-[:focus-visible]:ring-ring"
                  >
                    <input type="checkbox" className="sr-only" aria-label={`Color ${columnLabel(kind, c.id, context)}`} checked={isColored(kind, c.id, settings.coloring, context)} onChange={() => toggleColor(c.id)} />
                    <Palette className="size-3.5" aria-hidden />
                  </label>
                )}
              </div>
            );
          })}
        </div>
        <TableBody
          rows={rows}
          template={template}
          columns={columns}
          cells={cells}
          version={version}
          onDelete={readOnly ? undefined : kind === "product" ? removeProduct : removeRecord}
          deleteLabel={(id) => `Delete ${kind === "product" ? productById.get(id)?.name || "Untitled product" : id}`}
          marks={marks}
          onMark={mark}
          name={recordName}
          onGutter={setGutter}
        />
      </div>
      </div>
    </div>
  );
}

interface TableBodyProps extends Pick<TableRowProps, "template" | "columns" | "cells" | "version" | "onDelete" | "onMark"> {
  rows: string[];
  deleteLabel(id: string): string;
  marks: TableMarks;
  name(id: string): string;
  /** Hears the width the rows' scroll bar takes, 0 while they fit. */
  onGutter(width: number): void;
}

/** The columns of a row's marked cells, as one text a row compares cheaply. */
const markedIn = (marks: TableMarks, id: string) =>
  marks.cells
    .filter((k) => k.startsWith(`${id}\u0000`))
    .map((k) => k.slice(id.length + 1))
    .join("\u0000");

/** The scrolled rows: only this part renders as the table scrolls. */
function TableBody({ rows, template, columns, cells, version, onDelete, deleteLabel, marks, onMark, name, onGutter }: TableBodyProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const box = scroller.current;
    if (!box) return;
    const measure = () => onGutter(box.offsetWidth - box.clientWidth);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    // The bar comes and goes as the rows outgrow the box or the box its rows.
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    if (content.current) observer.observe(content.current);
    return () => observer.disconnect();
  }, [onGutter]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 8,
    initialRect: FALLBACK_RECT,
    observeElementRect: (instance: Virtualizer<HTMLDivElement, Element>, cb) => observeElementRect(instance, (rect) => cb(rect.height > 0 ? rect : FALLBACK_RECT)),
  });
  return (
    <div ref={scroller} data-table-scroller className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden">
      <div ref={content} className="relative [contain:layout_paint]" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const id = rows[item.index];
          return (
            <TableRow
              key={id}
              id={id}
              start={item.start}
              template={template}
              columns={columns}
              cells={cells}
              version={version}
              onDelete={onDelete}
              deleteLabel={deleteLabel(id)}
              name={name(id)}
              marked={marks.records.has(id)}
              markedCells={marks.cells.length === 0 ? "" : markedIn(marks, id)}
              onMark={onMark}
            />
          );
        })}
      </div>
    </div>
  );
}

interface TableRowProps {
  id: string;
  start: number;
  template: string;
  columns: { id: string }[];
  cells(id: string, column: string): ReactNode;
  /** Changes whenever anything a cell shows may have. */
  version: string;
  onDelete?: (id: string) => void;
  deleteLabel: string;
  /** How the row's record is named. */
  name: string;
  marked: boolean;
  /** The columns of the row's marked cells, joined by NUL. */
  markedCells: string;
  onMark(id: string, column: string | null, add: boolean): void;
}

// A plain click on a link, button or field inside a cell is that control's, not a selection.
const onControl = (event: MouseEvent) => (event.target as HTMLElement).closest("a, button, input, [role=button]") !== null;

// Every shown row compares its columns on every scrolled frame, so without building lists.
function sameColumns(a: readonly { id: string }[], b: readonly { id: string }[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i].id !== b[i].id) return false;
  return true;
}

const TableRow = memo(
  function TableRow({ id, start, template, columns, cells, onDelete, deleteLabel, name, marked, markedCells, onMark }: TableRowProps) {
    const markedColumns = markedCells === "" ? [] : markedCells.split("\u0000");
    return (
      <div
        role="row"
        data-row={id}
        aria-selected={marked || undefined}
        className={`absolute inset-x-0 top-0 grid border-b border-border [contain:strict] ${marked ? "bg-selected" : "hover:bg-accent/40"}`}
        style={{ height: ROW_HEIGHT, transform: `translateY(${start}px)`, gridTemplateColumns: template }}
      >
        {columns.map((c, i) => {
          const cellMarked = markedColumns.includes(c.id);
          return (
            <div
              role="cell"
              key={c.id}
              aria-selected={cellMarked || undefined}
              onClickCapture={(e) => {
                if (!e.ctrlKey && !e.metaKey) return;
                // mod+click marks even a cell that edits or links on a plain click.
                e.preventDefault();
                e.stopPropagation();
                onMark(id, c.id, true);
              }}
              onClick={(e) => !onControl(e) && onMark(id, c.id, false)}
              className={`block min-w-0 overflow-hidden border-r border-border px-2 leading-8 text-ellipsis whitespace-nowrap last:border-r-0 ${cellMarked ? "outline-2 -outline-offset-2 outline-primary" : ""}`}
            >
              {i === 0 && <input type="checkbox" aria-label={`Select ${name}`} checked={marked} onChange={() => onMark(id, null, false)} className="mr-2 align-middle" />}
              {cells(id, c.id)}
            </div>
          );
        })}
        {onDelete && (
          // Over the row's right end rather than in a column of its own, so it never takes width from the data.
          <div role="cell" className="absolute inset-y-0 right-1 flex items-center">
            <Button size="sm" variant="subtle" aria-label={deleteLabel} onClick={() => onDelete(id)} className="bg-background/80 hover:text-destructive">
              <Trash2 aria-hidden />
              Delete
            </Button>
          </div>
        )}
      </div>
    );
  },
  // The cell function is new each render; the version says when what it shows changed.
  (a, b) =>
    a.id === b.id &&
    a.start === b.start &&
    a.template === b.template &&
    a.version === b.version &&
    a.deleteLabel === b.deleteLabel &&
    a.name === b.name &&
    a.marked === b.marked &&
    a.markedCells === b.markedCells &&
    sameColumns(a.columns, b.columns) &&
    Boolean(a.onDelete) === Boolean(b.onDelete),
);

/**
 * The record's own column first (it names the row and opens its page), the
 * page's columns, then the kind's attributes that the page does not list yet:
 * an attribute made by the user or an agent shows at once. A listed column
 * marked hidden stays out.
 */
export function shownColumns(columns: readonly { id: string; hidden?: unknown }[], attributes: readonly { _id: string; object?: unknown }[], kind: RecordKind): { id: string }[] {
  const identity = KINDS[kind].identity;
  const listed = new Set(columns.map((c) => c.id));
  const added = attributes.filter((a) => (a.object === undefined || a.object === kind) && !listed.has(a._id)).map((a) => ({ id: a._id }));
  const shown = columns.filter((c) => c.hidden !== true && c.id !== identity);
  return [{ id: identity }, ...shown, ...added];
}

export const WITHHELD = "Withheld";

/** Why a column shows no values: it loads only up to its record limit, which this table is over. */
/** The table's count of its rows; none while an index being built has none yet, as "0 papers" would be untrue. */
export function countText(kind: RecordKind, rows: number, rebuilding: boolean): string | null {
  if (rebuilding && rows === 0) return null;
  return `${rows.toLocaleString("en-US")} ${rows === 1 ? KINDS[kind].noun : KINDS[kind].plural}`;
}

export function withheldNote(label: string, limit: number, count: number, plural: string): string {
  return `${label} is withheld: it loads for at most ${limit.toLocaleString("en-US")} ${plural}, and this table has ${count.toLocaleString("en-US")}.`;
}

function columnLabel(kind: RecordKind, column: string, context: ColumnContext): string {
  const found = classifyColumn(kind, column, context);
  if (!found) return column;
  if (found.kind === "identity") return KINDS[kind].pageName;
  if (found.kind === "field") return found.column.label;
  if (found.kind === "attribute") return (context.attributes.find((a) => a._id === column) as Attribute | undefined)?.name ?? column;
  if (found.kind === "claim") return `${found.patent} claim ${found.claim}`;
  if (found.kind === "chart") return found.target;
  return "Mapping";
}

const hashColor = (text: string) => {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) | 0;
  return OPTION_COLORS[Math.abs(h) % OPTION_COLORS.length].hex;
};

function Badges({ labels, colors }: { labels: string[]; colors: (label: string, index: number) => string | null }) {
  return (
    <>
      {labels.map((label, i) => {
        const color = colors(label, i);
        return (
          <span key={`${label}-${i}`} data-badge className="mr-1 inline-block rounded-full border border-border bg-muted px-1.5 text-xs text-foreground" style={color ? { background: `${color}2b`, borderColor: `${color}66` } : undefined}>
            {label}
          </span>
        );
      })}
    </>
  );
}

interface CellProps {
  databaseId: string;
  kind: RecordKind;
  column: string;
  row: string;
  value: unknown;
  cls: NonNullable<ReturnType<typeof classifyColumn>>;
  colored: boolean;
  attribute?: Attribute;
  context: ColumnContext;
  readOnly: boolean;
}

function Cell({ databaseId, kind, column, row, value, cls, colored, attribute, context, readOnly }: CellProps) {
  if (cls.kind === "chart" || cls.kind === "claim") {
    const link = claimChartLink(databaseId, kind, column, row, context);
    const text = cls.kind === "claim" ? `Claim ${cls.claim}` : "Claim chart";
    return link ? (
      <Link to={link} data-badge={colored || undefined}>
        {value === undefined ? text : cellText(value) || text}
      </Link>
    ) : null;
  }
  if (attribute) return <CustomCell databaseId={databaseId} row={row} value={value} attribute={attribute} colored={colored} readOnly={readOnly} />;
  // The record's name opens its page in this database.
  if (cls.kind === "identity")
    return <Link to={databasePageUrl(databaseId, { record: kind, id: row })}>{cellText(value) || (kind === "product" ? "Untitled product" : row)}</Link>;
  if (badgeRule(kind, column, context).can)
    return <Badges labels={cellList(value)} colors={(label) => (colored ? hashColor(label) : null)} />;
  return <>{cellText(value)}</>;
}

/** What a custom attribute's cell shows: a select's option labels, else its text. */
function shownValues(attribute: Attribute, value: unknown): string[] {
  if (attribute.type !== "select" && attribute.type !== "multi_select") return [cellText(value)];
  const options = attribute.config?.options ?? [];
  return cellList(value).map((id) => options.find((o) => o.id === id)?.label ?? id);
}

/** A custom attribute's cell, edited in place. */
function CustomCell({ databaseId, row, value, attribute, colored, readOnly }: { databaseId: string; row: string; value: unknown; attribute: Attribute; colored: boolean; readOnly: boolean }) {
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const [editing, setEditing] = useState(false);
  const select = attribute.type === "select" || attribute.type === "multi_select";
  const options = attribute.config?.options ?? [];
  const shown = shownValues(attribute, value);

  const save = async (input: string) => {
    setEditing(false);
    let next: unknown = input;
    try {
      if (select) {
        const parts = attribute.type === "multi_select" ? input.split(",").map((s) => s.trim()).filter((s) => s !== "") : input.trim() === "" ? [] : [input.trim()];
        const checked = coerceSelectValue(attribute, attribute.type === "multi_select" ? parts : (parts[0] ?? null));
        if (!checked.ok) {
          notifier.error({ id: `cell-${attribute._id}`, title: "Failed to update value", description: checked.error });
          return;
        }
        if (checked.value.options) await mutate("attributes:update", { database: databaseId, attribute: attribute._id, config: { ...attribute.config, options: checked.value.options } });
        next = checked.value.value;
      } else if (attribute.type === "number" || attribute.type === "currency") {
        next = input.trim() === "" ? null : Number(input);
        if (typeof next === "number" && !Number.isFinite(next)) {
          notifier.error({ id: `cell-${attribute._id}`, title: "Failed to update value", description: `${attribute.name} expects a number.` });
          return;
        }
      } else if (attribute.type === "checkbox") next = input === "true";
      else if (input.trim() === "") next = null;
      await mutate("values:update", { database: databaseId, record: row, attribute: attribute._id, value: next, step: freshStep() });
    } catch (error) {
      notifier.error({ id: `cell-${attribute._id}`, title: "Failed to update value", description: messageOf(error) });
    }
  };

  if (attribute.type === "checkbox")
    return <input type="checkbox" aria-label={attribute.name} checked={value === true} disabled={readOnly} onChange={(e) => void save(String(e.currentTarget.checked))} />;
  if (editing)
    return (
      <Input
        aria-label={attribute.name}
        className="h-7"
        autoFocus
        defaultValue={shown.join(", ")}
        onBlur={(e) => void save(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void save(e.currentTarget.value);
          if (e.key === "Escape") setEditing(false);
        }}
      />
    );
  return (
    // Named by the value it shows, what it does as its description; only an empty cell is named by what it does.
    <div
      role="button"
      tabIndex={readOnly ? -1 : 0}
      data-edit-cell={attribute.name}
      title={`Edit ${attribute.name}`}
      aria-label={shown.join("") === "" ? `Edit ${attribute.name}` : undefined}
      onClick={() => !readOnly && setEditing(true)}
      onKeyDown={(e) => {
        if (readOnly || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        setEditing(true);
      }}
      className="min-h-5"
    >
      {select ? (
        <Badges
          labels={shown}
          colors={(label) => {
            if (!colored) return null;
            const index = options.findIndex((o) => o.label === label);
            return index < 0 ? null : optionColor(options[index].color, index);
          }}
        />
      ) : (
        shown.join("")
      )}
    </div>
  );
}
