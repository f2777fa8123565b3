import { useEffect, useMemo, useState } from "react";
import { useSearchParams } from "react-router";
import { usePublishPageContext } from "../agents/pageContext";
import { useQueryCall } from "../local/hooks";
import { usePlatform } from "../platform";
import { canonicalPublicationNumber, standardDesignation, standardLabel, standardPath, standardVersion } from "../records";
import { cellText } from "../workspace/tableRows";
import { ChevronRight, Copy, Link2, Quote } from "lucide-react";
import { Badge, Button, Spinner, Table, TableBody, TableCell, TableHead, TableHeader, TableRow, cn } from "../ui";
import { Sentences, textOf, useCitationTargetStore, useCopy, useRecord, type CitationTarget } from "./common";
import { heldRecordView, RecordStates } from "./frame";
import { Facts, Identifier, RecordArticle, RecordHeader, RecordTitle, Section } from "./layout";

type Row = Record<string, unknown>;

/** How many declared patents show before the list folds. */
export const SHOWN_PATENTS = 10;

/** One entry of a standard's clause index. */
export interface ClauseEntry {
  clause: string;
  heading?: string;
  pageFrom?: number;
  pageTo?: number;
}

/** A clause as `standards.getClause` answers it. */
interface ClauseText extends ClauseEntry {
  text?: string;
}

/** A related version: the standard replacing this one or replaced by it, and whether the corpus inferred it. */
interface Relation {
  standard: string;
  relation: "superseded_by" | "supersedes";
  label?: string;
  inferred?: boolean;
}

/** A patent declared against the standard: as declared, and the publication it resolved to in the patent corpus. */
interface DeclaredPatent {
  declared: string;
  country?: string;
  publication_number?: string | null;
}

const rowsOf = (value: unknown): Row[] => (Array.isArray(value) ? value.filter((v): v is Row => !!v && typeof v === "object") : []);

/** The clause index a standard record carries; entries without a clause are left out. */
export function clausesOf(value: unknown): ClauseEntry[] {
  return rowsOf(value)
    .filter((r) => typeof r.clause === "string" && r.clause !== "")
    .map((r) => ({ clause: r.clause as string, heading: textOf(r.heading) || undefined, pageFrom: finite(r.pageFrom), pageTo: finite(r.pageTo) }));
}

const finite = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

function relationsOf(value: unknown): Relation[] {
  return rowsOf(value).filter((r): r is Row & Relation => typeof r.standard === "string" && (r.relation === "superseded_by" || r.relation === "supersedes"));
}

function declaredOf(value: unknown): DeclaredPatent[] {
  return (Array.isArray(value) ? value : []).flatMap((v): DeclaredPatent[] => {
    if (typeof v === "string") return v.trim() === "" ? [] : [{ declared: v.trim() }];
    if (!v || typeof v !== "object") return [];
    const r = v as Row;
    const declared = textOf(r.declared) || textOf(r.number);
    return declared === "" ? [] : [{ declared, country: textOf(r.country) || undefined, publication_number: textOf(r.publication_number) || null }];
  });
}

/** "clause:5.2|Scope" names clause 5.2 with its heading; anything else names no clause. */
export function parseClauseCite(value: string | null): { clause: string; heading?: string } | null {
  if (value === null || !value.startsWith("clause:")) return null;
  const rest = value.slice("clause:".length);
  const bar = rest.indexOf("|");
  const clause = (bar < 0 ? rest : rest.slice(0, bar)).trim();
  const heading = bar < 0 ? "" : rest.slice(bar + 1).trim();
  return clause === "" ? null : heading === "" ? { clause } : { clause, heading };
}

function aboutText(standard: Row, clauses: readonly ClauseEntry[]): string | null {
  if (standard.text_error === true || (typeof standard.text_error === "string" && standard.text_error !== "")) return "The document could not be read.";
  if (standard.has_full_text !== true) return "Catalogue metadata only.";
  return clauses.length === 0 ? "Held as one text." : null;
}

export interface StandardPageProps {
  id: string;
  databaseId?: string | null;
  held?: boolean;
  /** Opened outside any database, where a failed load can be tried again. */
  standalone?: boolean;
}

const STANDARD_MISSING = { text: "Standard not found.", description: "The corpus has no standard with this id." };

/** A standard of the corpus: loaded by its id, then shown. */
export function StandardPage({ id, databaseId = null, held = false, standalone = false }: StandardPageProps) {
  const loaded = useRecord("standards:get", id);
  const texts = { failed: standalone ? "Failed to load standard" : "Could not load this standard.", missing: STANDARD_MISSING };
  return <RecordStates loaded={loaded} texts={texts} page={(standard) => standard && <StandardView id={id} standard={standard} databaseId={databaseId} held={held} />} />;
}

