// A product's description: the note editor with what describing a product needs besides:
// drawings and structures, replays of the product, a table of contents, tables, embedded
// record tables and charts.
import { Extension, type Editor, type Extensions, type JSONContent } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import { NodeViewWrapper, type ReactNodeViewProps } from "@tiptap/react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactElement, type ReactNode } from "react";
import type { ColumnStore } from "../columnar";
import { descriptionInsertItems, descriptionMediaViews } from "../drawing/views";
import { useCloudQuery } from "../local/hooks";
import type { InsertItem } from "../notes/InsertMenu";
import { withNodeViews, type NodeViews } from "../notes/media";
import { NoteEditor } from "../notes/NoteEditor";
import { Button } from "../ui";
import { fallbackLabel } from "../records";
import { ChartView } from "../workspace/dashboard/ChartView";
import { chartTitle, readChart } from "../workspace/dashboard/config";
import { CHART_TEMPLATES, DESCRIPTION_CHART_TEMPLATES } from "../workspace/dashboard/templates";
import { installedColumnStore, useDatasetIndex } from "../workspace/datasets";


export interface Replay {
  _id: string;
  title?: string;
}

const replayTitle = (replay: { title?: unknown } | undefined, fallback = "Replay") => (typeof replay?.title === "string" && replay.title.trim() !== "" ? replay.title : fallback);

/** A picked block of the description: its id and the text that names it. */
export interface PickedNode {
  node: string | null;
  label: string;
}

/** The text a block is cited by: its first words, else what kind of block it is. */
export function nodeLabel(node: PmNode): string {
  const text = node.textContent.replace(/\s+/g, " ").trim();
  if (text !== "") return text.length > 80 ? `${text.slice(0, 79)}…` : text;
  if (node.type.name === "chart") return chartTitle(node.attrs.chart && typeof node.attrs.chart === "object" ? node.attrs.chart : { title: node.attrs.title });
  if (node.type.name === "image" && typeof node.attrs.alt === "string" && node.attrs.alt !== "") return node.attrs.alt;
  return node.type.name === "horizontalRule" ? "Separator" : node.type.name.replace(/([A-Z])/g, " $1").replace(/^./, (c) => c.toUpperCase());
}

const citeKey = new PluginKey<string | null>("descriptionCite");

/** Highlights the block of the description whose id the editor is told (`markNode`). */
const citeMarks = Extension.create({
  name: "descriptionCite",
  addProseMirrorPlugins: () => [
    new Plugin<string | null>({
      key: citeKey,
      state: {
        init: () => null,
        apply: (tr, marked) => (tr.getMeta(citeKey) !== undefined ? (tr.getMeta(citeKey) as string | null) : marked),
      },
      props: {
        decorations: (state) => {
          const marked = citeKey.getState(state);
          if (!marked) return null;
          const decorations: Decoration[] = [];
          state.doc.forEach((node, offset) => {
            if (node.attrs.id === marked) decorations.push(Decoration.node(offset, offset + node.nodeSize, { "data-highlighted": "true", class: "marked" }));
          });
          return DecorationSet.create(state.doc, decorations);
        },
      },
    }),
  ],
});

/**
 * The top-level block of the description an element lies in, given an id when it has none
 * and the editor may write one; null outside any block.
 */
export function pickBlock(editor: Editor, element: Element): PickedNode | null {
  const root = editor.view.dom;
  let block: Element | null = element;
  while (block && block.parentElement !== root) block = block.parentElement;
  if (!block) return null;
  const $pos = editor.state.doc.resolve(editor.view.posAtDOM(block, 0));
  const start = $pos.depth > 0 ? $pos.before(1) : $pos.pos;
  const node = editor.state.doc.nodeAt(start);
  if (!node) return null;
  let id = typeof node.attrs.id === "string" ? node.attrs.id : null;
  if (id === null && editor.isEditable && "id" in node.attrs) {
    id = crypto.randomUUID();
    editor.view.dispatch(editor.state.tr.setNodeMarkup(start, undefined, { ...node.attrs, id }));
  }
  return { node: id, label: nodeLabel(node) };
}

/** Highlights the block with this id and scrolls it into view. */
export function markNode(editor: Editor, id: string | null): void {
  editor.view.dispatch(editor.state.tr.setMeta(citeKey, id));
  if (id === null) return;
  editor.view.dom.querySelector<HTMLElement>(`[data-highlighted="true"]`)?.scrollIntoView?.({ block: "center" });
}

// ---- node views ----

const options = (props: ReactNodeViewProps) => props.extension.options as { database: string; product: string };

function Titled({ type, title, children }: { type: string; title: string; children?: ReactNode }) {
  return (
    <NodeViewWrapper as="figure" data-type={type} className="my-2 rounded-lg border border-border bg-surface p-3">
      <figcaption className="text-sm text-muted-foreground">{title}</figcaption>
      {children}
    </NodeViewWrapper>
  );
}

