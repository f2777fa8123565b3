import type { Editor, Extensions, JSONContent } from "@tiptap/core";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useSingleFlight } from "../actions/singleFlight";
import { ChevronDown, History, Link2, Trash2, TriangleAlert } from "lucide-react";
import { Badge, Button, Card, CardBody, ErrorState, Menu, MenuContent, MenuItem, MenuTrigger, Spinner, cn } from "../ui";
import { chartGrid } from "./chartGrid";
import { usePublishPageContext } from "../agents/pageContext";
import { DocumentEditor } from "../documents/DocumentEditor";
import { mappingExtensions } from "../documents/schema";
import { freshStep } from "../library/deletes";
import { useCloudQuery, useMutationCall, useQueryCall } from "../local/hooks";
import { databasePageUrl } from "../navigation/urls";
import { InsertMenu, slashMenu, type InsertItem, type InsertMenuOpen } from "../notes/InsertMenu";
import { UPLOAD_ITEMS, uploadMedia, useFileChooser, type UploadKind } from "../notes/uploads";
import { VersionHistory } from "../notes/VersionHistory";
import { useNotifier } from "../notify";
import { usePlatform } from "../platform";
import type { MatchedLabel } from "../recogniser/matching";
import { canonicalPublicationNumber, fallbackLabel, kindOfId, patentImageUrl, severity, type RecordKind } from "../records";
import type { MappingViewProps } from "../workspace/pageViews";
import { takeCitationTarget } from "../record-pages/common";
import { clausesOf } from "../record-pages/StandardPage";
import { useUndoRunner } from "../workspace/undo";
import { claimsLoadFailure, loadPatentText, numberedParagraphs, type PatentAnswer, type PatentText } from "./document";
import { figureRegions, patentSigns } from "./figures";
import { citationLabel } from "./mapping/labels";
import { renderPatentReportWord, reportFileName, reportRows, type ChartReport } from "./report";

type Row = Record<string, unknown>;

interface ClaimValue {
  _id: string;
  claim?: number;
  value?: { kind?: string; score?: unknown; claim?: number };
}

interface Choice {
  label: string;
  insert(editor: Editor): void;
}

const kindOf = (id: string, products: ReadonlyMap<string, string>): RecordKind => kindOfId(id, (known) => products.has(known));

const insertMarked = (editor: Editor, text: string, mark: string, attrs: Row) =>
  editor.chain().focus().insertContent([{ type: "text", text, marks: [{ type: mark, attrs }] }, { type: "text", text: " " }]).run();
const insertNode = (editor: Editor, node: JSONContent) => editor.chain().focus().insertContent([node, { type: "text", text: " " }]).run();

/** A product description reference: the block picked on the product's page, else the whole description. */
function productDocAttrs(product: string): Row {
  const picked = takeCitationTarget("product-doc", product);
  return picked ? { product, nodeId: picked.node, label: picked.label } : { product, nodeId: null, label: null };
}

/** A paper reference: the sentence of its title or abstract picked on its page, else the abstract as a whole. */
function citePaper(editor: Editor, paper: string) {
  const picked = takeCitationTarget("paper-abstract", paper);
  insertMarked(editor, picked ? `“${picked.quote}”` : "abstract", "paperRef", { paper, quote: picked?.quote ?? null });
}

const citeStandard = (editor: Editor, standard: string, clause: string | null, heading: string | null, quote: string | null) =>
  insertMarked(editor, citationLabel("standardRef", { standard, clause }), "standardRef", { standard, clause, heading: clause ? heading : null, quote });

/** The standard as a whole, then each clause of its record's index. */
async function clauseChoices(query: (name: string, args: Row) => Promise<unknown>, standard: string): Promise<Choice[]> {
  const record = await query("standards:get", { id: standard }).catch((error) => (console.warn("[mapping] standards:get failed", error), null));
  const clauses = record && typeof record === "object" ? clausesOf((record as Row).clauses) : [];
  return [
    { label: "The standard", insert: (e: Editor) => citeStandard(e, standard, null, null, null) },
    ...clauses.map((c) => ({ label: c.heading ? `${c.clause} ${c.heading}` : c.clause, insert: (e: Editor) => citeStandard(e, standard, c.clause, c.heading ?? null, null) })),
  ];
}