function StandardView({ id, standard, databaseId, held }: { id: string; standard: Row; databaseId: string | null; held: boolean }) {
  const platform = usePlatform();
  const copy = useCopy();
  const [params] = useSearchParams();
  const cited = useMemo(() => parseClauseCite(params.get("cite")), [params]);
  const label = standardLabel({ ...standard, standard_id: id });
  const designation = standardDesignation(id, standard.designation);
  const version = standardVersion(standard);
  const clauses = useMemo(() => clausesOf(standard.clauses), [standard]);
  const relations = relationsOf(standard.relations);
  const superseded = relations.some((r) => r.relation === "superseded_by") || standard.status === "superseded";
  const path = standardPath(id);
  const [citing, setCiting] = useState(false);

  usePublishPageContext({ kind: "standard", database: databaseId, standard: id, held, title: label, ...(cited ? { clause: cited.clause } : {}) });

  const facts: [string, string][] = (
    [
      ["Organization", cellText(standard.organization ?? "")],
      ["Work Item", cellText(standard.work_item ?? "")],
      ["Effective Date", cellText(standard.effective_date ?? "")],
      ["Withdrawn Date", cellText(standard.withdrawn_date ?? "")],
    ] as [string, string][]
  ).filter(([, v]) => v !== "");
  const about = aboutText(standard, clauses);
  const title = textOf(standard.title);
  const pick = (target: CitationTarget) => {
    useCitationTargetStore.setState({ target });
    setCiting(false);
  };

  return (
    <RecordArticle data-standard={id}>
      <RecordHeader
        identifiers={
          <>
            <Badge>Standard</Badge>
            <Identifier>{designation}</Identifier>
            {version !== "" && <span>{version}</span>}
            {superseded && <Badge variant="warning">Superseded</Badge>}
          </>
        }
        title={<RecordTitle>{label}</RecordTitle>}
        actions={
          <>
            {path !== null && (
              <Button size="sm" onClick={() => copy(`${platform.config.webAppOrigin}${path}`, "Error copying link")}>
                <Link2 aria-hidden />
                Copy link
              </Button>
            )}
            <Button size="sm" onClick={() => copy(designation, "Error copying designation")}>
              <Copy aria-hidden />
              Copy designation
            </Button>
            <Button size="sm" variant={citing ? "primary" : "secondary"} aria-pressed={citing} onClick={() => setCiting((c) => !c)}>
              <Quote aria-hidden />
              Cite a clause or a sentence of the standard
            </Button>
          </>
        }
      >
        {title !== "" && (
          <p dir="auto" className="m-0 text-lg break-words text-muted-foreground">
            {title}
          </p>
        )}
      </RecordHeader>
      {facts.length > 0 && <Facts label="Facts" facts={facts} />}
      {about !== null && (
        <Section title="About this record">
          <p className="m-0 text-muted-foreground">{about}</p>
        </Section>
      )}
      {clauses.length > 0 && <Clauses id={id} clauses={clauses} cited={cited} citing={citing} onPick={pick} />}
      {relations.length > 0 && <Versions relations={relations} />}
      <DeclaredPatents patents={declaredOf(standard.patents)} />
    </RecordArticle>
  );
}

function Clauses({ id, clauses, cited, citing, onPick }: { id: string; clauses: ClauseEntry[]; cited: { clause: string } | null; citing: boolean; onPick(target: CitationTarget): void }) {
  const query = useQueryCall();
  const [open, setOpen] = useState<string | null>(cited?.clause ?? null);
  const [texts, setTexts] = useState<Record<string, ClauseText | "failed">>({});
  useEffect(() => setOpen(cited?.clause ?? null), [cited?.clause]);
  useEffect(() => {
    if (open === null || texts[open] !== undefined) return;
    let live = true;
    query("standards:getClause", { id, clause: open }).then(
      (value) => live && setTexts((t) => ({ ...t, [open]: value && typeof value === "object" ? (value as ClauseText) : "failed" })),
      (error) => {
        console.warn("[record] standards:getClause failed", error);
        if (live) setTexts((t) => ({ ...t, [open]: "failed" }));
      },
    );
    return () => void (live = false);
  }, [query, id, open, texts]);
  // The cited clause comes into view once it is on the page.
  useEffect(() => {
    if (!cited) return;
    Array.from(document.querySelectorAll<HTMLElement>("[data-clause]"))
      .find((e) => e.dataset.clause === cited.clause)
      ?.scrollIntoView?.({ block: "center" });
  }, [cited]);

  const target = (entry: ClauseEntry, quote?: string): CitationTarget => ({
    type: "standard-clause",
    standard: id,
    clause: entry.clause,
    ...(entry.heading ? { heading: entry.heading } : {}),
    ...(quote ? { quote } : {}),
    ...(entry.pageFrom !== undefined ? { pageFrom: entry.pageFrom } : {}),
    ...(entry.pageTo !== undefined ? { pageTo: entry.pageTo } : {}),
  });
  return (
    <Section title="Clauses">
      <ol className="m-0 flex list-none flex-col divide-y divide-border overflow-hidden rounded-lg border border-border p-0">
        {clauses.map((entry) => {
          const marked = cited?.clause === entry.clause;
          const name = entry.heading ? `${entry.clause} ${entry.heading}` : entry.clause;
          const text = texts[entry.clause];
          const expanded = open === entry.clause;
          return (
            <li key={entry.clause} data-clause={entry.clause} data-highlighted={marked ? "true" : undefined} className={cn("min-w-0", marked && "marked rounded-none")}>
              <button
                type="button"
                aria-expanded={expanded}
                title={name}
                onClick={() => (citing ? onPick(target(entry)) : setOpen(expanded ? null : entry.clause))}
                className={cn("flex h-10 w-full min-w-0 items-center gap-2 px-3 text-start text-sm hover:bg-accent", citing && "underline decoration-link decoration-dotted underline-offset-4")}
              >
                <ChevronRight aria-hidden className={cn("size-4 shrink-0 text-muted-foreground transition-transform", expanded && "rotate-90")} />
                <span className="shrink-0 font-mono text-xs text-muted-foreground">{entry.clause}</span>
                {entry.heading && (
                  <>
                    {" "}
                    <span dir="auto" className="min-w-0 truncate">
                      {entry.heading}
                    </span>
                  </>
                )}
              </button>
              {expanded &&
                (text === undefined ? (
                  <div aria-busy="true" className="flex items-center gap-2 px-9 pb-3 text-sm text-muted-foreground">
                    <Spinner />
                  </div>
                ) : text === "failed" ? (
                  <p role="alert" className="m-0 px-9 pb-3 text-sm text-destructive">
                    Could not load this clause.
                  </p>
                ) : (
                  <p dir="auto" className="m-0 max-w-[72ch] px-9 pb-4 text-base leading-relaxed">
                    <Sentences text={textOf(text.text)} citing={citing} onPick={(sentence) => onPick(target(entry, sentence))} />
                  </p>
                ))}
            </li>
          );
        })}
      </ol>
    </Section>
  );
}