function ReplayView(props: ReactNodeViewProps) {
  const { database, product } = options(props);
  const replays = useCloudQuery<Replay[] | null>("replays:getManyByProduct", { database, product });
  const known = (Array.isArray(replays) ? replays : []).find((r) => r._id === props.node.attrs.replay);
  return <Titled type="replay" title={`Replay: ${replayTitle(known, replayTitle({ title: props.node.attrs.title }))}`} />;
}

type Heading = { level: number; text: string };

/** The headings of a document, in order: read off its top-level blocks, never by serialising it. */
export function headingsOf(doc: PmNode): Heading[] {
  const headings: Heading[] = [];
  doc.forEach((node) => {
    const text = node.type.name === "heading" ? node.textContent.trim() : "";
    if (text !== "") headings.push({ level: Number(node.attrs.level ?? 1), text });
  });
  return headings;
}

const sameHeadings = (a: Heading[], b: Heading[]) => a.length === b.length && a.every((h, i) => h.level === b[i].level && h.text === b[i].text);

function TableOfContentsView({ editor }: ReactNodeViewProps) {
  const [headings, setHeadings] = useState(() => headingsOf(editor.state.doc));
  useEffect(() => {
    // Typing that leaves the headings as they were redraws nothing.
    const update = () => setHeadings((shown) => {
      const next = headingsOf(editor.state.doc);
      return sameHeadings(shown, next) ? shown : next;
    });
    editor.on("update", update);
    return () => void editor.off("update", update);
  }, [editor]);
  return (
    <NodeViewWrapper as="nav" data-type="tableOfContents" aria-label="Table of contents" contentEditable={false}>
      {headings.length === 0 ? (
        <p className="text-muted-foreground">Headings show here.</p>
      ) : (
        <ol className="m-0 list-none rounded-lg border border-border bg-surface px-4 py-2 text-base">
          {headings.map((h, i) => (
            <li key={i} style={{ paddingInlineStart: (h.level - 1) * 16 }}>
              {h.text}
            </li>
          ))}
        </ol>
      )}
    </NodeViewWrapper>
  );
}

function ChartNodeView(props: ReactNodeViewProps) {
  const { database } = options(props);
  const stored = props.node.attrs.chart;
  // A chart of a dashboard is embedded by its id; a chart of the description keeps its configuration.
  const charted = useCloudQuery<{ config?: unknown } | null>("charts:get", typeof stored === "string" ? { database, chart: stored } : "skip");
  const config = typeof stored === "string" ? charted?.config : stored;
  const reading = useMemo(() => readChart(config), [config]);
  const store = installedColumnStore();
  return (
    <Titled type="chart" title={typeof props.node.attrs.title === "string" && props.node.attrs.title !== "" ? props.node.attrs.title : chartTitle(reading.ok ? reading.config : null)}>
      {store || !reading.ok ? <ChartView database={database} reading={reading} /> : null}
    </Titled>
  );
}

