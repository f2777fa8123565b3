import type { Editor, JSONContent } from "@tiptap/core";
import { useCallback, useEffect, useRef, useState } from "react";
import { Link, useNavigate, useSearchParams } from "react-router";
import { usePublishPageContext } from "../agents/pageContext";
import { fitsSchema } from "../documents/schema";
import { deleteProduct, freshStep } from "../library/deletes";
import { useCloudQuery, useCloudReachable, useMutationCall } from "../local/hooks";
import { databasePageUrl, recordUrl } from "../navigation/urls";
import { Picture } from "../notes/media";
import { VersionHistory } from "../notes/VersionHistory";
import { useNotifier } from "../notify";
import { parseCite } from "../patent/cite";
import { scoreText } from "../patent/MappingView";
import { reportFileName } from "../patent/report";
import { usePlatform } from "../platform";
import { recordScore } from "../records";
import type { RecordViewProps } from "../workspace/pageViews";
import { cellText } from "../workspace/tableRows";
import { ChevronDown, Copy, History, Link2, Quote, ReceiptText, Trash2 } from "lucide-react";
import { Badge, Button, Card, CardBody, Menu, MenuContent, MenuItem, MenuTrigger, Table, TableBody, TableCell, TableRow, Truncate } from "../ui";
import { useCitationTargetStore, useCopy } from "./common";
import { Facts, RecordArticle, RecordLoading, RecordMissing, Section } from "./layout";
import { markNode, ProductDescription, type PickedNode, type Replay } from "./ProductDescription";
import { productWord } from "./productWord";

type Row = Record<string, unknown>;

/** How many mapped patents show before the count of the others. */
export const SHOWN_MAPPED = 5;

interface Product {
  _id: string;
  database?: string;
  name?: string;
  deletedAt?: unknown;
  [field: string]: unknown;
}

interface MappingGroup {
  patent: string;
  target: string;
  claims?: { _id: string; claim?: number; value?: Row }[];
}

interface Usage {
  _id: string;
  _creationTime?: number;
  label?: string;
  model?: string;
  kind?: string;
  cost?: number;
}

const messageOf = (error: unknown) => (error instanceof Error && error.message ? error.message : undefined);
const nameOf = (product: Product) => (typeof product.name === "string" && product.name.trim() !== "" ? product.name : "Untitled product");

/** The count of mapped patents not shown, as a sentence. */
export const moreMapped = (n: number) => `${n} more mapped patent${n === 1 ? "" : "s"} not shown.`;

/** The product's record page: found only in its own database; leaving for the products table once it is deleted. */
export function ProductRecordView({ databaseId, id, readOnly, local = false }: RecordViewProps) {
  const navigate = useNavigate();
  const answer = useCloudQuery<Product | null>("products:get", { product: id, database: databaseId });
  const product = answer && typeof answer === "object" && !answer.deletedAt && (answer.database === undefined || answer.database === databaseId) ? answer : answer === undefined ? undefined : null;
  const seen = useRef(false);
  if (product) seen.current = true;
  const gone = product === null && seen.current;
  useEffect(() => {
    if (gone) navigate(databasePageUrl(databaseId, { page: "products" }), { replace: true });
  }, [gone, navigate, databaseId]);
  if (product === undefined) return <RecordLoading />;
  if (product === null) return <RecordMissing text="Product not found." description="It may have been deleted, or it belongs to another database." />;
  return <ProductView product={product} databaseId={databaseId} readOnly={readOnly} local={local} />;
}