/** Each figure of a patent, followed by its labelled regions: one per reference sign it shows. */
async function figureChoices(patent: string, text: PatentText, imageUrl: (file: string) => string | null): Promise<Choice[]> {
  const signs = patentSigns(text);
  const signList = [...signs.signs.keys()];
  const perFigure = await Promise.all(
    text.figures.map(async (f): Promise<Choice[]> => {
      const name = f.num ? `Fig. ${f.num}` : f.id;
      const attrs = { patent, figureId: f.id, file: f.file, num: f.num ?? null };
      const regions = new Map<string, MatchedLabel>();
      // The cheapest reading of a sign comes first; a sign shown twice is cited once.
      for (const r of await figureRegions(imageUrl(f.file), signList)) if (!regions.has(r.sign)) regions.set(r.sign, r);
      const bySign = [...regions.values()].sort((a, b) => a.sign.localeCompare(b.sign, undefined, { numeric: true }));
      return [
        { label: name, insert: (e: Editor) => insertMarked(e, name, "figureRef", attrs) },
        ...bySign.map((r) => {
          const partName = signs.signs.get(r.sign)?.name;
          const label = `${name} · ${r.sign}${partName ? ` ${partName}` : ""}`;
          return { label, insert: (e: Editor) => insertMarked(e, label, "figureRef", { ...attrs, label: r.sign, box: r.box }) };
        }),
      ];
    }),
  );
  return perFigure.flat();
}

/** What a chart's score reads as: the percentage and its bucket. */
export const scoreText = (score: unknown) => {
  const bucket = severity(score);
  return bucket === null ? "" : `${Math.round((score as number) * 100)}% (${bucket})`;
};