/** A filterable list of records; an empty filter shows them all. */
function RecordList({ label, rows }: { label: string; rows: { id: string; text: string }[] }) {
  const [filter, setFilter] = useState("");
  const needle = filter.trim().toLowerCase();
  const shown = needle === "" ? rows : rows.filter((r) => r.text.toLowerCase().includes(needle) || r.id.toLowerCase().includes(needle));
  return (
    <div contentEditable={false}>
      <input aria-label={`Filter ${label}`} placeholder="Filter" value={filter} onChange={(e) => setFilter(e.currentTarget.value)} />
      <table aria-label={label}>
        <tbody>
          {shown.map((r) => (
            <tr key={r.id}>
              <td>{r.text}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

const listed = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

function ProductTableView(props: ReactNodeViewProps) {
  const { database } = options(props);
  const products = useCloudQuery<{ _id: string; name?: string }[] | null>("products:getManyByDatabase", { database });
  const chosen = new Set(listed(props.node.attrs.products));
  const rows = (Array.isArray(products) ? products : []).filter((p) => chosen.size === 0 || chosen.has(p._id)).map((p) => ({ id: p._id, text: p.name?.trim() || fallbackLabel("product", p._id) }));
  return (
    <Titled type="productTable" title={typeof props.node.attrs.title === "string" && props.node.attrs.title !== "" ? props.node.attrs.title : "Products"}>
      <RecordList label="Products" rows={rows} />
    </Titled>
  );
}

function DatabasePatents({ database, store, children }: { database: string; store: ColumnStore; children(ids: readonly string[]): ReactElement }) {
  const { key, stamp } = useDatasetIndex(database, "patent", store);
  // The index changes with its stamp.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const ids = useMemo(() => store.visibleIndex(key), [store, key, stamp]);
  return children(ids);
}

function PatentTableView(props: ReactNodeViewProps) {
  const { database } = options(props);
  const chosen = listed(props.node.attrs.patents);
  const store = installedColumnStore();
  const title = typeof props.node.attrs.title === "string" && props.node.attrs.title !== "" ? props.node.attrs.title : "Patents";
  const list = (ids: readonly string[]) => <RecordList label="Patents" rows={ids.map((id) => ({ id, text: id }))} />;
  return (
    <Titled type="patentTable" title={title}>
      {chosen.length > 0 || !store ? list(chosen) : <DatabasePatents database={database} store={store}>{list}</DatabasePatents>}
    </Titled>
  );
}

const DESCRIPTION_VIEWS: NodeViews = {
  replay: ReplayView,
  tableOfContents: TableOfContentsView,
  chart: ChartNodeView,
  productTable: ProductTableView,
  patentTable: PatentTableView,
};

// ---- insert menu ----

const cell = (type: "tableHeader" | "tableCell"): JSONContent => ({ type, attrs: { colspan: 1, rowspan: 1, colwidth: null }, content: [{ type: "paragraph" }] });
/** An empty table of a header row and two rows of three columns. */
export const EMPTY_TABLE: JSONContent = {
  type: "table",
  content: [
    { type: "tableRow", content: [cell("tableHeader"), cell("tableHeader"), cell("tableHeader")] },
    { type: "tableRow", content: [cell("tableCell"), cell("tableCell"), cell("tableCell")] },
    { type: "tableRow", content: [cell("tableCell"), cell("tableCell"), cell("tableCell")] },
  ],
};

/** Every chart a description offers: the dashboard's templates, then those of products, papers and standards. */
export const DESCRIPTION_CHARTS = [...CHART_TEMPLATES, ...DESCRIPTION_CHART_TEMPLATES];

function descriptionItems(base: InsertItem[], database: string, replays: readonly Replay[]): InsertItem[] {
  const insert = (content: JSONContent) => (e: Editor) => void e.chain().focus().insertContent(content).run();
  const structure = base.filter((i) => i.section === "Structure");
  const rest = base.filter((i) => i.section !== "Structure" && i.section !== "Charts");
  return [
    ...structure,
    { section: "Structure", label: "Table of contents", run: insert({ type: "tableOfContents" }) },
    { section: "Tables", label: "Table", run: insert(EMPTY_TABLE) },
    ...rest.filter((i) => i.section === "Tables"),
    ...DESCRIPTION_CHARTS.map((t) => ({ section: "Charts", label: t.label, run: insert({ type: "chart", attrs: { chart: t.config, database, title: t.label } }) })),
    ...replays.map((r) => ({ section: "Replays", label: replayTitle(r), run: insert({ type: "replay", attrs: { replay: r._id, title: replayTitle(r) } }) })),
    ...descriptionInsertItems(),
    ...rest.filter((i) => i.section !== "Tables"),
  ];
}

export interface ProductDescriptionProps {
  product: string;
  database: string;
  readOnly: boolean;
  /** While true, a click on a block picks it for citing. */
  citing: boolean;
  onPick(picked: PickedNode): void;
  onEditor(editor: Editor | null): void;
}

/** The product's description, synced as the product's versioned document. */
export function ProductDescription({ product, database, readOnly, citing, onPick, onEditor }: ProductDescriptionProps) {
  const replays = useCloudQuery<Replay[] | null>("replays:getManyByProduct", { database, product });
  const editor = useRef<Editor | null>(null);
  const views = useMemo(() => (extensions: Extensions) => [...descriptionMediaViews(withNodeViews(extensions, DESCRIPTION_VIEWS, { database, product }), database), citeMarks], [database, product]);
  const takeEditor = useCallback(
    (next: Editor | null) => {
      editor.current = next;
      onEditor(next);
    },
    [onEditor],
  );
  const list = Array.isArray(replays) ? replays : [];
  return (
    <div
      data-citing={citing || undefined}
      className={citing ? "cursor-pointer rounded-lg outline-2 outline-offset-4 outline-warning outline-dashed" : undefined}
      // While citing, a click picks the block under it instead of placing the cursor.
      onClickCapture={(event) => {
        if (!citing || !editor.current || !(event.target instanceof Element) || !editor.current.view.dom.contains(event.target)) return;
        const picked = pickBlock(editor.current, event.target);
        if (!picked) return;
        event.preventDefault();
        event.stopPropagation();
        onPick(picked);
      }}
    >
      <NoteEditor
        id={product}
        database={database}
        family="products"
        readOnly={readOnly}
        placeholder="Add a description..."
        history={false}
        ask
        views={views}
        items={(base) => descriptionItems(base, database, list)}
        onEditor={takeEditor}
        missing={(create) =>
          readOnly ? (
            <p className="text-muted-foreground">No description yet.</p>
          ) : (
            <Button variant="ghost" className="h-auto w-full justify-start rounded-lg border border-dashed border-border-strong py-6 text-muted-foreground hover:text-foreground" onClick={() => void create()}>
              Add a description...
            </Button>
          )
        }
      />
    </div>
  );
}