function ProductView({ product, databaseId, readOnly, local }: { product: Product; databaseId: string; readOnly: boolean; local: boolean }) {
  const id = product._id;
  const platform = usePlatform();
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const copy = useCopy();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const [editor, setEditor] = useState<Editor | null>(null);
  const [panel, setPanel] = useState<"downloads" | "usage" | "history" | null>(null);
  const [citing, setCiting] = useState(false);
  const name = nameOf(product);
  // The description is written live, so it is editable only where an edit can land.
  const reachable = useCloudReachable();
  const descriptionLocked = readOnly || (!local && !reachable);

  usePublishPageContext({ kind: "product", database: databaseId, product: id, title: name });

  // A cited block of the description (`cite=node:<id>`), or the one picked here, is marked.
  const cite = parseCite(params.get("cite"));
  const picked = useCitationTargetStore((s) => (s.target?.type === "product-doc" && s.target.product === id ? s.target.node : null));
  const marked = picked ?? (cite?.kind === "node" ? cite.node : null);
  useEffect(() => {
    if (editor && !editor.isDestroyed) markNode(editor, marked);
  }, [editor, marked]);
  const onPick = useCallback(
    ({ node, label }: PickedNode) => {
      useCitationTargetStore.setState({ target: { type: "product-doc", product: id, node, label } });
      setCiting(false);
    },
    [id],
  );

  const rename = async (value: string) => {
    const next = value.trim();
    if (next === (product.name ?? "").trim()) return;
    try {
      await mutate("products:rename", { database: databaseId, product: id, name: next, step: freshStep() });
    } catch (error) {
      notifier.error({ id: `rename-${id}`, title: "Failed to rename product", description: messageOf(error) });
    }
  };

  const download = async () => {
    setPanel(null);
    try {
      const data = await productWord(name, editor ? editor.getJSON() : { type: "doc", content: [] });
      await platform.saveFile({ defaultFileName: reportFileName(name, "docx", "product"), data, mimeType: "application/vnd.openxmlformats-officedocument.wordprocessingml.document" });
    } catch (error) {
      console.warn("[product] download failed", error);
      notifier.error({ id: `download-${id}`, title: "Error downloading Word" });
    }
  };

  const remove = async () => {
    const done = await deleteProduct({ mutate, notifier, database: databaseId, name, product: id });
    if (done) navigate(databasePageUrl(databaseId, { page: "products" }));
  };

  // A restored version replaces the document in the editor, where it syncs as any edit does.
  const restore = useCallback(
    (content: JSONContent) => {
      if (!editor || editor.isDestroyed || !editor.isEditable || !fitsSchema(content, "note")) return false;
      return editor.commands.setContent(content, { emitUpdate: true });
    },
    [editor],
  );

  const toggle = (which: NonNullable<typeof panel>) => setPanel((p) => (p === which ? null : which));

  return (
    <RecordArticle data-product={id}>
      <header className="flex min-w-0 flex-col gap-2 border-b border-border pb-5">
        <div className="flex items-center gap-2 text-sm text-muted-foreground">
          <Badge>Product</Badge>
        </div>
        <input
          key={product.name ?? ""}
          aria-label="Product name"
          placeholder="Untitled product"
          defaultValue={product.name ?? ""}
          readOnly={readOnly}
          dir="auto"
          title={product.name ?? ""}
          onBlur={(e) => void rename(e.currentTarget.value)}
          onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
          className="-mx-2 w-full min-w-0 truncate rounded-md border border-transparent bg-transparent px-2 py-1 text-2xl font-semibold tracking-tight text-foreground outline-none placeholder:text-muted-foreground hover:border-border focus:border-input read-only:hover:border-transparent"
        />
        <div role="toolbar" aria-label="Product" className="mt-2 flex flex-wrap items-center gap-2">
          <Menu open={panel === "downloads"} onOpenChange={(open) => setPanel(open ? "downloads" : null)}>
            <MenuTrigger asChild>
              <Button size="sm">
                Download as...
                <ChevronDown aria-hidden />
              </Button>
            </MenuTrigger>
            <MenuContent aria-label="Download as">
              <MenuItem onSelect={() => void download()}>Word</MenuItem>
            </MenuContent>
          </Menu>
          <Button size="sm" onClick={() => copy(`${platform.config.webAppOrigin}${recordUrl("product", id)}`, "Error copying link")}>
            <Link2 aria-hidden />
            Copy link
          </Button>
          <Button size="sm" variant={panel === "usage" ? "subtle" : "secondary"} aria-expanded={panel === "usage"} onClick={() => toggle("usage")}>
            <ReceiptText aria-hidden />
            Usage costs
          </Button>
          <Button size="sm" aria-expanded={panel === "history"} onClick={() => toggle("history")}>
            <History aria-hidden />
            Version history
          </Button>
          <Button size="sm" variant={citing ? "primary" : "secondary"} aria-pressed={citing} onClick={() => setCiting((c) => !c)}>
            <Quote aria-hidden />
            Cite product description
          </Button>
          {!readOnly && (
            <Button size="sm" variant="ghost" className="ml-auto text-destructive hover:text-destructive" onClick={() => void remove()}>
              <Trash2 aria-hidden />
              Delete
            </Button>
          )}
        </div>
        {panel === "usage" && (
          <Card className="mt-2">
            <CardBody className="py-3">
              <UsageCosts databaseId={databaseId} product={id} />
            </CardBody>
          </Card>
        )}
        {panel === "history" && (
          <Card className="mt-2">
            <CardBody className="py-3">
              <VersionHistory family="products" id={id} database={databaseId} restore={descriptionLocked ? undefined : restore} />
            </CardBody>
          </Card>
        )}
      </header>
      <Section title="Description">
        <ProductDescription product={id} database={databaseId} readOnly={descriptionLocked} citing={citing} onPick={onPick} onEditor={setEditor} />
      </Section>
      <Attributes databaseId={databaseId} product={product} />
      <MappedPatents databaseId={databaseId} product={id} />
      <Media databaseId={databaseId} product={product} />
    </RecordArticle>
  );
}