/** The claim chart of one claim of a patent against a target. */
export function MappingView({ databaseId, patent, target, claim: asked, readOnly }: MappingViewProps) {
  const platform = usePlatform();
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const runner = useUndoRunner();
  const number = patent.toUpperCase();
  const [loaded, setLoaded] = useState<{ number: string; answer: PatentAnswer } | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    void loadPatentText(platform.config.patentDocumentsBaseUrl, canonicalPublicationNumber(number)).then((answer) => live && setLoaded({ number, answer }));
    return () => void (live = false);
  }, [platform, number, attempt]);

  const values = useCloudQuery<ClaimValue[] | null>("mappings:getMany", { database: databaseId, patent: number, target });
  const productRows = useCloudQuery<{ _id: string; name?: string }[] | null>("products:getManyByDatabase", { database: databaseId });
  const products = useMemo(() => new Map((Array.isArray(productRows) ? productRows : []).map((p) => [p._id, p.name ?? ""])), [productRows]);
  const targets = target.split("+");
  // The target's label heads its column; read when the grid is drawn, so a product renamed meanwhile shows.
  const targetName = useRef("");
  const targetKind = kindOf(targets[0], products);
  const label = targets.map((id) => (products.get(id)?.trim() ? products.get(id)! : fallbackLabel(kindOf(id, products), id))).join(" + ");
  targetName.current = label;
  const claims = Array.isArray(values) ? values : [];
  const patentText = loaded?.answer.status === "found" ? loaded.answer.patent : null;
  const claimNumbers = patentText?.claims.map((c) => c.number) ?? [];
  const claim = asked ?? claims.find((c) => typeof c.claim === "number")?.claim ?? claimNumbers[0] ?? 1;
  const [shownClaim, setShownClaim] = useState(claim);
  useEffect(() => setShownClaim(claim), [claim]);
  const current = claims.find((c) => c.claim === shownClaim) ?? null;

  const [editor, setEditor] = useState<Editor | null>(null);
  const [menu, setMenu] = useState<InsertMenuOpen>(null);
  const [picker, setPicker] = useState<{ title: string; choices: Promise<Choice[]> } | null>(null);
  const [downloads, setDownloads] = useState(false);
  const [history, setHistory] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const extensions = useMemo<Extensions>(() => [...mappingExtensions(), slashMenu(() => setMenu("caret")), chartGrid(() => targetName.current)], []);

  usePublishPageContext({ kind: "chart", database: databaseId, patent: number, target, object: targetKind, title: label, claim: shownClaim });

  const onFile = useCallback(
    async (kind: UploadKind, file: File) => {
      if (!editor) return;
      try {
        const stored = await uploadMedia(databaseId, kind, file);
        const type = kind === "file" ? "pdfRef" : "imageRef";
        insertNode(editor, { type, attrs: { key: kind === "stl" ? (stored.preview?.key ?? stored.key) : stored.key, title: stored.name } });
      } catch (error) {
        console.warn("[mapping] upload failed", error);
        notifier.error({ id: `upload-${Date.now()}`, title: file.name ? `Could not upload ${file.name}` : "Upload failed" });
      }
    },
    [editor, databaseId, notifier],
  );
  const chooser = useFileChooser((kind, file) => void onFile(kind, file));

  const filesOf = (kind: "pdf" | "image" | "screenshot", node: string) => ({
    section: "Citations",
    label: `Cite ${kind === "pdf" ? "PDF" : kind}`,
    run: () =>
      setPicker({
        title: `Cite ${kind === "pdf" ? "PDF" : kind}`,
        choices: (async () => {
          const answer = await queryFiles(kind);
          return answer.map((f) => ({ label: f.name ?? f.key, insert: (e: Editor) => insertNode(e, { type: node, attrs: { key: f.key, title: f.name ?? null } }) }));
        })(),
      }),
  });
  const query = useQueryCall();
  const queryFiles = async (kind: string) => {
    const answer = (await query("files:getManyByDatabase", { database: databaseId, kind })) as { key: string; name?: string }[] | { page?: unknown } | null;
    const list = Array.isArray(answer) ? answer : Array.isArray((answer as Row | null)?.page) ? ((answer as Row).page as { key: string; name?: string }[]) : [];
    return list.filter((f) => typeof f?.key === "string");
  };
  const patentChoices = (id: string, what: "claim" | "description" | "figure"): Promise<Choice[]> =>
    loadPatentText(platform.config.patentDocumentsBaseUrl, canonicalPublicationNumber(id)).then((answer) => {
      if (answer.status !== "found") throw new Error(claimsLoadFailure(id));
      const text = answer.patent;
      if (what === "claim") return text.claims.map((c) => ({ label: `Claim ${c.number}`, insert: (e: Editor) => insertMarked(e, `${id} claim ${c.number}`, "claimRef", { patent: id, claim: c.number, text: c.text }) }));
      if (what === "description")
        return numberedParagraphs(text).map((p) => ({ label: `[${p.num}] ${p.text.slice(0, 80)}`, insert: (e: Editor) => insertMarked(e, `${id} [${p.num}]`, "descriptionRef", { patent: id, paragraph: p.num, text: p.text }) }));
      return figureChoices(id, text, (file) => patentImageUrl(platform.config.patentDocumentsBaseUrl, canonicalPublicationNumber(id), file));
    });
  const pick = (title: string, choices: () => Promise<Choice[]>): InsertItem => ({ section: "Citations", label: title, run: () => setPicker({ title, choices: choices() }) });

  const items: InsertItem[] = [
    ...(targetKind === "paper" ? [{ section: "Citations", label: "Cite abstract", run: (e: Editor) => citePaper(e, target) }] : []),
    filesOf("pdf", "pdfRef"),
    filesOf("image", "imageRef"),
    filesOf("screenshot", "screenshotRef"),
    ...(targetKind === "patent"
      ? targets.flatMap((id) => [pick(`Cite ${id} claim`, () => patentChoices(id, "claim")), pick(`Cite ${id} description`, () => patentChoices(id, "description")), pick(`Cite ${id} figure`, () => patentChoices(id, "figure"))])
      : []),
    ...(targetKind === "product" ? [{ section: "Citations", label: "Cite product description", run: (e: Editor) => void insertNode(e, { type: "docRef", attrs: productDocAttrs(target) }) }] : []),
    ...(targetKind === "standard"
      ? [
          {
            section: "Citations",
            label: "Cite clause",
            run: (e: Editor) => {
              // A clause or sentence picked on the standard's page is cited at once; otherwise the user chooses one.
              const picked = takeCitationTarget("standard-clause", target);
              if (picked) citeStandard(e, target, picked.clause, picked.heading ?? null, picked.quote ?? null);
              else setPicker({ title: "Cite clause", choices: clauseChoices(query, target) });
            },
          },
        ]
      : []),
    pick("Cite other mapping", async () =>
      claims.filter((c) => c.claim !== shownClaim).map((c) => ({ label: `Claim ${c.claim}`, insert: (e: Editor) => insertMarked(e, `claim ${c.claim}`, "mappingRef", { mapping: c._id, rowId: null, label: `${number} claim ${c.claim}` }) })),
    ),
    ...UPLOAD_ITEMS.map((u) => ({ section: "Uploads", label: u.label, run: () => chooser.choose(u.kind) })),
  ];

  const heading = `${number} / Claim ${shownClaim} vs ${label}`;
  const report = (): ChartReport => ({ title: heading, score: current && severity(current.value?.score) ? `Claim ${shownClaim} score: ${scoreText(current.value?.score)}` : undefined, rows: editor ? reportRows(editor.getJSON()) : [] });
  const download = async (kind: "docx" | "pdf") => {
    setDownloads(false);
    try {
      const made = report();
      const data = kind === "docx" ? await renderPatentReportWord(made) : await (await import("./pdf-document")).renderPatentReportPdf(made);
      await platform.saveFile({ defaultFileName: reportFileName(heading, kind), data, mimeType: kind === "docx" ? "application/vnd.openxmlformats-officedocument.wordprocessingml.document" : "application/pdf" });
    } catch (error) {
      console.warn("[mapping] download failed", error);
      notifier.error({ id: `download-${kind}`, title: kind === "docx" ? "Error downloading Word" : "Error downloading PDF" });
    }
  };
  const copyLink = async () => {
    try {
      await navigator.clipboard.writeText(new URL(databasePageUrl(databaseId, { mapping: number, target }, { claim: String(shownClaim) }), platform.config.webAppOrigin).toString());
      notifier.show({ id: "copy-link", title: "Link copied", duration: 3_000 });
    } catch {
      notifier.error({ id: "copy-link", title: "Error copying link" });
    }
  };
  const remove = async () => {
    setConfirming(false);
    if (!current) return;
    const step = freshStep();
    const n = shownClaim;
    try {
      await mutate("mappings:remove", { database: databaseId, id: current._id, patent: number, target, claim: n, step });
    } catch (error) {
      notifier.error({ id: `delete-mapping-${n}`, title: "Failed to delete mapping", description: error instanceof Error ? error.message : undefined });
      return;
    }
    const undo = () => (runner ? runner.run("undo", step) : mutate("operations:undo", { database: databaseId, expected: step }));
    notifier.show({ id: `delete-mapping-${n}`, title: `Deleted the mapping for claim ${n}`, action: { label: "Undo", onClick: () => void undo() }, duration: 10_000 });
  };

  // A claim's chart starts as an empty document under its claim row, one undo step.
  const [start, starting] = useSingleFlight(async () => {
    const dependsOn = patentText?.claims.find((c) => c.number === shownClaim)?.dependsOn ?? [];
    try {
      await mutate("mappings:insert", { database: databaseId, patent: number, kind: targetKind, target, claims: [{ number: shownClaim, dependsOn }], step: freshStep() });
    } catch (error) {
      notifier.error({ id: `start-mapping-${shownClaim}`, title: "Failed to create mapping", description: error instanceof Error ? error.message : undefined });
    }
  });

  const score = current?.value?.score;
  const bucket = severity(score);
  return (
    <article className="mx-auto flex w-full min-w-0 max-w-7xl flex-col gap-4 px-8 pt-6 pb-16">
      <header className="flex min-w-0 flex-col gap-3 border-b border-border pb-4">
        <div className="flex min-w-0 flex-wrap items-center gap-2 text-sm text-muted-foreground">
          <Badge>Claim chart</Badge>
          {current !== null && (
            <span className="inline-flex items-center gap-1.5">
              <span>Claim {shownClaim} score</span>{" "}
              <strong data-testid="claim-score" className={cn("font-semibold", bucket === null ? "text-muted-foreground" : "text-foreground")}>
                {scoreText(score) || "—"}
              </strong>
            </span>
          )}
        </div>
        <h2 dir="auto" title={heading} className="m-0 min-w-0 text-xl leading-snug font-semibold break-words">
          {heading}
        </h2>
        {claimNumbers.length > 1 && (
          <nav aria-label="Claims" className="flex flex-wrap gap-1">
            {claimNumbers.map((n) => (
              <button
                key={n}
                type="button"
                aria-pressed={n === shownClaim}
                onClick={() => setShownClaim(n)}
                className="inline-flex h-7 min-w-7 items-center justify-center rounded-md border border-border px-2 text-xs font-medium tabular-nums hover:bg-accent aria-pressed:border-transparent aria-pressed:bg-primary aria-pressed:text-primary-foreground"
              >
                {n}
              </button>
            ))}
          </nav>
        )}
      </header>
      {loaded?.number === number && loaded.answer.status === "failed" && (
        // The chart stays readable; only what needs the patent's claims waits for another try.
        <div role="alert" className="flex flex-wrap items-center gap-3 rounded-md border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm">
          <TriangleAlert aria-hidden className="size-4 shrink-0 text-destructive" />
          <p className="m-0 min-w-0 flex-1">{loaded.answer.error}</p>
          <Button size="sm" onClick={() => (setLoaded(null), setAttempt((a) => a + 1))}>
            Try again
          </Button>
        </div>
      )}
      {values === undefined ? (
        <div aria-busy="true" className="flex items-center gap-2 py-8 text-sm text-muted-foreground">
          <Spinner />
        </div>
      ) : current === null ? (
        <div className="mx-auto flex max-w-md flex-col items-center gap-2 px-6 py-12 text-center">
          <p className="m-0 text-base font-semibold">No mapping yet.</p>
          {!readOnly && (
            <>
              <p className="m-0 text-sm text-muted-foreground">Chart each element of the claim against {label}, with the passages that show it.</p>
              <Button variant="primary" className="mt-2" disabled={starting} onClick={() => void start()}>
                Start the chart of claim {shownClaim}
              </Button>
            </>
          )}
        </div>
      ) : (
        <>
          <div role="toolbar" aria-label="Chart" className="sticky top-0 z-10 -mx-2 flex min-h-10 flex-wrap items-center gap-1 border-b border-border bg-background px-2 py-1">
            {!readOnly && editor && <InsertMenu editor={editor} items={items} open={menu} onOpenChange={setMenu} />}
            <Menu open={downloads} onOpenChange={setDownloads}>
              <MenuTrigger asChild>
                <Button variant="ghost" size="sm">
                  Download as...
                  <ChevronDown aria-hidden className="text-muted-foreground" />
                </Button>
              </MenuTrigger>
              <MenuContent aria-label="Download as">
                <MenuItem onSelect={() => void download("docx")}>Word</MenuItem>
                <MenuItem onSelect={() => void download("pdf")}>PDF</MenuItem>
              </MenuContent>
            </Menu>
            <Button variant="ghost" size="sm" onClick={() => void copyLink()}>
              <Link2 aria-hidden />
              Copy link
            </Button>
            <Button variant="ghost" size="sm" aria-expanded={history} className="aria-expanded:bg-accent" onClick={() => setHistory((h) => !h)}>
              <History aria-hidden />
              Version history
            </Button>
            {!readOnly && (
              <Button variant="ghost" size="sm" className="ml-auto text-destructive hover:text-destructive" onClick={() => setConfirming(true)}>
                <Trash2 aria-hidden />
                Delete
              </Button>
            )}
          </div>
          {history && (
            <Card>
              <CardBody className="py-3">
                <VersionHistory family="mappings" id={current._id} database={databaseId} />
              </CardBody>
            </Card>
          )}
          {confirming && (
            <div role="alertdialog" aria-label="Delete mapping" className="animate-pop-in flex flex-wrap items-center gap-3 rounded-lg border border-destructive/30 bg-destructive/10 px-4 py-3 text-sm">
              <p className="m-0 min-w-0 flex-1">The score and analysis for claim {shownClaim} move to the trash for 7 days.</p>
              <Button size="sm" variant="destructive" onClick={() => void remove()}>
                Delete
              </Button>
              <Button size="sm" onClick={() => setConfirming(false)}>
                Cancel
              </Button>
            </div>
          )}
          {picker && editor && <Picker title={picker.title} choices={picker.choices} onChoose={(c) => (setPicker(null), c.insert(editor))} onClose={() => setPicker(null)} />}
          {chooser.input}
          <div className="min-w-0 overflow-x-auto">
            <DocumentEditor
              key={current._id}
              family="mappings"
              id={current._id}
              database={databaseId}
              kind="mapping"
              extensions={extensions}
              readOnly={readOnly}
              onEditor={setEditor}
              missing={(create) => <UnwrittenChart create={create} editable={!readOnly} />}
              className="prose-doc min-w-0"
            />
          </div>
        </>
      )}
    </article>
  );
}

