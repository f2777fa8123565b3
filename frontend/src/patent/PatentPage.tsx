import { useCallback, useEffect, useMemo, useState } from "react";
import { Link, useNavigate, useSearchParams } from "react-router";
import { usePublishPageContext } from "../agents/pageContext";
import type { ColumnStore } from "../columnar";
import { useCloudQuery } from "../local/hooks";
import { databasePageUrl, recordUrl } from "../navigation/urls";
import { usePatentDocument } from "../navigation/patentDocument";
import { usePlatform } from "../platform";
import { canonicalPublicationNumber, CORPUS_COLUMNS, patentImageUrl, recordSeverity, targetLabel, kindOfId, type RecordKind } from "../records";
import { installedColumnStore, useDatasetIndex } from "../workspace/datasets";
import { isTyping } from "../workspace/undo";
import { citeContext, citeKey, parseCite, type Cite } from "./cite";
import { blockKey, claimsLoadFailure, paragraphNumber, readPatentText, type PatentFigure, type PatentText } from "./document";
import { FigureThumbnail, FigureViewer, patentSigns } from "./figures";
import { outsideViewers } from "./viewers";
import { ChevronDown, ExternalLink } from "lucide-react";
import { cellText } from "../workspace/tableRows";
import { heldRecordView, RecordStates, type HeldPageProps } from "../record-pages/frame";
import { Facts, Identifier, RecordArticle, RecordHeader, RecordMissing, RecordTitle, Section } from "../record-pages/layout";
import { Badge, Button, cn, Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "../ui";
import { useWindowKeyDown } from "../windowKeys";

/** How many description blocks show before "Full text". */
export const SHOWN_BLOCKS = 10;
/** Below this width the page is on a narrow screen, where P does not open the PDF. */
export const NARROW_PX = 768;

type Row = Record<string, unknown>;

interface MappingClaim {
  _id: string;
  claim?: number;
  value?: Row;
}

interface MappingGroup {
  patent: string;
  target: string;
  kind?: string;
  claims?: MappingClaim[];
}

interface Product {
  _id: string;
  name?: string;
}

// Whether a patent's PDF answered a HEAD request; kept until the application restarts.
const pdfAnswers = new Map<string, Promise<boolean>>();

function pdfAvailable(url: string): Promise<boolean> {
  let answer = pdfAnswers.get(url);
  if (!answer) {
    answer = fetch(url, { method: "HEAD" }).then(
      (response) => response.ok,
      () => false,
    );
    pdfAnswers.set(url, answer);
  }
  return answer;
}

/** Forgets the remembered PDF answers (tests start afresh). */
export function forgetPdfAnswers(): void {
  pdfAnswers.clear();
}

export interface PatentPageProps {
  number: string;
  document: Row;
  /** The database the page is opened in; none for the standalone page. */
  databaseId?: string | null;
  /** Whether that database holds the patent. */
  held?: boolean;
}

/** A patent read in full: its sections in order, the claim charts it is part of, and its PDF on P. */
export function PatentPage({ number, document, databaseId = null, held = false }: PatentPageProps) {
  const platform = usePlatform();
  const [params] = useSearchParams();
  const cite = useMemo(() => parseCite(params.get("cite")), [params]);
  const text = useMemo(() => readPatentText(document), [document]);
  const canonical = canonicalPublicationNumber(number);
  const [fullText, setFullText] = useState(false);
  const [figure, setFigure] = useState<PatentFigure | null>(null);

  usePublishPageContext({ kind: "patent", database: databaseId, patent: number, held, ...(citeContext(cite) ? { cite: citeContext(cite) } : {}) });

  // A cited paragraph beyond the shown part opens the full text, so it can be shown.
  const citedIndex = cite ? text.description.findIndex((b) => (cite.kind === "paragraph" && b.type === "paragraph" && paragraphNumber(b.num) === cite.paragraph) || (cite.kind === "node" && b.type === "paragraph" && b.id === cite.node)) : -1;
  // The paragraphs that name the numeral last clicked in a figure.
  const [signed, setSigned] = useState<{ sign: string; keys: string[] } | null>(null);
  const signs = useMemo(() => patentSigns(text), [text]);
  const signList = useMemo(() => [...signs.signs.keys()], [signs]);
  const signedBeyond = signed !== null && text.description.slice(SHOWN_BLOCKS).some((b) => b.type === "paragraph" && signed.keys.includes(blockKey(b) ?? ""));
  const expanded = fullText || citedIndex >= SHOWN_BLOCKS || signedBeyond;
  const [marked, setMarked] = useState<string | null>(null);
  useEffect(() => {
    if (!cite) return setMarked(null);
    const key = cite.kind === "file" ? fileCite(text, cite) : citeKey(cite);
    const node = cite.kind === "node" ? cite.node : null;
    const element = key ? Array.from(window.document.querySelectorAll<HTMLElement>("[data-cite]")).find((e) => e.dataset.cite === key || (node !== null && e.dataset.node === node)) : undefined;
    if (!element) return setMarked(null);
    element.scrollIntoView?.({ block: "center" });
    setMarked(element.dataset.cite ?? null);
  }, [cite, text, expanded]);

  const pdf = patentImageUrl(platform.config.patentAttachmentsBaseUrl, canonical, `${canonical}.pdf`);
  useWindowKeyDown(
    pdf === null
      ? null
      : (event) => {
          if (event.key !== "p" && event.key !== "P") return;
          if (event.ctrlKey || event.metaKey || event.altKey || isTyping(event.target)) return;
          if (window.innerWidth < NARROW_PX) return;
          void pdfAvailable(pdf).then((ok) => (ok ? platform.openExternal(pdf) : undefined));
        },
  );

  useEffect(() => {
    if (!signed || signed.keys.length === 0) return;
    const first = Array.from(window.document.querySelectorAll<HTMLElement>("[data-cite]")).find((e) => e.dataset.cite === signed.keys[0]);
    first?.scrollIntoView?.({ block: "center" });
  }, [signed, expanded]);

  const lit = (key: string) => marked === key || (signed?.keys.includes(key) ?? false);
  const mark = (key: string) => ({ "data-cite": key, "data-highlighted": lit(key) ? "true" : undefined, className: lit(key) ? "marked" : undefined });
  const shown = expanded ? text.description : text.description.slice(0, SHOWN_BLOCKS);
  const facts = patentFacts(document);
  const citations = patentCitations(document);
  const status = typeof document.status === "string" ? document.status : "";
  const empty = text.abstract.length === 0 && text.claims.length === 0 && text.description.length === 0 && text.figures.length === 0;

  return (
    <RecordArticle data-patent={number}>
      <RecordHeader
        identifiers={
          <>
            <Badge>Patent</Badge>
            <Identifier>{canonical}</Identifier>
            {status !== "" && <Badge variant={/expired|lapsed|revoked|withdrawn/i.test(status) ? "warning" : "success"}>{status}</Badge>}
          </>
        }
        title={
          <RecordTitle>
            {text.title === "" ? (
              number
            ) : (
              <>
                <span className="sr-only">{number}: </span>
                {text.title}
              </>
            )}
          </RecordTitle>
        }
        actions={
          <nav aria-label="Outside viewers" className="flex flex-wrap gap-2">
            {outsideViewers(canonical).map((viewer) => (
              <Button key={viewer.label} size="sm" onClick={() => void platform.openExternal(viewer.url)}>
                <ExternalLink aria-hidden />
                {viewer.label}
              </Button>
            ))}
          </nav>
        }
      />
      {facts.length > 0 && <Facts label="Facts" facts={facts} />}
      {empty && <RecordMissing text="The corpus holds no text for this patent." description="Its outside viewers above may show the published document." />}
      {text.abstract.length > 0 && (
        <Section title="Abstract">
          <div className="max-w-[72ch] text-lg leading-relaxed">
            {text.abstract.map((p, i) => (
              <p key={i} className="mt-0 mb-3">
                {p}
              </p>
            ))}
          </div>
        </Section>
      )}
      {text.claimSets
        .filter((set) => set.claims.length > 0)
        .map((set, i, sets) => (
          <Section key={i} title={set.language && sets.length > 1 ? `${set.heading ?? "Claims"} (${set.language.toUpperCase()})` : (set.heading ?? "Claims")} lang={set.language}>
            <ol className="m-0 flex max-w-[80ch] list-none flex-col gap-3 p-0">
              {set.claims.map((claim) => {
                const marks = i === 0 ? mark(`claim:${claim.number}`) : { className: undefined };
                return (
                  <li
                    key={claim.number}
                    {...marks}
                    className={cn("grid grid-cols-[2.5rem_minmax(0,1fr)] gap-2 rounded-md py-1 text-base leading-relaxed", (claim.dependsOn?.length ?? 0) > 0 && "ml-6", marks.className)}
                  >
                    <strong className="text-end font-mono text-sm leading-relaxed font-semibold text-muted-foreground tabular-nums">{claim.number}.</strong>{" "}
                    <span dir="auto">{claim.text}</span>
                  </li>
                );
              })}
            </ol>
          </Section>
        ))}
      {text.description.length > 0 && (
        <Section title="Description">
          <div className="max-w-[80ch] text-base leading-relaxed">
            {shown.map((block, i) => {
              if (block.type === "heading")
                return (
                  <h3 key={i} className="mt-6 mb-2 text-base font-semibold">
                    {block.text}
                  </h3>
                );
              const number = paragraphNumber(block.num);
              const key = blockKey(block);
              const marks = key ? mark(key) : { className: undefined };
              return (
                <p key={i} {...marks} data-node={block.id && number !== undefined ? block.id : undefined} className={cn("mt-0 mb-3 rounded-sm", marks.className)}>
                  {block.num !== undefined && <span className="mr-1 font-mono text-xs text-muted-foreground">[{block.num}] </span>}
                  {block.text}
                </p>
              );
            })}
          </div>
          {!expanded && text.description.length > SHOWN_BLOCKS && (
            <Button size="sm" onClick={() => setFullText(true)}>
              <ChevronDown aria-hidden />
              Full text
            </Button>
          )}
        </Section>
      )}
      {text.figures.length > 0 && (
        <Section title="Figures">
          <div className="grid grid-cols-[repeat(auto-fill,minmax(10rem,1fr))] gap-3">
            {text.figures.map((f) => {
              const src = patentImageUrl(platform.config.patentDocumentsBaseUrl, canonical, f.file);
              const marks = mark(`figure:${f.id}`);
              return (
                <button
                  key={f.id}
                  type="button"
                  {...marks}
                  onClick={() => setFigure(f)}
                  aria-label={figureLabel(f)}
                  className={cn("group flex min-w-0 flex-col gap-1.5 rounded-lg border border-border bg-surface p-2 text-start hover:border-border-strong hover:bg-accent", marks.className)}
                >
                  <FigureThumbnail url={src} label={figureLabel(f)} />
                  <span className="truncate text-xs font-medium text-muted-foreground group-hover:text-foreground">{figureLabel(f)}</span>
                </button>
              );
            })}
          </div>
        </Section>
      )}
      {citations.length > 0 && <Citations citations={citations} />}
      {databaseId && <Mappings databaseId={databaseId} number={number} />}
      {databaseId && <NewChart databaseId={databaseId} number={number} />}
      {figure && (
        <FigureViewer
          url={patentImageUrl(platform.config.patentDocumentsBaseUrl, canonical, figure.file)}
          label={figureLabel(figure)}
          signs={signList}
          onSign={(sign) => setSigned({ sign, keys: signs.signs.get(sign)?.paragraphs ?? [] })}
          onClose={() => setFigure(null)}
        />
      )}
    </RecordArticle>
  );
}

const figureLabel = (f: PatentFigure) => (f.num ? `Fig. ${f.num}` : f.id);

// The bibliographic fields a reader looks for first, in the order they are read.
const FACT_FIELDS = ["publication_date", "application_number", "application_date", "earliest_priority_date", "grant_date", "applicants", "inventors", "cpc"];

/** The patent's bibliographic facts that its document carries, by their column labels. */
function patentFacts(document: Row): [string, string][] {
  const labels = new Map(CORPUS_COLUMNS.patent.map((c) => [c.id, c.label]));
  return FACT_FIELDS.flatMap((field): [string, string][] => {
    const value = cellText(document[field]);
    return value === "" ? [] : [[labels.get(field) ?? field, value]];
  });
}

interface Citation {
  patent: string | null;
  text: string;
  category: string;
  claims: string;
  phase: string;
}

/** The documents the patent cites: other patents by number, the rest by their text. */
function patentCitations(document: Row): Citation[] {
  const str = (v: unknown) => (typeof v === "string" ? v.trim() : typeof v === "number" ? String(v) : "");
  return (Array.isArray(document.citations) ? document.citations : []).flatMap((c): Citation[] => {
    if (!c || typeof c !== "object") return [];
    const row = c as Row;
    const patent = str(row.publication_number);
    const text = patent || str(row.text);
    if (text === "") return [];
    return [{ patent: patent || null, text, category: str(row.category), claims: str(row.relevant_claims), phase: str(row.cited_phase) }];
  });
}

function Citations({ citations }: { citations: Citation[] }) {
  return (
    <Section title="Citations">
      <Table wrapperClassName="rounded-lg border border-border" aria-label="Citations">
        <TableHeader>
          <TableRow>
            <TableHead>Cited document</TableHead>
            <TableHead className="w-24">Category</TableHead>
            <TableHead className="w-32">Relevant claims</TableHead>
            <TableHead className="w-28">Phase</TableHead>
          </TableRow>
        </TableHeader>
        <TableBody>
          {citations.map((c, i) => (
            <TableRow key={i} className="[&:last-child>td]:border-b-0">
              <TableCell className="max-w-none">
                {c.patent ? (
                  <Link to={recordUrl("patent", c.patent) ?? "#"} className="font-mono text-sm">
                    {c.patent}
                  </Link>
                ) : (
                  <span dir="auto" className="block max-w-[48ch] truncate" title={c.text}>
                    {c.text}
                  </span>
                )}
              </TableCell>
              <TableCell>{c.category && <Badge variant={c.category.includes("X") ? "warning" : "neutral"}>{c.category}</Badge>}</TableCell>
              <TableCell className="tabular-nums">{c.claims}</TableCell>
              <TableCell className="text-muted-foreground capitalize">{c.phase}</TableCell>
            </TableRow>
          ))}
        </TableBody>
      </Table>
    </Section>
  );
}

// A file of the patent is one of its figures' files.
function fileCite(text: PatentText, cite: Extract<Cite, { kind: "file" }>): string | null {
  const found = text.figures.find((f) => f.file === cite.file);
  return found ? `figure:${found.id}` : null;
}

const bestScore = (claims: MappingClaim[] | undefined) => recordSeverity((claims ?? []).map((c) => c.value ?? {}));

const CHART_LIST = "m-0 flex list-none flex-col divide-y divide-border rounded-lg border border-border p-0";
const CHART_ROW = "flex min-w-0 items-center gap-3 px-4 py-2 text-sm";

/** The charts of this patent against its targets, and of other patents against it. */
function Mappings({ databaseId, number }: { databaseId: string; number: string }) {
  const bySubject = useCloudQuery<MappingGroup[] | null>("mappings:getManyBySubject", { database: databaseId, patent: number });
  const byTarget = useCloudQuery<MappingGroup[] | null>("mappings:getManyByTarget", { database: databaseId, target: number });
  const products = useCloudQuery<Product[] | null>("products:getManyByDatabase", { database: databaseId });
  const names = new Map((Array.isArray(products) ? products : []).map((p) => [p._id, p.name ?? ""]));
  const kindOf = (id: string): RecordKind => kindOfId(id, (known) => names.has(known));
  const label = (target: string) =>
    target
      .split("+")
      .map((id) => (names.get(id) ? names.get(id)! : targetLabel(id, kindOf)))
      .join(" + ");
  const subject = Array.isArray(bySubject) ? bySubject : [];
  const target = Array.isArray(byTarget) ? byTarget : [];
  if (subject.length === 0 && target.length === 0) return null;
  return (
    <Section title="Claim charts">
      <div className="flex flex-col gap-3">
        {subject.length > 0 && (
          <ul aria-label="Charted against" className={CHART_LIST}>
            {subject.map((g) => (
              <li key={g.target} className={CHART_ROW}>
                <Link to={databasePageUrl(databaseId, { mapping: number, target: g.target })} className="min-w-0 truncate" title={`vs ${label(g.target)}`}>
                  vs {label(g.target)}
                </Link>{" "}
                <span className="ml-auto shrink-0 text-xs text-muted-foreground">{bestScore(g.claims) ?? ""}</span>
              </li>
            ))}
          </ul>
        )}
        {target.length > 0 && (
          <ul aria-label="Charted by" className={CHART_LIST}>
            {target.map((g) => (
              <li key={g.patent} className={CHART_ROW}>
                <Link to={databasePageUrl(databaseId, { mapping: g.patent, target: g.target })} className="font-mono">
                  {g.patent}
                </Link>{" "}
                <span className="ml-auto shrink-0 text-xs text-muted-foreground">{bestScore(g.claims) ?? ""}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Section>
  );
}

/** The patents a database's dataset lists, as its index loads. */
function HeldPatents({ database, store, onIds }: { database: string; store: ColumnStore; onIds(ids: string[]): void }) {
  const { key, stamp } = useDatasetIndex(database, "patent", store);
  useEffect(() => onIds(store.visibleIndex(key)), [store, key, stamp, onIds]);
  return null;
}

/** Charts this patent's claims against a product or another patent of the database. */
function NewChart({ databaseId, number }: { databaseId: string; number: string }) {
  const navigate = useNavigate();
  const store = installedColumnStore();
  const products = useCloudQuery<Product[] | null>("products:getManyByDatabase", { database: databaseId });
  const [patents, setPatents] = useState<string[]>([]);
  const [target, setTarget] = useState("");
  const onIds = useCallback((ids: string[]) => setPatents(ids.filter((id) => id.toUpperCase() !== number.toUpperCase())), [number]);
  const choices = [...(Array.isArray(products) ? products : []).map((p) => ({ id: p._id, label: p.name || "Untitled product" })), ...patents.map((id) => ({ id, label: id }))];
  const chosen = choices.some((c) => c.id === target) ? target : (choices[0]?.id ?? "");
  return (
    <Section title="New claim chart">
      {store && <HeldPatents database={databaseId} store={store} onIds={onIds} />}
      {choices.length === 0 ? (
        <p className="m-0 text-sm text-muted-foreground">Add a product or another patent to this database to chart these claims against it.</p>
      ) : (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            navigate(databasePageUrl(databaseId, { mapping: number, target: chosen }, { claim: "1" }));
          }}
          className="flex min-w-0 flex-wrap gap-2"
        >
          <select aria-label="Chart against" value={chosen} onChange={(e) => setTarget(e.currentTarget.value)} className="h-8 max-w-full min-w-48 truncate rounded-md border border-input bg-background px-2 text-sm">
            {choices.map((c) => (
              <option key={c.id} value={c.id}>
                {c.label}
              </option>
            ))}
          </select>
          <Button type="submit" variant="primary">
            Open claim chart
          </Button>
        </form>
      )}
    </Section>
  );
}

/** A patent's document fetched afresh, then its page; a patent without a document shows an empty page. */
function PatentDocumentPage({ id: number, databaseId, held }: HeldPageProps) {
  const loaded = usePatentDocument(usePlatform().config.patentDocumentsBaseUrl, number, "[patent] document");
  return <RecordStates loaded={loaded} texts={{ failed: claimsLoadFailure(number) }} page={(document) => <PatentPage number={number} document={document ?? {}} databaseId={databaseId} held={held} />} />;
}

/** The patent's record page inside a database. */
export const PatentRecordView = heldRecordView("patent", PatentDocumentPage, (id) => id.toUpperCase());
