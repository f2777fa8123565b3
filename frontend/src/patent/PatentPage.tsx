import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { Link, useNavigate, useSearchParams } from "react-router";
import { usePublishPageContext } from "../agents/pageContext";
import type { ColumnStore } from "../columnar";
import { useCloudQuery } from "../local/hooks";
import { databasePageUrl } from "../navigation/urls";
import { fetchPatentDocument, type PatentDocumentAnswer } from "../navigation/patentDocument";
import { usePlatform } from "../platform";
import { canonicalPublicationNumber, patentImageUrl, recordSeverity, targetLabel, hasKindShape, type GlobalKind, type RecordKind } from "../records";
import { installedColumnStore, useDatasetIndex } from "../workspace/datasets";
import type { RecordViewProps } from "../workspace/pageViews";
import { isTyping } from "../workspace/undo";
import { citeContext, citeKey, parseCite, type Cite } from "./cite";
import { blockKey, claimsLoadFailure, paragraphNumber, readPatentText, type DescriptionParagraph, type PatentFigure, type PatentText } from "./document";
import { FigureThumbnail, FigureViewer, patentSigns } from "./figures";
import { outsideViewers } from "./viewers";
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
  const mark = (key: string) => ({ "data-cite": key, "data-highlighted": lit(key) ? "true" : undefined, style: lit(key) ? { background: "#fff3b0" } : undefined });
  const shown = expanded ? text.description : text.description.slice(0, SHOWN_BLOCKS);

  return (
    <article data-patent={number} style={{ padding: 24, maxWidth: 900 }}>
      <header>
        <h1 style={{ fontWeight: 500 }}>{text.title === "" ? number : `${number}: ${text.title}`}</h1>
        <nav aria-label="Outside viewers" style={{ display: "flex", gap: 12 }}>
          {outsideViewers(canonical).map((viewer) => (
            <button key={viewer.label} type="button" onClick={() => void platform.openExternal(viewer.url)}>
              {viewer.label}
            </button>
          ))}
        </nav>
      </header>
      {text.abstract.length > 0 && (
        <Section title="Abstract">
          {text.abstract.map((p, i) => (
            <p key={i}>{p}</p>
          ))}
        </Section>
      )}
      {text.claimSets
        .filter((set) => set.claims.length > 0)
        .map((set, i, sets) => (
          <Section key={i} title={set.language && sets.length > 1 ? `${set.heading ?? "Claims"} (${set.language.toUpperCase()})` : (set.heading ?? "Claims")} lang={set.language}>
            <ol style={{ listStyle: "none", padding: 0 }}>
              {set.claims.map((claim) => (
                <li key={claim.number} {...(i === 0 ? mark(`claim:${claim.number}`) : {})}>
                  <strong>{claim.number}.</strong> {claim.text}
                </li>
              ))}
            </ol>
          </Section>
        ))}
      {text.description.length > 0 && (
        <Section title="Description">
          {shown.map((block, i) => {
            if (block.type === "heading") return <h3 key={i}>{block.text}</h3>;
            const number = paragraphNumber(block.num);
            const key = blockKey(block);
            return (
              <p key={i} {...(key ? mark(key) : {})} data-node={block.id && number !== undefined ? block.id : undefined}>
                {block.num !== undefined && <span style={{ color: "#888" }}>[{block.num}] </span>}
                {block.text}
              </p>
            );
          })}
          {!expanded && text.description.length > SHOWN_BLOCKS && (
            <button type="button" onClick={() => setFullText(true)}>
              Full text
            </button>
          )}
        </Section>
      )}
      {text.figures.length > 0 && (
        <Section title="Figures">
          <div style={{ display: "flex", flexWrap: "wrap", gap: 12 }}>
            {text.figures.map((f) => {
              const src = patentImageUrl(platform.config.patentDocumentsBaseUrl, canonical, f.file);
              return (
                <button key={f.id} type="button" {...mark(`figure:${f.id}`)} onClick={() => setFigure(f)} aria-label={figureLabel(f)}>
                  <FigureThumbnail url={src} label={figureLabel(f)} />
                  <div>{figureLabel(f)}</div>
                </button>
              );
            })}
          </div>
        </Section>
      )}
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
    </article>
  );
}

const figureLabel = (f: PatentFigure) => (f.num ? `Fig. ${f.num}` : f.id);


// A file of the patent is one of its figures' files.
function fileCite(text: PatentText, cite: Extract<Cite, { kind: "file" }>): string | null {
  const found = text.figures.find((f) => f.file === cite.file);
  return found ? `figure:${found.id}` : null;
}