function Attributes({ databaseId, product }: { databaseId: string; product: Product }) {
  const attributes = useCloudQuery<{ _id: string; name?: string; type?: string }[] | null>("attributes:getManyByDatabaseAndObject", { database: databaseId, object: "product" });
  const values = useCloudQuery<{ attribute?: string; value?: unknown }[] | null>("values:getManyByRecord", { database: databaseId, record: product._id });
  const byAttribute = new Map((Array.isArray(values) ? values : []).map((v) => [v.attribute, v.value]));
  const websites = cellText(product.websites);
  const facts: [string, string][] = [
    ...(websites !== "" ? [["Websites", websites] as [string, string]] : []),
    ...(Array.isArray(attributes) ? attributes : [])
      // A note attribute's value is a document of its own, opened from the table.
      .filter((a) => a.type !== "note" && byAttribute.has(a._id))
      .map((a): [string, string] => [a.name?.trim() || "Untitled attribute", cellText(byAttribute.get(a._id))])
      .filter(([, text]) => text !== ""),
  ];
  if (facts.length === 0) return null;
  return (
    <Section title="Attributes">
      <Facts label="Attributes" facts={facts} />
    </Section>
  );
}

function MappedPatents({ databaseId, product }: { databaseId: string; product: string }) {
  const answer = useCloudQuery<MappingGroup[] | null>("mappings:getManyByTarget", { database: databaseId, target: product });
  const patents = (Array.isArray(answer) ? answer : [])
    .map((g) => ({ patent: g.patent, score: recordScore((g.claims ?? []).map((c) => c.value ?? {})) }))
    .sort((a, b) => (b.score ?? -1) - (a.score ?? -1) || (a.patent < b.patent ? -1 : a.patent > b.patent ? 1 : 0));
  if (patents.length === 0) return null;
  const hidden = patents.length - SHOWN_MAPPED;
  return (
    <Section title="Mapped patents">
      <ul aria-label="Mapped patents" className="m-0 flex list-none flex-col divide-y divide-border rounded-lg border border-border p-0">
        {patents.slice(0, SHOWN_MAPPED).map((p) => (
          <li key={p.patent} className="flex min-w-0 items-center gap-3 px-4 py-2 text-sm">
            <Link to={databasePageUrl(databaseId, { mapping: p.patent, target: product })} className="font-mono">
              {p.patent}
            </Link>{" "}
            <span className="ml-auto text-muted-foreground">{p.score === null ? "" : scoreText(p.score)}</span>
          </li>
        ))}
      </ul>
      {hidden > 0 && <p className="mt-2 mb-0 text-sm text-muted-foreground">{moreMapped(hidden)}</p>}
    </Section>
  );
}

const MEDIA = [
  ["files", "Files"],
  ["images", "Images"],
  ["screenshots", "Screenshots"],
  ["videos", "Videos"],
] as const;