/**
 * A started chart whose document was never written: a claim row alone. Starting a chart is the ask to write it, so
 * an editable view writes its empty document at once and opens on the editor; a read-only one says there is none.
 */
function UnwrittenChart({ create, editable }: { create: () => Promise<void>; editable: boolean }) {
  const [failed, setFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const tried = useRef(-1);
  useEffect(() => {
    // Once per attempt, also when the effect runs twice on mount.
    if (!editable || tried.current === attempt) return;
    tried.current = attempt;
    create().catch((error) => {
      console.warn("[mapping] the chart's document could not be written", error);
      setFailed(true);
    });
  }, [create, editable, attempt]);
  if (!editable) return <p className="text-muted-foreground">No analysis yet.</p>;
  if (!failed)
    return (
      <p aria-busy="true" className="flex items-center gap-2 text-muted-foreground">
        <Spinner />
      </p>
    );
  return <ErrorState icon={<TriangleAlert />} title="Could not start this chart's document." onRetry={() => (setFailed(false), setAttempt((a) => a + 1))} />;
}

function Picker({ title, choices, onChoose, onClose }: { title: string; choices: Promise<Choice[]>; onChoose(choice: Choice): void; onClose(): void }) {
  const [list, setList] = useState<Choice[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    choices.then(
      (found) => live && setList(found),
      (error) => live && setFailed(error instanceof Error ? error.message : "Could not load the choices."),
    );
    return () => void (live = false);
  }, [choices]);
  return (
    <div
      role="dialog"
      aria-label={title}
      onKeyDown={(e) => e.key === "Escape" && onClose()}
      className="animate-pop-in flex max-h-96 w-full max-w-lg flex-col overflow-hidden rounded-lg border border-border bg-popover text-popover-foreground shadow-lg"
    >
      <div className="border-b border-border px-3 py-2 text-sm font-semibold">{title}</div>
      <div className="flex min-h-0 flex-col overflow-y-auto p-1">
        {failed ? (
          <p role="alert" className="m-0 px-2 py-2 text-sm text-destructive">
            {failed}
          </p>
        ) : list === null ? (
          <p aria-busy="true" className="m-0 flex items-center gap-2 px-2 py-2 text-sm text-muted-foreground">
            <Spinner />
          </p>
        ) : list.length === 0 ? (
          <p className="m-0 px-2 py-2 text-sm text-muted-foreground">Nothing to cite.</p>
        ) : null}
        {list?.map((choice, i) => (
          <button key={i} type="button" title={choice.label} className="flex h-8 w-full min-w-0 shrink-0 items-center truncate rounded-md px-2 text-start text-sm hover:bg-accent" onClick={() => onChoose(choice)}>
            {choice.label}
          </button>
        ))}
      </div>
      <div className="flex justify-end border-t border-border p-2">
        <Button size="sm" onClick={onClose}>
          Cancel
        </Button>
      </div>
    </div>
  );
}