function Versions({ relations }: { relations: Relation[] }) {
  const groups: [string, Relation[]][] = [
    ["Superseded by", relations.filter((r) => r.relation === "superseded_by")],
    ["Supersedes", relations.filter((r) => r.relation === "supersedes")],
  ];
  return (
    <Section title="Versions">
      {groups
        .filter(([, list]) => list.length > 0)
        .map(([name, list]) => (
          <div key={name} role="group" aria-label={name}>
            <h3 className="mt-0 mb-2 text-sm font-medium text-muted-foreground">{name}</h3>
            <ul className="m-0 mb-3 flex list-none flex-col gap-1 p-0">
              {list.map((r) => (
                <li key={r.standard} className="flex min-w-0 items-center gap-2 text-sm">
                  <span dir="auto" className="min-w-0 truncate">
                    {textOf(r.label) || standardDesignation(r.standard)}
                  </span>
                  {r.inferred && <Badge> Inferred</Badge>}
                </li>
              ))}
            </ul>
          </div>
        ))}
      {relations.some((r) => r.inferred) && <p className="m-0 text-sm text-muted-foreground">Derived from the corpus. The publisher does not state these relations.</p>}
    </Section>
  );
}

function DeclaredPatents({ patents }: { patents: DeclaredPatent[] }) {
  const [all, setAll] = useState(false);
  if (patents.length === 0) return null;
  const shown = all ? patents : patents.slice(0, SHOWN_PATENTS);
  const more = patents.length - SHOWN_PATENTS;
  return (
    <Section title="Declared patents">
      {patents.every((p) => !p.publication_number) && <p className="mt-0 mb-3 text-sm text-muted-foreground">No declared patent resolved to a publication in the patent corpus.</p>}
      <Table wrapperClassName="rounded-lg border border-border">
        <TableHeader>
          <TableRow>
            <TableHead>Patent</TableHead>
            <TableHead>Declared as</TableHead>
            <TableHead>Country</TableHead>
            <TableHead>In corpus</TableHead>
          </TableRow>
        </TableHeader>
        <TableBody>
          {shown.map((p, i) => (
            <TableRow key={i} className="last:[&>td]:border-b-0">
              <TableCell className="font-mono text-xs">{canonicalPublicationNumber(p.publication_number || p.declared)}</TableCell>
              <TableCell className="truncate">{p.declared}</TableCell>
              <TableCell>{p.country ?? ""}</TableCell>
              <TableCell>{p.publication_number ? <Badge variant="success">In corpus</Badge> : <Badge>Not in corpus</Badge>}</TableCell>
            </TableRow>
          ))}
        </TableBody>
      </Table>
      {more > 0 && (
        <Button variant="link" size="sm" className="mt-2" onClick={() => setAll((a) => !a)}>
          {all ? "Show fewer declared patents" : `Show ${more} more declared patent${more === 1 ? "" : "s"}`}
        </Button>
      )}
    </Section>
  );
}

/** The standard's record page inside a database. */
export const StandardRecordView = heldRecordView("standard", StandardPage);

/** The standalone standard page. */
export const StandaloneStandardPage = ({ id }: { id: string }) => <StandardPage id={id} standalone />;