/** A stored item of a product: a file key, an address, or an object naming one. */
function mediaItem(value: unknown): { key: string | null; url: string | null; name: string | null } | null {
  if (typeof value === "string") return /^https?:\/\//.test(value) ? { key: null, url: value, name: null } : value !== "" ? { key: value, url: null, name: null } : null;
  if (!value || typeof value !== "object") return null;
  const row = value as Row;
  const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
  const url = text(row.url);
  const item = { key: text(row.key) ?? text(row.storageId), url: url && /^https?:\/\//.test(url) ? url : null, name: text(row.name) ?? text(row.title) };
  return item.key || item.url ? item : null;
}

function Media({ databaseId, product }: { databaseId: string; product: Product }) {
  const lists = MEDIA.map(([field, title]) => ({ field, title, items: (Array.isArray(product[field]) ? (product[field] as unknown[]) : []).map(mediaItem).filter((i) => i !== null) }));
  const keys = lists.flatMap((l) => l.items.filter((i) => i.key && !i.name).map((i) => i.key!));
  const names = useCloudQuery<{ key: string; name?: string }[] | null>("files:getNames", keys.length > 0 ? { database: databaseId, keys } : "skip");
  const nameOfKey = new Map((Array.isArray(names) ? names : []).map((n) => [n.key, n.name]));
  const replays = useCloudQuery<Replay[] | null>("replays:getManyByProduct", { database: databaseId, product: product._id });
  const label = (i: { key: string | null; url: string | null; name: string | null }) => i.name ?? (i.key ? nameOfKey.get(i.key) : undefined) ?? i.url ?? i.key ?? "";
  return (
    <>
      {lists
        .filter((l) => l.items.length > 0)
        .map((l) => (
          <Section key={l.field} title={l.title}>
            {l.field === "images" || l.field === "screenshots" ? (
              <ul aria-label={l.title} className="m-0 grid list-none grid-cols-[repeat(auto-fill,minmax(11rem,1fr))] gap-3 p-0">
                {l.items.map((i, n) => (
                  <li key={n} className="flex min-w-0 flex-col gap-1.5">
                    <div className="flex aspect-[4/3] items-center justify-center overflow-hidden rounded-lg border border-border bg-surface [&_img]:max-h-full [&_img]:object-contain">
                      {i.url ? <img src={i.url} alt={label(i)} /> : <Picture database={databaseId} fileKey={i.key} alt={label(i)} mime="image/*" />}
                    </div>
                    <Truncate text={label(i)} className="text-xs text-muted-foreground" aria-hidden />
                  </li>
                ))}
              </ul>
            ) : (
              <ul aria-label={l.title} className="m-0 flex list-none flex-col divide-y divide-border rounded-lg border border-border p-0">
                {l.items.map((i, n) => (
                  <li key={n} className="flex min-w-0 items-center px-4 py-2 text-sm">
                    {i.url ? (
                      <a href={i.url} className="min-w-0 truncate" title={label(i)}>
                        {label(i)}
                      </a>
                    ) : (
                      <span dir="auto" className="min-w-0 truncate" title={label(i)}>
                        {label(i)}
                      </span>
                    )}
                  </li>
                ))}
              </ul>
            )}
          </Section>
        ))}
      {Array.isArray(replays) && replays.length > 0 && (
        <Section title="Replays">
          <ul aria-label="Replays" className="m-0 flex list-none flex-col divide-y divide-border rounded-lg border border-border p-0">
            {replays.map((r) => (
              <li key={r._id} dir="auto" className="truncate px-4 py-2 text-sm">
                {typeof r.title === "string" && r.title.trim() !== "" ? r.title : "Replay"}
              </li>
            ))}
          </ul>
        </Section>
      )}
    </>
  );
}

const money = new Intl.NumberFormat("en-US", { style: "currency", currency: "USD", minimumFractionDigits: 2, maximumFractionDigits: 4 });

function UsageCosts({ databaseId, product }: { databaseId: string; product: string }) {
  const answer = useCloudQuery<Usage[] | null>("usages:getManyByProduct", { database: databaseId, product });
  if (answer === undefined) return <section aria-label="Usage costs" aria-busy="true" className="h-6" />;
  const usages = Array.isArray(answer) ? answer : [];
  const total = usages.reduce((sum, u) => sum + (typeof u.cost === "number" && Number.isFinite(u.cost) ? u.cost : 0), 0);
  return (
    <section aria-label="Usage costs" className="text-sm">
      {usages.length === 0 ? (
        <p className="m-0 text-muted-foreground">No usage costs yet.</p>
      ) : (
        <Table>
          <TableBody>
            {usages.map((u) => (
              <TableRow key={u._id}>
                <TableCell className="max-w-none">{u.label ?? u.kind ?? u.model ?? "Usage"}</TableCell>
                <TableCell className="max-w-none text-muted-foreground">{typeof u._creationTime === "number" ? new Date(u._creationTime).toLocaleString() : ""}</TableCell>
                <TableCell className="max-w-none text-end tabular-nums">{typeof u.cost === "number" && Number.isFinite(u.cost) ? money.format(u.cost) : ""}</TableCell>
              </TableRow>
            ))}
          </TableBody>
          <tfoot>
            <tr className="font-semibold">
              <td className="h-9 px-3">Total</td>
              <td />
              <td className="h-9 px-3 text-end tabular-nums">{money.format(total)}</td>
            </tr>
          </tfoot>
        </Table>
      )}
    </section>
  );
}