function Section({ title, children, lang }: { title: string; children: ReactNode; lang?: string }) {
  return (
    <section aria-label={title} lang={lang}>
      <h2 style={{ fontWeight: 500, fontSize: 18 }}>{title}</h2>
      {children}
    </section>
  );
}

const bestScore = (claims: MappingClaim[] | undefined) => recordSeverity((claims ?? []).map((c) => c.value ?? {}));

/** The charts of this patent against its targets, and of other patents against it. */
function Mappings({ databaseId, number }: { databaseId: string; number: string }) {
  const bySubject = useCloudQuery<MappingGroup[] | null>("mappings:getManyBySubject", { database: databaseId, patent: number });
  const byTarget = useCloudQuery<MappingGroup[] | null>("mappings:getManyByTarget", { database: databaseId, target: number });
  const products = useCloudQuery<Product[] | null>("products:getManyByDatabase", { database: databaseId });
  const names = new Map((Array.isArray(products) ? products : []).map((p) => [p._id, p.name ?? ""]));
  const kindOf = (id: string): RecordKind => (names.has(id) ? "product" : hasKindShape("patent", id) ? "patent" : hasKindShape("paper", id) ? "paper" : hasKindShape("standard", id) ? "standard" : "product");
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
      {subject.length > 0 && (
        <ul aria-label="Charted against">
          {subject.map((g) => (
            <li key={g.target}>
              <Link to={databasePageUrl(databaseId, { mapping: number, target: g.target })}>vs {label(g.target)}</Link> {bestScore(g.claims) ?? ""}
            </li>
          ))}
        </ul>
      )}
      {target.length > 0 && (
        <ul aria-label="Charted by">
          {target.map((g) => (
            <li key={g.patent}>
              <Link to={databasePageUrl(databaseId, { mapping: g.patent, target: g.target })}>{g.patent}</Link> {bestScore(g.claims) ?? ""}
            </li>
          ))}
        </ul>
      )}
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
        <p>Add a product or another patent to this database to chart these claims against it.</p>
      ) : (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            navigate(databasePageUrl(databaseId, { mapping: number, target: chosen }, { claim: "1" }));
          }}
          className="flex gap-2"
        >
          <select aria-label="Chart against" value={chosen} onChange={(e) => setTarget(e.currentTarget.value)}>
            {choices.map((c) => (
              <option key={c.id} value={c.id}>
                {c.label}
              </option>
            ))}
          </select>
          <button type="submit">Open claim chart</button>
        </form>
      )}
    </Section>
  );
}

/** Reports whether a database's dataset of a kind lists a record, as its index loads. */
export function HeldProbe({ database, kind, id, store, onHeld }: { database: string; kind: GlobalKind; id: string; store: ColumnStore; onHeld(held: boolean): void }) {
  const { key, stamp } = useDatasetIndex(database, kind, store);
  useEffect(() => onHeld(store.visibleIndex(key).includes(id)), [store, key, stamp, id, onHeld]);
  return null;
}

type Loaded = { number: string; answer?: PatentDocumentAnswer; failed?: boolean };

/** The patent's record page inside a database: the document fetched afresh, then the page. */
export function PatentRecordView({ databaseId, id }: RecordViewProps) {
  const platform = usePlatform();
  const number = id.toUpperCase();
  const [attempt, setAttempt] = useState(0);
  const [loaded, setLoaded] = useState<Loaded>({ number: "" });
  const [held, setHeld] = useState(false);
  const store = installedColumnStore();
  useEffect(() => {
    let live = true;
    fetchPatentDocument(platform.config.patentDocumentsBaseUrl, canonicalPublicationNumber(number)).then(
      (answer) => live && setLoaded({ number, answer }),
      (error) => {
        console.warn("[patent] document failed", error);
        if (live) setLoaded({ number, failed: true });
      },
    );
    return () => void (live = false);
  }, [platform, number, attempt]);
  const onHeld = useCallback((h: boolean) => setHeld(h), []);
  const probe = store ? <HeldProbe database={databaseId} kind="patent" id={number} store={store} onHeld={onHeld} /> : null;
  if (loaded.number !== number) return <div aria-busy="true">{probe}</div>;
  if (loaded.failed)
    return (
      <div role="alert" style={{ padding: 24 }}>
        {probe}
        <p>{claimsLoadFailure(number)}</p>
        <button type="button" onClick={() => (setLoaded({ number: "" }), setAttempt((a) => a + 1))}>
          Try again
        </button>
      </div>
    );
  const document = loaded.answer?.status === "found" ? loaded.answer.document : {};
  return (
    <>
      {probe}
      <PatentPage number={number} document={document} databaseId={databaseId} held={held} />
    </>
  );
}
